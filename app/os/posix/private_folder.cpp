#include "os/tool_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace status_host::os {
namespace {

// A run's folder is "status-host.<pid>.XXXXXX": its owner's process id, so
// that a later run can tell the folder of a run that was killed.
constexpr std::string_view kPrefix = "status-host.";

// The owner's pid of a folder name of ours; 0 for any other name.
pid_t OwnerOf(std::string_view name) {
    if (!name.starts_with(kPrefix)) {
        return 0;
    }
    name.remove_prefix(kPrefix.size());
    pid_t pid = 0;
    const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failure != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '.') {
        return 0;
    }
    return pid;
}

// Removes the folders that runs of this user left in `root` when they were
// killed: a folder of ours (a real folder, this user's, mode 0700) whose
// owner process no longer exists. A pid in use again keeps its folder until
// a later run; the sticky temporary folder lets no one else rename ours.
void RemoveFoldersOfEndedRuns(const std::string& root) {
    DIR* folder = ::opendir(root.c_str());
    if (folder == nullptr) {
        return;
    }
    const uid_t user = ::geteuid();
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(folder)) {
        const pid_t owner = OwnerOf(entry->d_name);
        if (owner == 0 || owner == self) {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != user || (info.st_mode & 07777) != 0700) {
            continue;
        }
        if (::kill(owner, 0) == 0 || errno != ESRCH) {
            continue;  // running (or another user's process of that pid)
        }
        std::error_code ignored;
        std::filesystem::remove_all(root + "/" + entry->d_name, ignored);
    }
    ::closedir(folder);
}

}  // namespace

std::string CreatePrivateFolder(std::string& error) {
    const char* root = std::getenv("TMPDIR");
    const std::string folder = (root != nullptr && root[0] != '\0') ? root : "/tmp";
    RemoveFoldersOfEndedRuns(folder);
    const std::string pattern = folder + "/" + std::string(kPrefix) + std::to_string(::getpid()) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {  // mkdtemp creates the folder with mode 0700
        // The pattern's XXXXXX would name no file: say the folder it was to be made in.
        error = "cannot create a private temporary folder in " + folder + ": " + std::strerror(errno);
        return {};
    }
    return buffer.data();
}

}  // namespace status_host::os
