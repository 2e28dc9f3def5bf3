#include "os/server_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace status_host::os {
namespace {

std::string BindFailure(int error, const std::string& host) {
    switch (error) {
    case EADDRINUSE: return "the port is already in use";
    case EADDRNOTAVAIL: return host + " is not an address of this machine";
    case EACCES: return "permission denied (ports below 1024 need privileges)";
    default: return std::strerror(error);
    }
}

int Fd(const Socket& socket) {
    return static_cast<int>(socket.Native());
}

// Binds and listens on one resolved address; 0 or the errno of the step that failed.
int ListenOn(const addrinfo& candidate, Socket& socket) {
    socket = Socket(::socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                             candidate.ai_protocol));
    if (!socket.Valid()) {
        return errno;
    }
    int yes = 1;
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(Fd(socket), candidate.ai_addr, candidate.ai_addrlen) != 0 ||
        ::listen(Fd(socket), SOMAXCONN) != 0) {
        const int error = errno;
        socket.Close();
        return error;
    }
    return 0;
}

std::optional<int> BoundPort(const Socket& socket) {
    sockaddr_storage bound{};
    socklen_t size = sizeof(bound);
    if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        return std::nullopt;
    }
    char port[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, nullptr, 0, port, sizeof(port),
                      NI_NUMERICSERV) != 0) {
        return std::nullopt;
    }
    return std::atoi(port);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = other.native_;
        other.native_ = kInvalid;
    }
    return *this;
}

void Socket::Close() {
    if (native_ != kInvalid) {
        ::close(static_cast<int>(native_));
        native_ = kInvalid;
    }
}

std::optional<ListeningSocket> Listen(const ServeAddress& address, std::string& error) {
    const std::string shown = FormatHostPort(address.host, address.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int result = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); result != 0) {
        error = fmt::format("cannot serve metrics on {}: cannot resolve {}: {}", shown, address.host,
                            ::gai_strerror(result));
        return std::nullopt;
    }
    int firstError = 0;
    std::optional<ListeningSocket> listening;
    for (const addrinfo* candidate = found; candidate != nullptr && !listening;
         candidate = candidate->ai_next) {
        Socket socket;
        if (const int failure = ListenOn(*candidate, socket); failure != 0) {
            firstError = firstError ? firstError : failure;
            continue;
        }
        char text[NI_MAXHOST] = {};
        const std::optional<int> bound = BoundPort(socket);
        if (bound && ::getnameinfo(candidate->ai_addr, candidate->ai_addrlen, text, sizeof(text), nullptr, 0,
                                   NI_NUMERICHOST) == 0) {
            listening = ListeningSocket{std::move(socket), text, *bound};
        }
    }
    ::freeaddrinfo(found);
    if (!listening) {
        error = fmt::format("cannot serve metrics on {}: {}", shown,
                            BindFailure(firstError ? firstError : EADDRNOTAVAIL, address.host));
    }
    return listening;
}

AcceptResult Accept(const Socket& listener, Socket& connection) {
    for (;;) {
        const int accepted = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted >= 0) {
            connection = Socket(accepted);
            int yes = 1;
            // The head and the body are separate writes; without this the
            // body waits for the scraper's delayed ACK (40 ms).
            ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
            return AcceptResult::Accepted;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED: continue;
        case EAGAIN: return AcceptResult::NoneWaiting;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return AcceptResult::OutOfDescriptors;
        default: return AcceptResult::Failed;
        }
    }
}

long Receive(const Socket& socket, char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(Fd(socket), buffer, size, 0);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
        }
    }
}

long Send(const Socket& socket, const char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
        }
    }
}

void ShutdownSending(const Socket& socket) {
    ::shutdown(Fd(socket), SHUT_WR);
}

bool Poll(std::vector<PollEntry>& entries, int timeoutMilliseconds) {
    std::vector<pollfd> waits(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        waits[i].fd = static_cast<int>(entries[i].socket);
        waits[i].events =
            static_cast<short>((entries[i].wantRead ? POLLIN : 0) | (entries[i].wantWrite ? POLLOUT : 0));
    }
    int ready = 0;
    do {
        ready = ::poll(waits.data(), waits.size(), timeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return false;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].readable = (waits[i].revents & POLLIN) != 0;
        entries[i].writable = (waits[i].revents & POLLOUT) != 0;
        entries[i].broken = (waits[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return true;
}

std::optional<Waker> Waker::Create(std::string& error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    Waker waker;
    waker.read_ = Socket(ends[0]);
    waker.write_ = Socket(ends[1]);
    return waker;
}

Waker::~Waker() = default;

intptr_t Waker::Native() const {
    return read_.Native();
}

void Waker::Wake() const {
    const char byte = 1;
    // A full pipe is already a wake.
    [[maybe_unused]] const ssize_t written = ::write(Fd(write_), &byte, 1);
}

void Waker::Drain() const {
    char bytes[64];
    while (::read(Fd(read_), bytes, sizeof(bytes)) > 0) {
    }
}

size_t DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1u << 20;
    }
    return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace status_host::os
