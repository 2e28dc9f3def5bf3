/*
 * Runs the spinner executable as a child whose standard input is a pipe held by the ChildProcess
 * object, and offers a polling wait for tests that watch it. The constructor spawns the child and
 * keeps its pid and the pipe's write end; Stop closes that end, kills the child and reaps it, and
 * the destructor calls Stop.
 */
#include "child_process.h"

#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {

ChildProcess::ChildProcess(int extraThreads, bool spin) {
    int pipeFds[2];
    // Close-on-exec keeps the original ends out of the child, while the copy made by dup2 onto
    // standard input stays open. A child that inherited the write end would never see end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    // The child's "threads are running" byte is not needed here.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string threads = std::to_string(extraThreads);
    std::string mode = spin ? "spin" : "idle";
    std::string path = STATUS_TEST_SPINNER;
    char* argv[] = {path.data(), threads.data(), mode.data(), nullptr};
    const int error = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    stdinWrite_ = pipeFds[1];
    // posix_spawn returns its error number directly. The destructor does not run for a constructor
    // that throws, so the write end is closed here.
    if (error != 0) {
        ::close(stdinWrite_);
        throw std::runtime_error("cannot start " + path);
    }
}

ChildProcess::~ChildProcess() {
    Stop();
}

// Both members go back to -1 once released, so a second call, or the destructor after an explicit
// Stop, does nothing.
void ChildProcess::Stop() {
    if (stdinWrite_ >= 0) {
        ::close(stdinWrite_);
        stdinWrite_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A signal can interrupt the wait, so it is repeated; once it succeeds, no zombie is left.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so the condition runs at least once even with a timeout of
        // zero.
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string SpinnerName() {
    const std::string path = STATUS_TEST_SPINNER;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole string.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace test
