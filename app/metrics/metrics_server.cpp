#include "metrics/metrics_server.h"

#include "os/server_socket.h"
#include "os/tool_os.h"

#include <httplib.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace status_host {
namespace {

constexpr const char* kMetricsPath = "/metrics";
constexpr const char* kAllowed = "GET, HEAD";
// A scrape is a GET without a body; anything bigger is refused (413).
constexpr size_t kPayloadLimit = 8192;
// Enough for Prometheus, a second scraper and a curl; a stalled client holds
// one worker at most until the read or write timeout.
constexpr size_t kWorkers = 4;
constexpr time_t kTimeoutSeconds = 5;
constexpr const char* kMetricsThreadName = "status-metrics";

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> ParsePort(std::string_view text) {
    if (text.size() > 5 || !AllDigits(text)) {
        return std::nullopt;
    }
    const int port = std::stoi(std::string(text));
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

// The library's pool, with its workers named at their first request, so
// that top -H and the benchmark can tell them from the acquisition's.
class NamedThreadPool : public httplib::ThreadPool {
public:
    using ThreadPool::ThreadPool;
    void enqueue(std::function<void()> job) override {
        ThreadPool::enqueue([job = std::move(job)] {
            NameThisThread();
            job();
        });
    }

private:
    static void NameThisThread() {
        thread_local bool named = false;
        if (!named) {
            os::NameThisThread(kMetricsThreadName);
            named = true;
        }
    }
};

void PlainError(httplib::Response& response, int status, const char* text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

void NotAllowed(httplib::Response& response) {
    PlainError(response, 405, "405 method not allowed: /metrics answers GET and HEAD\n");
    response.set_header("Allow", kAllowed);
}

}  // namespace

std::optional<ServeAddress> ParseServeAddress(std::string_view text, std::string& error) {
    ServeAddress address;
    std::string_view host = text;
    std::string_view port;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            error = fmt::format("--serve {}: an IPv6 address is written [ADDRESS]:PORT", text);
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            port = text.substr(close + 2);
            hasPort = true;
        }
    } else if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
        if (text.find(':', colon + 1) != std::string_view::npos) {
            host = text;  // a bare IPv6 address, without a port
        } else {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            hasPort = true;
        }
    } else if (AllDigits(text)) {
        host = {};
        port = text;
        hasPort = true;
    }
    if (hasPort) {
        const std::optional<int> number = ParsePort(port);
        if (!number) {
            error = fmt::format("--serve {}: '{}' is not a port (0 to 65535)", text, port);
            return std::nullopt;
        }
        address.port = *number;
    }
    if (!host.empty()) {
        address.host = std::string(host);
    }
    return address;
}

std::string FormatHostPort(const std::string& host, int port) {
    return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                               : fmt::format("{}:{}", host, port);
}

struct MetricsServer::State {
    httplib::Server server;
    RenderFunction render;
    std::string host;
    int port = 0;
    std::atomic<bool> listenEnded{false};
    std::thread thread;
};

std::unique_ptr<MetricsServer> MetricsServer::Start(const ServeAddress& address, RenderFunction render,
                                                    std::string& error) {
    const std::string numeric = os::ResolveAndProbe(address, error);
    if (numeric.empty()) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->render = std::move(render);
    state->host = numeric;
    httplib::Server& server = state->server;
    server.new_task_queue = [] { return new NamedThreadPool(kWorkers); };
    server.set_socket_options(os::SetServerSocketOptions);
    server.set_payload_max_length(kPayloadLimit);
    server.set_read_timeout(kTimeoutSeconds, 0);
    server.set_write_timeout(kTimeoutSeconds, 0);
    // One request per connection: the library polls an idle kept-alive
    // connection about a hundred times a second, which over a scrape
    // interval costs far more than a new loopback connection does.
    server.set_keep_alive_max_count(1);
    // The header and the body are separate writes; without this the body
    // waits for the scraper's delayed ACK (40 ms).
    server.set_tcp_nodelay(true);

    State* shared = state.get();
    server.Get(kMetricsPath, [shared](const httplib::Request& request, httplib::Response& response) {
        const ExpositionFormat format = FormatForAccept(request.get_header_value("Accept"));
        response.body.reserve(16384);
        shared->render(format, response.body);
        response.set_header("Content-Type", ContentType(format));
    });
    const auto notAllowed = [](const httplib::Request&, httplib::Response& response) {
        NotAllowed(response);
    };
    server.Post(kMetricsPath, notAllowed);
    server.Put(kMetricsPath, notAllowed);
    server.Patch(kMetricsPath, notAllowed);
    server.Delete(kMetricsPath, notAllowed);
    server.Options(kMetricsPath, notAllowed);
    // The library routes no TRACE or CONNECT: answer them before it refuses them as 400.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.method != "TRACE" && request.method != "CONNECT") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (request.path == kMetricsPath) {
            NotAllowed(response);
        } else {
            PlainError(response, 404, "404 not found: the metrics are at /metrics\n");
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.status == 404 && response.body.empty()) {
            PlainError(response, 404, "404 not found: the metrics are at /metrics\n");
        }
    });

    if (address.port == 0) {
        state->port = server.bind_to_any_port(numeric);
    } else if (server.bind_to_port(numeric, address.port)) {
        state->port = address.port;
    }
    if (state->port <= 0) {
        error = fmt::format("cannot serve metrics on {}: the address cannot be bound",
                            FormatHostPort(address.host, address.port));
        return nullptr;
    }
    state->thread = std::thread([shared] {
        os::NameThisThread(kMetricsThreadName);
        // No exception may leave the thread: out of memory for the library's
        // workers ends the serving, the run goes on without it.
        try {
            shared->server.listen_after_bind();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "status-host: warning: serving metrics stopped: %s\n", failure.what());
        }
        shared->listenEnded.store(true, std::memory_order_release);
    });
    return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(state)));
}

MetricsServer::MetricsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

MetricsServer::~MetricsServer() {
    // stop() only acts on a running server: wait until the listen loop has
    // started (or given up) so that it cannot start after the stop.
    while (!state_->server.is_running() && !state_->listenEnded.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    state_->server.stop();
    state_->thread.join();
}

const std::string& MetricsServer::Host() const {
    return state_->host;
}

int MetricsServer::Port() const {
    return state_->port;
}

bool MetricsServer::ListenEnded() const {
    return state_->listenEnded.load(std::memory_order_acquire);
}

std::string MetricsServer::Url() const {
    return "http://" + FormatHostPort(state_->host, state_->port) + kMetricsPath;
}

}  // namespace status_host
