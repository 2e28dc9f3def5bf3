#include "os/server_socket.h"

#include <platform/system_error_text.h>

#include <fmt/format.h>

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

class ProbeSocket {
public:
    explicit ProbeSocket(SOCKET socket) : socket_(socket) {}
    ~ProbeSocket() {
        if (socket_ != INVALID_SOCKET) {
            ::closesocket(socket_);
        }
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;
    SOCKET Get() const { return socket_; }

private:
    SOCKET socket_;
};

}  // namespace

// On Windows SO_REUSEADDR would let a second server take over a port in use;
// SO_EXCLUSIVEADDRUSE is what keeps a port to the one server listening on it.
void SetServerSocketOptions(socket_t socket) {
    const BOOL yes = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

std::string ResolveAndProbe(const ServeAddress& address, std::string& error) {
    const std::string shown = FormatHostPort(address.host, address.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int result = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); result != 0) {
        error = fmt::format("cannot serve metrics on {}: cannot resolve {}: {}", shown, address.host,
                            platform::SystemErrorText("getaddrinfo", static_cast<DWORD>(result)));
        return {};
    }
    int firstError = 0;
    std::string numeric;
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        ProbeSocket probe(::WSASocketW(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol,
                                       nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
        if (probe.Get() == INVALID_SOCKET) {
            firstError = firstError ? firstError : ::WSAGetLastError();
            continue;
        }
        SetServerSocketOptions(probe.Get());
        if (::bind(probe.Get(), candidate->ai_addr, static_cast<int>(candidate->ai_addrlen)) != 0) {
            firstError = firstError ? firstError : ::WSAGetLastError();
            continue;
        }
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(candidate->ai_addr, static_cast<socklen_t>(candidate->ai_addrlen), text,
                          sizeof(text), nullptr, 0, NI_NUMERICHOST) == 0) {
            numeric = text;
            break;
        }
    }
    ::freeaddrinfo(found);
    if (numeric.empty()) {
        error = fmt::format("cannot serve metrics on {}: {}", shown,
                            BindFailure(firstError ? firstError : WSAEADDRNOTAVAIL, address.host));
    }
    return numeric;
}

}  // namespace status_host::os
