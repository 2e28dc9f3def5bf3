// Child processes of the benchmarks, started without a shell from their words
// (the program's path, then its arguments).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

// Starts `words` with `actions` (or none); the pid, or -1 if it did not start.
inline pid_t SpawnWords(std::vector<std::string> words, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// A started child and the reading end of a pipe on its standard output.
struct PipedChild {
    pid_t pid = -1;  // -1 if it did not start (then `output` is -1 too)
    int output = -1;
};

inline PipedChild SpawnWithOutputPipe(std::vector<std::string> words) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    PipedChild child;
    child.pid = SpawnWords(std::move(words), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (child.pid == -1) {
        ::close(output[0]);
        return child;
    }
    child.output = output[0];
    return child;
}

// Reads `fd` to its end, then closes it.
inline std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// A child started once; sent `stopSignal` and reaped with the object.
class SpawnedChild {
public:
    enum class Output { Inherited, Discarded };  // Discarded: stdout and stderr to /dev/null

    SpawnedChild(std::vector<std::string> words, Output output, int stopSignal) : stopSignal_(stopSignal) {
        const std::string program = words.at(0);
        if (output == Output::Discarded) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            pid_ = SpawnWords(std::move(words), &actions);
            posix_spawn_file_actions_destroy(&actions);
        } else {
            pid_ = SpawnWords(std::move(words), nullptr);
        }
        if (pid_ == -1) {
            throw std::runtime_error("cannot start " + program);
        }
    }
    ~SpawnedChild() {
        ::kill(pid_, stopSignal_);
        ::waitpid(pid_, nullptr, 0);
    }
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stopSignal_;
};

}  // namespace bench
