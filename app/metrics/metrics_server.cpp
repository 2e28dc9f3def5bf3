#include "metrics/metrics_server.h"

#include "metrics/http_request.h"
#include "os/server_socket.h"
#include "os/tool_os.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace status_host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMetricsPath = "/metrics";
constexpr const char* kAllowed = "GET, HEAD";
constexpr const char* kMetricsThreadName = "status-metrics";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
// A client has this long from its connection to the end of its request head,
// and this long again to take the answer; then it is closed.
constexpr auto kRequestTime = std::chrono::seconds(5);
constexpr auto kAnswerTime = std::chrono::seconds(5);
// After the answer, what the client still sends (a refused body) is read and
// dropped for this long, so that closing with unread bytes does not reset
// the connection before the client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
// How long a full descriptor table pauses accepting.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// The connections held at once: a small share of the descriptor limit, so
// that clients can never take the descriptors the acquisition needs.
constexpr size_t kMinConnections = 4;
constexpr size_t kMaxConnections = 64;
constexpr size_t kDescriptorsPerConnection = 16;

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

// A whole answer; `body` is left out for HEAD. Every connection carries one
// request.
std::string Answer(int status, std::string_view contentType, std::string_view body, bool headOnly,
                   std::string_view extraHeaders = {}) {
    std::string answer = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
        "Connection: close\r\n{}\r\n",
        status, StatusText(status), contentType, body.size(), extraHeaders);
    if (!headOnly) {
        answer.append(body);
    }
    return answer;
}

std::string PlainAnswer(int status, std::string_view text, bool headOnly,
                        std::string_view extraHeaders = {}) {
    return Answer(status, kPlainText, fmt::format("{} {}: {}\n", status, StatusText(status), text), headOnly,
                  extraHeaders);
}

struct Connection {
    enum class Phase { Reading, Writing, Lingering };

    os::Socket socket;
    std::unique_ptr<WebSecurity::Session> tls;  // after the socket: ends before it
    bool handshaken = false;
    long tlsWants = 0;  // kWebWantRead or kWebWantWrite while TLS waits for the other direction
    HttpRequestReader reader;
    std::string answer;
    size_t sent = 0;
    Phase phase = Phase::Reading;
    Clock::time_point opened;
    Clock::time_point deadline;
    bool closed = false;

    // A connection that has no answer under way may be closed to make room.
    bool Idle() const { return phase != Phase::Writing; }
    bool WantsRead() const {
        return tlsWants == kWebWantRead || (phase != Phase::Writing && tlsWants != kWebWantWrite);
    }
    bool WantsWrite() const {
        return tlsWants == kWebWantWrite || (phase == Phase::Writing && tlsWants != kWebWantRead);
    }
};

// What a TLS call gave, as the socket calls give it.
long FromTls(Connection& connection, long result) {
    connection.tlsWants = 0;
    if (result == kWebWantRead || result == kWebWantWrite) {
        connection.tlsWants = result;
        return os::kWouldBlock;
    }
    return result == kWebFailed ? os::kFailed : result;
}

// The request's bytes, through TLS when the connection speaks it (after its
// handshake); a lingering connection's bytes are dropped unread by TLS.
long ReceiveFrom(Connection& connection, char* buffer, size_t size) {
    if (!connection.tls || connection.phase == Connection::Phase::Lingering) {
        return os::Receive(connection.socket, buffer, size);
    }
    if (!connection.handshaken) {
        const long result = FromTls(connection, connection.tls->Handshake());
        if (result <= 0) {
            return result == 0 ? os::kFailed : result;
        }
        connection.handshaken = true;
    }
    return FromTls(connection, connection.tls->Read(buffer, size));
}

long SendTo(Connection& connection, const char* data, size_t size) {
    if (!connection.tls) {
        return os::Send(connection.socket, data, size);
    }
    return connection.handshaken ? FromTls(connection, connection.tls->Write(data, size)) : os::kFailed;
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
    os::ListeningSocket listening;
    os::Waker waker;
    RenderFunction render;
    std::unique_ptr<WebSecurity> security;  // null: plain HTTP, no users
    std::unique_ptr<GzipEncoder> gzip;      // null: answers are not compressed
    size_t connectionLimit = kMinConnections;
    std::atomic<bool> stopping{false};
    std::atomic<bool> listenEnded{false};
    std::thread thread;

    State(os::ListeningSocket listening, os::Waker waker, RenderFunction render,
          std::unique_ptr<WebSecurity> security, std::unique_ptr<GzipEncoder> gzip)
        : listening(std::move(listening)),
          waker(std::move(waker)),
          render(std::move(render)),
          security(std::move(security)),
          gzip(std::move(gzip)) {}

    void Serve();
    void AcceptWaiting(std::vector<std::unique_ptr<Connection>>& connections, Clock::time_point now,
                       Clock::time_point& acceptPausedUntil) const;
    void Read(Connection& connection, Clock::time_point now) const;
    void Write(Connection& connection, Clock::time_point now) const;
    std::string AnswerFor(const HttpRequestReader& reader) const;
};

std::string MetricsServer::State::AnswerFor(const HttpRequestReader& reader) const {
    if (reader.Current() == HttpRequestReader::State::Refused) {
        return PlainAnswer(reader.RefusedStatus(), reader.RefusedReason(), false);
    }
    const HttpRequest& request = reader.Request();
    const bool head = request.method == "HEAD";
    if (security && !security->Authorized(request.authorization)) {
        return PlainAnswer(401, "a user and password of the web configuration are needed", head,
                           "WWW-Authenticate: Basic realm=\"status-host\", charset=\"UTF-8\"\r\n");
    }
    if (request.path != kMetricsPath) {
        return PlainAnswer(404, "the metrics are at /metrics", head);
    }
    if (request.method != "GET" && !head) {
        return PlainAnswer(405, "/metrics answers GET and HEAD", false,
                           fmt::format("Allow: {}\r\n", kAllowed));
    }
    // A Range is ignored: the exposition is always answered whole.
    const ExpositionFormat format = FormatForAccept(request.accept);
    std::string exposition;
    exposition.reserve(16384);
    render(format, exposition);
    if (!gzip) {
        return Answer(200, ContentType(format), exposition, head);
    }
    std::string compressed;
    if (AcceptsGzip(request.acceptEncoding) && gzip->Compress(exposition, compressed)) {
        return Answer(200, ContentType(format), compressed, head,
                      "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n");
    }
    return Answer(200, ContentType(format), exposition, head, "Vary: Accept-Encoding\r\n");
}

void MetricsServer::State::Read(Connection& connection, Clock::time_point now) const {
    char buffer[4096];
    for (;;) {
        const long n = ReceiveFrom(connection, buffer, sizeof(buffer));
        if (n == os::kWouldBlock) {
            return;
        }
        if (n <= 0) {
            connection.closed = true;  // the client went away (or broke the connection)
            return;
        }
        if (connection.phase == Connection::Phase::Lingering) {
            continue;  // what follows the request is dropped
        }
        if (connection.reader.Add(std::string_view(buffer, static_cast<size_t>(n))) ==
            HttpRequestReader::State::NeedMore) {
            continue;
        }
        try {
            connection.answer = AnswerFor(connection.reader);
        } catch (const std::bad_alloc&) {
            connection.closed = true;  // no memory for this answer; the server goes on
            return;
        }
        connection.phase = Connection::Phase::Writing;
        connection.deadline = now + kAnswerTime;
        Write(connection, now);
        return;
    }
}

void MetricsServer::State::Write(Connection& connection, Clock::time_point now) const {
    while (connection.sent < connection.answer.size()) {
        const long n = SendTo(connection, connection.answer.data() + connection.sent,
                              connection.answer.size() - connection.sent);
        if (n == os::kWouldBlock) {
            return;
        }
        if (n <= 0) {
            connection.closed = true;
            return;
        }
        connection.sent += static_cast<size_t>(n);
    }
    if (connection.tls) {
        connection.tls->Shutdown();
        connection.tlsWants = 0;
    }
    os::ShutdownSending(connection.socket);
    connection.answer = std::string();
    connection.phase = Connection::Phase::Lingering;
    connection.deadline = std::min(connection.deadline, now + kLingerTime);
}

// Accepts what waits, within the limit: at the limit the oldest idle
// connection makes room, and with none idle the rest waits in the backlog.
void MetricsServer::State::AcceptWaiting(std::vector<std::unique_ptr<Connection>>& connections,
                                         Clock::time_point now, Clock::time_point& acceptPausedUntil) const {
    for (size_t accepted = 0; accepted < connectionLimit; ++accepted) {
        size_t open = 0;
        Connection* oldestIdle = nullptr;
        for (const auto& connection : connections) {
            if (!connection->closed) {
                ++open;
                if (connection->Idle() && (!oldestIdle || connection->opened < oldestIdle->opened)) {
                    oldestIdle = connection.get();
                }
            }
        }
        if (open >= connectionLimit) {
            if (!oldestIdle) {
                return;
            }
            oldestIdle->socket.Close();  // its descriptor is free before the next is taken
            oldestIdle->closed = true;
        }
        os::Socket socket;
        switch (os::Accept(listening.socket, socket)) {
        case os::AcceptResult::Accepted: break;
        case os::AcceptResult::NoneWaiting: return;
        case os::AcceptResult::OutOfDescriptors: acceptPausedUntil = now + kAcceptPause; return;
        case os::AcceptResult::Failed: return;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(socket);
        connection->opened = now;
        connection->deadline = now + kRequestTime;
        if (security && security->UsesTls()) {
            connection->tls = security->NewSession(connection->socket.Native());
            if (!connection->tls) {
                continue;  // no memory for its session: the connection is closed
            }
        }
        // A scraper's request is usually there with its connection: read at
        // once, it is answered before later connections can make it the
        // oldest idle one.
        Read(*connection, now);
        connections.push_back(std::move(connection));
    }
}

void MetricsServer::State::Serve() {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<os::PollEntry> entries;
    Clock::time_point acceptPausedUntil{};
    while (!stopping.load(std::memory_order_acquire)) {
        Clock::time_point now = Clock::now();
        const bool roomToAccept =
            connections.size() < connectionLimit ||
            std::any_of(connections.begin(), connections.end(), [](const auto& c) { return c->Idle(); });
        entries.clear();
        entries.push_back({waker.Native(), true});
        entries.push_back({listening.socket.Native(), roomToAccept && now >= acceptPausedUntil});
        Clock::time_point wake = Clock::time_point::max();
        if (roomToAccept && now < acceptPausedUntil) {
            wake = acceptPausedUntil;
        }
        for (const auto& connection : connections) {
            entries.push_back(
                {connection->socket.Native(), connection->WantsRead(), connection->WantsWrite()});
            wake = std::min(wake, connection->deadline);
        }
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        }
        if (!os::Poll(entries, timeout)) {
            throw std::runtime_error("cannot wait for the clients' connections");
        }
        if (entries[0].readable) {
            waker.Drain();
            continue;  // a stop
        }
        now = Clock::now();
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& connection = *connections[i];
            const os::PollEntry& entry = entries[i + 2];
            if (entry.readable || entry.writable || entry.broken) {
                if (connection.phase == Connection::Phase::Writing) {
                    Write(connection, now);
                } else {
                    Read(connection, now);
                }
            }
            if (!connection.closed && now >= connection.deadline) {
                if (connection.phase == Connection::Phase::Reading && connection.reader.Started()) {
                    const std::string timedOut = PlainAnswer(408, "the request took too long", false);
                    SendTo(connection, timedOut.data(), timedOut.size());  // best effort
                }
                connection.closed = true;
            }
        }
        connections.erase(
            std::remove_if(connections.begin(), connections.end(), [](const auto& c) { return c->closed; }),
            connections.end());
        if (entries[1].readable) {
            AcceptWaiting(connections, now, acceptPausedUntil);
        }
    }
}

std::unique_ptr<MetricsServer> MetricsServer::Start(const ServeAddress& address, RenderFunction render,
                                                    std::string& error, std::unique_ptr<WebSecurity> security,
                                                    std::unique_ptr<GzipEncoder> gzip) {
    std::optional<os::ListeningSocket> listening = os::Listen(address, error);
    if (!listening) {
        return nullptr;
    }
    const std::string shown = FormatHostPort(address.host, address.port);
    std::optional<os::Waker> waker = os::Waker::Create(error);
    if (!waker) {
        error = fmt::format("cannot serve metrics on {}: {}", shown, error);
        return nullptr;
    }
    auto state = std::make_unique<State>(std::move(*listening), std::move(*waker), std::move(render),
                                         std::move(security), std::move(gzip));
    state->connectionLimit =
        std::clamp(os::DescriptorLimit() / kDescriptorsPerConnection, kMinConnections, kMaxConnections);
    State* shared = state.get();
    try {
        state->thread = std::thread([shared] {
            os::NameThisThread(kMetricsThreadName);
            // No exception may leave the thread: a failure of its own (out of
            // memory) ends the serving and closes the port; the run goes on.
            try {
                shared->Serve();
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "status-host: warning: serving metrics stopped: %s\n", failure.what());
                shared->listening.socket.Close();
            }
            shared->listenEnded.store(true, std::memory_order_release);
        });
    } catch (const std::system_error& failure) {  // no thread left, or no memory for its stack
        error = fmt::format("cannot serve metrics on {}: cannot start the server's thread: {}", shown,
                            failure.what());
        return nullptr;
    }
    return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(state)));
}

MetricsServer::MetricsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Ends at once: the thread waits for nothing but its sockets and the waker.
MetricsServer::~MetricsServer() {
    state_->stopping.store(true, std::memory_order_release);
    state_->waker.Wake();
    state_->thread.join();
}

const std::string& MetricsServer::Host() const {
    return state_->listening.host;
}

int MetricsServer::Port() const {
    return state_->listening.port;
}

bool MetricsServer::ListenEnded() const {
    return state_->listenEnded.load(std::memory_order_acquire);
}

std::string MetricsServer::Url() const {
    const bool tls = state_->security && state_->security->UsesTls();
    return (tls ? "https://" : "http://") + FormatHostPort(Host(), Port()) + kMetricsPath;
}

}  // namespace status_host
