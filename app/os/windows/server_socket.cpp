#include "os/server_socket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <platform/system_error_text.h>

#include <fmt/format.h>

#include <climits>

namespace status_host::os {
namespace {

std::string BindFailure(int error, const std::string& host) {
    switch (error) {
    case WSAEADDRINUSE: return "the port is already in use";
    case WSAEADDRNOTAVAIL: return host + " is not an address of this machine";
    case WSAEACCES: return "permission denied (the port is reserved or held exclusively)";
    default: return platform::SystemErrorText("cannot bind", static_cast<DWORD>(error));
    }
}

SOCKET Handle(const Socket& socket) {
    return static_cast<SOCKET>(socket.Native());
}

// Winsock is started once for the process and stays started.
int StartWinsock() {
    static const int result = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

bool MakeNonBlocking(const Socket& socket) {
    u_long yes = 1;
    return ::ioctlsocket(Handle(socket), FIONBIO, &yes) == 0;
}

Socket NewSocket(int family, int type, int protocol) {
    const SOCKET created = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return created == INVALID_SOCKET ? Socket() : Socket(static_cast<intptr_t>(created));
}

// Binds and listens on one resolved address; 0 or the error of the step that failed.
int ListenOn(const addrinfo& candidate, Socket& socket) {
    socket = NewSocket(candidate.ai_family, candidate.ai_socktype, candidate.ai_protocol);
    if (!socket.Valid()) {
        return ::WSAGetLastError();
    }
    // On Windows SO_REUSEADDR would let a second server take over a port in
    // use; SO_EXCLUSIVEADDRUSE keeps a port to the one server listening on it.
    const BOOL yes = TRUE;
    ::setsockopt(Handle(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof(yes));
    if (::bind(Handle(socket), candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) != 0 ||
        ::listen(Handle(socket), SOMAXCONN) != 0 || !MakeNonBlocking(socket)) {
        const int error = ::WSAGetLastError();
        socket.Close();
        return error;
    }
    return 0;
}

std::optional<int> BoundPort(const Socket& socket) {
    sockaddr_storage bound{};
    int size = sizeof(bound);
    if (::getsockname(Handle(socket), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        return std::nullopt;
    }
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

long Moved(int n) {
    if (n >= 0) {
        return n;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

int ChunkSize(size_t size) {
    return static_cast<int>(size > static_cast<size_t>(INT_MAX) ? INT_MAX : size);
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
        ::closesocket(static_cast<SOCKET>(native_));
        native_ = kInvalid;
    }
}

std::optional<ListeningSocket> Listen(const ServeAddress& address, std::string& error) {
    const std::string shown = FormatHostPort(address.host, address.port);
    if (const int result = StartWinsock(); result != 0) {
        error = fmt::format("cannot serve metrics on {}: {}", shown,
                            platform::SystemErrorText("WSAStartup", static_cast<DWORD>(result)));
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int result = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); result != 0) {
        error = fmt::format("cannot serve metrics on {}: cannot resolve {}: {}", shown, address.host,
                            platform::SystemErrorText("getaddrinfo", static_cast<DWORD>(result)));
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
        if (bound && ::getnameinfo(candidate->ai_addr, static_cast<socklen_t>(candidate->ai_addrlen), text,
                                   sizeof(text), nullptr, 0, NI_NUMERICHOST) == 0) {
            listening = ListeningSocket{std::move(socket), text, *bound};
        }
    }
    ::freeaddrinfo(found);
    if (!listening) {
        error = fmt::format("cannot serve metrics on {}: {}", shown,
                            BindFailure(firstError ? firstError : WSAEADDRNOTAVAIL, address.host));
    }
    return listening;
}

AcceptResult Accept(const Socket& listener, Socket& connection) {
    for (;;) {
        const SOCKET accepted = ::accept(Handle(listener), nullptr, nullptr);
        if (accepted != INVALID_SOCKET) {
            connection = Socket(static_cast<intptr_t>(accepted));
            if (!MakeNonBlocking(connection)) {
                connection.Close();
                return AcceptResult::Failed;
            }
            ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
            const BOOL yes = TRUE;
            ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                         sizeof(yes));
            return AcceptResult::Accepted;
        }
        switch (::WSAGetLastError()) {
        case WSAECONNRESET: continue;
        case WSAEWOULDBLOCK: return AcceptResult::NoneWaiting;
        case WSAEMFILE:
        case WSAENOBUFS: return AcceptResult::OutOfDescriptors;
        default: return AcceptResult::Failed;
        }
    }
}

long Receive(const Socket& socket, char* buffer, size_t size) {
    return Moved(::recv(Handle(socket), buffer, ChunkSize(size), 0));
}

long Send(const Socket& socket, const char* data, size_t size) {
    return Moved(::send(Handle(socket), data, ChunkSize(size), 0));
}

void ShutdownSending(const Socket& socket) {
    ::shutdown(Handle(socket), SD_SEND);
}

bool Poll(std::vector<PollEntry>& entries, int timeoutMilliseconds) {
    std::vector<WSAPOLLFD> waits(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        waits[i].fd = static_cast<SOCKET>(entries[i].socket);
        waits[i].events = static_cast<short>((entries[i].wantRead ? POLLRDNORM : 0) |
                                             (entries[i].wantWrite ? POLLWRNORM : 0));
    }
    if (::WSAPoll(waits.data(), static_cast<ULONG>(waits.size()), timeoutMilliseconds) == SOCKET_ERROR) {
        return false;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].readable = (waits[i].revents & POLLRDNORM) != 0;
        entries[i].writable = (waits[i].revents & POLLWRNORM) != 0;
        entries[i].broken = (waits[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return true;
}

// A datagram socket on loopback that sends to itself: WSAPoll waits on
// sockets only.
std::optional<Waker> Waker::Create(std::string& error) {
    Waker waker;
    waker.read_ = NewSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (!waker.read_.Valid() ||
        ::bind(Handle(waker.read_), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(Handle(waker.read_), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(Handle(waker.read_), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        !MakeNonBlocking(waker.read_)) {
        error = platform::SystemErrorText("cannot make the server's wake socket",
                                          static_cast<DWORD>(::WSAGetLastError()));
        return std::nullopt;
    }
    return waker;
}

Waker::~Waker() = default;

intptr_t Waker::Native() const {
    return read_.Native();
}

void Waker::Wake() const {
    const char byte = 1;
    ::send(Handle(read_), &byte, 1, 0);
}

void Waker::Drain() const {
    char bytes[64];
    while (::recv(Handle(read_), bytes, sizeof(bytes), 0) > 0) {
    }
}

size_t DescriptorLimit() {
    return 1u << 20;  // sockets are handles, bounded only by memory
}

}  // namespace status_host::os
