#include "os/writer_process.h"

#include <rix/unique_fd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace status_host {

struct WriterProcess::State {
    pid_t pid = -1;
    int socket = -1;
};

std::unique_ptr<WriterProcess> WriterProcess::Start(const std::vector<std::string>& arguments,
                                                    int fileDescriptor, std::string& error) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    rix::UniqueFd ours(sockets[0]);
    // Copies above the standard descriptors and 3, so that no action below
    // overwrites what a later one still needs.
    const rix::UniqueFd socket(::fcntl(sockets[1], F_DUPFD_CLOEXEC, 10));
    ::close(sockets[1]);
    const rix::UniqueFd file(::fcntl(fileDescriptor, F_DUPFD_CLOEXEC, 10));
    if (!socket.Valid() || !file.Valid()) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Everything that can fail is made before the program starts.
    auto state = std::make_unique<State>();
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, socket.Get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, file.Get(), kFileDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, kFileDescriptor + 1);
    // The stop signals stay blocked, as in the run: a Ctrl-C or a closed
    // terminal ends the run, not the writing of what it has recorded.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);  // a closed terminal ends the run the same way
    posix_spawnattr_setsigmask(&attributes, &stop);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    char* environment[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        error = std::string(arguments[0]) + ": " + std::strerror(spawned);
        return nullptr;
    }
    ::fcntl(ours.Get(), F_SETFL, ::fcntl(ours.Get(), F_GETFL) | O_NONBLOCK);
    state->pid = pid;
    state->socket = ours.Release();
    return std::unique_ptr<WriterProcess>(new WriterProcess(state.release()));
}

WriterProcess::~WriterProcess() {
    ::close(state_->socket);
    ::kill(state_->pid, SIGKILL);
    // A writer that has just ended is reaped here; one still in the kernel is left.
    for (int tries = 0; tries < 20 && ::waitpid(state_->pid, nullptr, WNOHANG) == 0; ++tries) {
        ::usleep(5000);
    }
    delete state_;
}

int WriterProcess::Pid() const {
    return static_cast<int>(state_->pid);
}

long WriterProcess::SendSome(std::string_view data) {
    const ssize_t sent = ::send(state_->socket, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
        return static_cast<long>(sent);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool WriterProcess::ReceiveSome(std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(state_->socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

void WriterProcess::EndInput() {
    ::shutdown(state_->socket, SHUT_WR);
}

void WriterProcess::Wait(bool toSend, std::chrono::milliseconds limit) {
    pollfd ready{state_->socket, static_cast<short>(POLLIN | (toSend ? POLLOUT : 0)), 0};
    ::poll(&ready, 1, static_cast<int>(std::max<long long>(limit.count(), 0)));
}

bool WriterProcess::ReadExactly(int socket, void* into, size_t size) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::read(socket, bytes, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriterProcess::WriteAll(int socket, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

}  // namespace status_host
