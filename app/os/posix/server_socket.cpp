#include "os/server_socket.h"

#include <rix/unique_fd.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

}  // namespace

void SetServerSocketOptions(socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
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
                            ::gai_strerror(result));
        return {};
    }
    int firstError = 0;
    std::string numeric;
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        rix::UniqueFd probe(
            ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol));
        if (!probe.Valid()) {
            firstError = firstError ? firstError : errno;
            continue;
        }
        SetServerSocketOptions(probe.Get());
        if (::bind(probe.Get(), candidate->ai_addr, candidate->ai_addrlen) != 0) {
            firstError = firstError ? firstError : errno;
            continue;
        }
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(candidate->ai_addr, candidate->ai_addrlen, text, sizeof(text), nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            numeric = text;
            break;
        }
    }
    ::freeaddrinfo(found);
    if (numeric.empty()) {
        error = fmt::format("cannot serve metrics on {}: {}", shown,
                            BindFailure(firstError ? firstError : EADDRNOTAVAIL, address.host));
    }
    return numeric;
}

}  // namespace status_host::os
