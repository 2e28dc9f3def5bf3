#include <test_support/hung_mount.h>

#include <test_support/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/mount.h>
#include <unistd.h>

namespace test_support {
namespace {

// Debian's interpreter, where python3-fusepy is installed.
constexpr const char* kPython = "/usr/bin/python3";

// True when `path` is a mount point of this process's mount namespace.
bool IsMounted(const std::string& path) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (mountPoint == path) {
            return true;
        }
    }
    return false;
}

}  // namespace

HungMount::HungMount(Hangs hangs) {
    const std::string script =
        std::string(STATUS_TEST_FIXTURES) +
        (hangs == Hangs::Statfs ? "/hung_fs/statfs_never_answers.py" : "/hung_fs/writes_stop_answering.py");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "/dev/fuse cannot be opened";
        return;
    }
    if (::access(kPython, X_OK) != 0 ||
        !std::filesystem::exists("/usr/lib/python3/dist-packages/fusepy.py")) {
        whyNot_ = "Debian's python3-fusepy is not installed";
        return;
    }
    std::filesystem::create_directory(Path());
    ChildOptions options;
    options.arguments = {kPython, script, Path()};
    if (hangs == Hangs::WritesWhenTold) {
        options.arguments.push_back(folder_.File("stop-answering-writes"));
        options.arguments.push_back(folder_.File("held-writes.log"));
    }
    options.stderrPath = folder_.File("server.log");
    server_ = std::make_unique<ChildProcess>(options);
    mounted_ = WaitUntil([&] { return IsMounted(Path()) || !server_->Running(); }) && IsMounted(Path());
    if (!mounted_) {
        whyNot_ = "the FUSE file system did not mount: " + ReadFile(folder_.File("server.log"));
    }
}

void HungMount::StopAnsweringWrites() {
    WriteFile(folder_.File("stop-answering-writes"), "");
}

bool HungMount::HoldsAWrite() const {
    return !ReadFile(folder_.File("held-writes.log")).empty();
}

HungMount::~HungMount() {
    Release();
}

void HungMount::Release() {
    if (server_) {
        server_->Kill();
        server_.reset();
    }
    if (IsMounted(Path())) {
        ::umount2(Path().c_str(), MNT_DETACH);
    }
}

}  // namespace test_support
