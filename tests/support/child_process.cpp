#include <test_support/child_process.h>

#include <test_support/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace {

int StatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
    if (options.arguments.empty()) {
        throw std::invalid_argument("a child process needs a program");
    }
    std::vector<std::string> argv = options.arguments;
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    int input[2] = {-1, -1};
    int ready[2] = {-1, -1};
    if (options.testChildProtocol && (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.testChildProtocol) {
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    } else {
        const std::string in = options.stdinPath.empty() ? "/dev/null" : options.stdinPath;
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
        const std::string out = options.stdoutPath.empty() ? "/dev/null" : options.stdoutPath;
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (!options.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    }
    // The child starts with default signal handling and nothing blocked,
    // whatever the test runner has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned =
        ::posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (options.testChildProtocol) {
        ::close(input[0]);
        ::close(ready[1]);
        stdinWrite_ = input[1];
    }
    if (spawned != 0) {
        pid_ = -1;
        CloseInput();
        if (ready[0] >= 0) {
            ::close(ready[0]);
        }
        throw std::runtime_error("cannot start " + argv[0]);
    }
    if (options.testChildProtocol) {
        pollfd readable{ready[0], POLLIN, 0};
        char byte = 0;
        const bool started = ::poll(&readable, 1, 30000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!started) {
            Kill();
            throw std::runtime_error("the child " + argv[0] + " did not start");
        }
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, -1)),
      stdinWrite_(std::exchange(other.stdinWrite_, -1)),
      usage_(other.usage_) {}

ChildProcess::~ChildProcess() {
    Kill();
}

void ChildProcess::CloseInput() {
    if (stdinWrite_ >= 0) {
        ::close(stdinWrite_);
        stdinWrite_ = -1;
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && status_ == -1) {
        ::kill(pid_, signal);
    }
}

bool ChildProcess::Running() {
    if (pid_ <= 0 || status_ != -1) {
        return false;
    }
    int waitStatus = 0;
    if (::wait4(pid_, &waitStatus, WNOHANG, &usage_) == pid_) {
        status_ = StatusOf(waitStatus);
        return false;
    }
    return true;
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
    WaitUntil([this] { return !Running(); }, limit);
    return status_;
}

void ChildProcess::Stop() {
    CloseInput();
    if (Wait(std::chrono::seconds(10)) == -1) {
        Kill();
    }
}

void ChildProcess::Kill() {
    CloseInput();
    if (pid_ > 0 && status_ == -1) {
        ::kill(pid_, SIGKILL);
        int waitStatus = 0;
        while (::wait4(pid_, &waitStatus, 0, &usage_) < 0 && errno == EINTR) {
        }
        status_ = StatusOf(waitStatus);
    }
}

bool ChildProcess::Send(char byte) {
    return stdinWrite_ >= 0 && ::write(stdinWrite_, &byte, 1) == 1;
}

std::string TestChildPath() {
    return STATUS_TEST_CHILD;
}

ChildProcess StartTestChild(const std::string& program, int parkedThreads, bool spin) {
    ChildOptions options;
    options.arguments = {program, std::to_string(parkedThreads), spin ? "spin" : "idle"};
    options.testChildProtocol = true;
    return ChildProcess(options);
}

ChildProcess StartTestChildShape(const std::string& program, int parkedThreads, const std::string& mode,
                                 const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.arguments = {program, std::to_string(parkedThreads), mode};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.testChildProtocol = true;
    return ChildProcess(options);
}

ChildProcess StartProgram(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.arguments = arguments;
    return ChildProcess(options);
}

ProgramCopy::ProgramCopy(const std::string& source, const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    name_ = prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(random() % 100000);
    path_ = folder_.File(name_);
    std::filesystem::copy_file(source, path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

}  // namespace test_support
