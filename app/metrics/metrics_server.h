// The HTTP server of `status-host --serve`: GET (and HEAD) /metrics answers
// with the exposition, other methods on it get 405, other paths 404,
// malformed and oversized requests 400, 413, 414 or 431. It binds at Start,
// so an address in use or not of this machine is one clear error before the
// run, and serves on one thread of its own until it is destroyed. Each
// client is bounded in time (its request head, then its answer) and in
// bytes, and the connections held at once are capped well below the
// descriptor limit, oldest idle one closed first.
#pragma once

#include "metrics/gzip_encoding.h"
#include "metrics/metrics_exposition.h"
#include "metrics/web_security.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace status_host {

// The port --serve uses when none is given.
constexpr int kDefaultMetricsPort = 9479;

struct ServeAddress {
    std::string host = "127.0.0.1";  // a name or numeric address; IPv6 without brackets
    int port = kDefaultMetricsPort;  // 0 picks a free port
};

// Parses "HOST:PORT", "[IPV6]:PORT", ":PORT", "PORT", "HOST" or "" (all of
// loopback and the default port when left out). Nullopt with `error` set for
// anything else.
std::optional<ServeAddress> ParseServeAddress(std::string_view text, std::string& error);
// "HOST:PORT", with brackets around an IPv6 address.
std::string FormatHostPort(const std::string& host, int port);

class MetricsServer {
public:
    // Appends the exposition in the asked format; called on the server's threads.
    using RenderFunction = std::function<void(ExpositionFormat, std::string&)>;

    // Binds and starts serving; null with a one-line reason in `error`.
    // With `security`, connections speak TLS when it has a certificate and
    // requests need a configured user when it has users. With `gzip`, the
    // exposition is compressed for a client that accepts gzip.
    static std::unique_ptr<MetricsServer> Start(const ServeAddress& address, RenderFunction render,
                                                std::string& error,
                                                std::unique_ptr<WebSecurity> security = nullptr,
                                                std::unique_ptr<GzipEncoder> gzip = nullptr);
    ~MetricsServer();  // stops serving at once, whatever the clients do, and ends its thread
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The numeric address and the port bound (the chosen one for port 0).
    const std::string& Host() const;
    int Port() const;
    // http://HOST:PORT/metrics, or https://
    std::string Url() const;
    // True once the server's thread no longer serves: after the stop, or a
    // failure of its own (out of memory), which it reports on standard error.
    bool ListenEnded() const;

private:
    struct State;
    explicit MetricsServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace status_host
