// The socket calls of the metrics server, which the HTTP library does not
// make for it: one implementation per system (os/posix/, os/windows/).
#pragma once

#include "metrics/metrics_server.h"

#include <httplib.h>

#include <string>

namespace status_host::os {

// SO_REUSEADDR lets a restarted server bind while old connections linger, but
// unlike the library's default SO_REUSEPORT it never lets a second server
// share a port that a running one listens on.
void SetServerSocketOptions(socket_t socket);

// Resolves `address` and binds a probe socket to find the numeric address the
// server will bind and, when it cannot, the reason (the library reports
// none). Returns the numeric host, or "" with `error` set.
std::string ResolveAndProbe(const ServeAddress& address, std::string& error);

}  // namespace status_host::os
