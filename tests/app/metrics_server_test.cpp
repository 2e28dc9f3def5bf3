/*
 * Exercises an in-process metrics HTTP server over real loopback sockets, and checks the parsing
 * helpers for encodings and listen addresses on their own. Most server tests start one with a
 * fixed render callback on a port the kernel picks, read that port back and connect to it.
 * Well-formed scrapes go through the httplib client, while broken, partial or oversized requests
 * are written byte for byte to raw sockets, where a client library would not send them. The raw
 * helpers return whatever arrived before a timeout or a close, so a silent server shows up as a
 * mismatched string instead of a hang. Objects that a render callback refers to are declared
 * before the server, so they outlive it.
 */
#include "metrics/http_request.h"
#include "metrics/metrics_server.h"
#include "served_status_host.h"

#include <test_support/failing_allocations.h>
#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <rix/unique_fd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace status_host {
namespace {

// A server that answers with a fixed body naming the format it was asked for.
std::unique_ptr<MetricsServer> StartServer(std::atomic<int>* renders = nullptr) {
    // Port 0 lets the kernel choose a free port, so tests can run side by side; callers read the
    // real one from Port(). The callback keeps the bare renders pointer, so the counter must live
    // longer than the server.
    std::string error;
    auto server = MetricsServer::Start(
        ServeAddress{"127.0.0.1", 0},
        [renders](ExpositionFormat format, std::string& out) {
            out += format == ExpositionFormat::OpenMetrics ? "openmetrics\n# EOF\n" : "text\n";
            if (renders) {
                renders->fetch_add(1);
            }
        },
        error);
    // An ASSERT macro cannot be used in a function that returns a value, so this only records the
    // failure and each caller repeats the check with ASSERT_TRUE before it uses the pointer.
    EXPECT_TRUE(server) << error;
    return server;
}

// A failed connection is recorded as a test failure, but the invalid descriptor is still returned;
// later calls on it fail and end the callers' loops. The returned object owns the socket, so a
// connection lasts as long as the caller keeps it.
rix::UniqueFd Connect(int port) {
    rix::UniqueFd socket(status_host_test::ConnectLoopback(port));
    EXPECT_TRUE(socket.Valid());
    return socket;
}

// Sends `request` as it is and returns the answer, until the server closes
// the connection (or, with `statusLineOnly`, until its first line is there).
std::string RawAnswer(int port, const std::string& request, bool statusLineOnly = false) {
    rix::UniqueFd socket = Connect(port);
    size_t sent = 0;
    while (sent < request.size()) {
        // One send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a write to
        // a closed connection into an error return; without it SIGPIPE would end the whole test
        // program.
        const ssize_t n = ::send(socket.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server may refuse before it has read everything
        }
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd ready{socket.Get(), POLLIN, 0};
        // The 30 seconds bound each wait for more bytes, not the whole answer. On a timeout or an
        // error the caller gets what has arrived so far, possibly an empty string.
        if (::poll(&ready, 1, 30000) <= 0) {
            break;
        }
        const ssize_t n = ::recv(socket.Get(), buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
        // The whole answer is searched, not just the new bytes, because the CR and the LF can
        // arrive in two separate reads.
        if (statusLineOnly && answer.find("\r\n") != std::string::npos) {
            break;
        }
    }
    return answer;
}

// When no line end arrived, find gives npos and substr returns everything received, so a cut-off
// answer appears in full in the failure message.
std::string RawStatusLine(int port, const std::string& request) {
    const std::string answer = RawAnswer(port, request, true);
    return answer.substr(0, answer.find("\r\n"));
}

TEST(MetricsServer, ServesBothFormatsByAccept) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    EXPECT_GT(server->Port(), 0);
    EXPECT_EQ(server->Url(), "http://127.0.0.1:" + std::to_string(server->Port()) + "/metrics");
    httplib::Client client(server->Host(), server->Port());

    auto text = client.Get("/metrics");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 200);
    EXPECT_EQ(text->body, "text\n");
    EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");

    // The query string must not affect which path is matched, and the Accept value is written
    // without the space that the answer's Content-Type has after the semicolon.
    auto open = client.Get("/metrics?x=1", {{"Accept", "application/openmetrics-text;version=1.0.0"}});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    EXPECT_EQ(open->body, "openmetrics\n# EOF\n");
    EXPECT_EQ(open->get_header_value("Content-Type"),
              "application/openmetrics-text; version=1.0.0; charset=utf-8");

    auto head = client.Head("/metrics");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
}

// gzip's own inflation of one gzip member; nullopt when it is not one.
std::optional<std::string> Gunzip(std::string_view data) {
    z_stream stream{};
    // 15 is zlib's largest window, and adding 16 makes it accept only a gzip header and trailer,
    // so a zlib-wrapped or bare deflate stream is rejected.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    // The output gets 1 MiB at once because inflate is called a single time with Z_FINISH.
    // Anything that inflates to more would not reach the end of the stream and would come back as
    // nullopt.
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    // Z_STREAM_END proves that the member is complete and its checksum matches; avail_in == 0
    // proves that no bytes follow it. A truncated body fails the first condition, a body with
    // extra bytes the second.
    return result == Z_STREAM_END && stream.avail_in == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// Names compare without regard to case, and x-gzip counts as gzip. A quality that is not a number
// or is above 1 declines the coding instead of being ignored, as with q=abc and q=2. The star
// speaks for gzip only when gzip itself is not named.
TEST(AcceptsGzip, ByNameOrStarWithAQualityAbove0) {
    const struct {
        const char* value;
        bool accepts;
    } cases[] = {
        {"gzip", true},  // Prometheus's
        {"", false},
        {"identity", false},
        {"deflate, br", false},
        {"GZip", true},
        {"x-gzip", true},
        {"deflate, gzip;q=0.5", true},
        {"gzip; q=0", false},
        {"gzip;q=0.000", false},
        {"gzip;q=abc", false},
        {"gzip;q=2", false},
        {"*", true},
        {"*;q=0", false},
        {"gzip;q=0, *", false},  // named, gzip's own quality counts
        {"br, *;q=0.1", true},
        {"deflate, gzip", true},  // two fields, as the reader joins them
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AcceptsGzip(c.value), c.accepts) << c.value;
    }
}

// With the compression module, a scraper that accepts gzip gets the same
// exposition compressed, a HEAD the same length; one that does not, or
// declines it, the plain one; every answer says that it varies by the field.
TEST(MetricsServer, CompressesForAScraperThatAcceptsGzip) {
    std::string error;
    std::unique_ptr<GzipEncoder> gzip = GzipEncoder::Load(STATUS_BIN_DIR, error);
    ASSERT_TRUE(gzip) << error;
    std::string exposition;
    // Nearly identical lines compress well, which leaves room for the size check below. The 400
    // lines have 53 to 55 bytes each, 21890 in all, so the compressed body may have at most 5472
    // bytes to be under a quarter.
    for (int line = 0; line < 400; ++line) {
        exposition += "status_process_threads{channel_id=\"" + std::to_string(line) + "\",process=\"p\"} 7\n";
    }
    // The callback holds a reference to the exposition, which is declared earlier and so outlives
    // the server. It ignores the format, so that every answer has the same plain text to compare
    // with.
    auto server = MetricsServer::Start(
        ServeAddress{"127.0.0.1", 0},
        [&exposition](ExpositionFormat, std::string& out) { out += exposition; }, error, nullptr,
        std::move(gzip));
    ASSERT_TRUE(server) << error;
    auto split = [](const std::string& answer, std::string& head, std::string& body) {
        const size_t end = answer.find("\r\n\r\n");
        // The head keeps the line end of its last field. Each field then stands between two line
        // ends, and the searches below match whole lines wherever a field stands, even in last
        // place.
        head = answer.substr(0, end + 2);
        body = end == std::string::npos ? "" : answer.substr(end + 4);
    };
    std::string head;
    std::string body;
    split(RawAnswer(server->Port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n"),
          head, body);
    EXPECT_THAT(head, HasSubstr("\r\nContent-Encoding: gzip\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nVary: Accept-Encoding\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
    EXPECT_LT(body.size() * 4, exposition.size());
    EXPECT_EQ(Gunzip(body), exposition);
    // The next split overwrites body, so the size is kept here for comparison with the length that
    // HEAD announces.
    const size_t compressedSize = body.size();

    split(RawAnswer(server->Port(), "HEAD /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n"),
          head, body);
    EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::to_string(compressedSize) + "\r\n"));
    EXPECT_EQ(body, "");

    // Each entry is a complete header line with its own line end, so it can be put in front of the
    // blank line as it stands. The first one adds no line at all, which tests a client that does
    // not mention encodings.
    for (const char* declined : {"", "Accept-Encoding: gzip;q=0\r\n", "Accept-Encoding: identity\r\n"}) {
        split(RawAnswer(server->Port(),
                        std::string("GET /metrics HTTP/1.1\r\nHost: x\r\n") + declined + "\r\n"),
              head, body);
        EXPECT_THAT(head, Not(HasSubstr("Content-Encoding"))) << declined;
        // The field is needed on the plain answer too: a cache that stored it without Vary could
        // hand it to clients with other encodings, or the reverse.
        EXPECT_THAT(head, HasSubstr("\r\nVary: Accept-Encoding\r\n")) << declined;
        EXPECT_EQ(body, exposition) << declined;
    }
}

TEST(GzipEncoder, AFolderWithoutTheModuleIsOneClearLine) {
    test_support::TempFolder folder;
    std::string error;
    EXPECT_FALSE(GzipEncoder::Load(folder.Path().string(), error));
    EXPECT_THAT(error, HasSubstr("cannot load the compression module: "));
    // The message has to contain the path inside this folder, not just the module's file name, so
    // that it shows where the module was looked for.
    EXPECT_THAT(error, HasSubstr(folder.File("status-host-gzip.so")));
}

TEST(MetricsServer, OtherPathsAndMethodsAreRefused) {
    // Declared before the server because the render callback adds to it through a pointer; locals
    // are destroyed in reverse order, so the server goes first.
    std::atomic<int> renders{0};
    auto server = StartServer(&renders);
    ASSERT_TRUE(server);
    httplib::Client client(server->Host(), server->Port());
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    // The path is judged before the method: POST gives 404 on /other but 405 on /metrics. The path
    // must match exactly, so a trailing slash or an extra letter is already another path.
    const Case cases[] = {
        {"GET", "/", 404},           {"GET", "/metrics/", 404},  {"GET", "/metricsx", 404},
        {"POST", "/other", 404},     {"POST", "/metrics", 405},  {"PUT", "/metrics", 405},
        {"DELETE", "/metrics", 405}, {"PATCH", "/metrics", 405}, {"OPTIONS", "/metrics", 405},
    };
    for (const Case& c : cases) {
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        auto result = client.send(request);
        ASSERT_TRUE(result) << c.method << " " << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
        // HTTP requires a 405 answer to list the methods that the resource does support.
        if (c.status == 405) {
            EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD");
        }
    }
    EXPECT_EQ(renders.load(), 0) << "a refused request renders nothing";
}

// Requests the library itself refuses, and the two methods it cannot route.
TEST(MetricsServer, MalformedAndOversizedRequestsAreRefused) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    const int port = server->Port();
    // TRACE names the metrics path and gets 405, while the target of CONNECT is a host and port,
    // not that path, and gets 404. The noise is built with an explicit length of 8: four odd bytes
    // and two line ends. The long path has 9000 letters against a limit of 8192.
    const struct {
        const char* what;
        std::string request;
        const char* statusLine;
    } cases[] = {
        {"TRACE on the metrics", "TRACE /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"CONNECT", "CONNECT example.org:443 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"unknown method", "BREW /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"no version", "GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"binary noise", std::string("\x01\x02\x03\xff\r\n\r\n", 8), "HTTP/1.1 400 Bad Request"},
        {"a path longer than 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        // Sent whole: the library reads past a refused body before it answers.
        {"a body over the limit",
         "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'),
         "HTTP/1.1 413 Payload Too Large"},
    };
    for (const auto& c : cases) {
        // Each case opens its own connection, so a connection closed after one refusal cannot
        // affect the next case.
        EXPECT_EQ(RawStatusLine(port, c.request), c.statusLine) << c.what;
    }
    // The server still answers afterwards.
    EXPECT_EQ(RawStatusLine(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 200 OK");
}

// A client that connects and sends nothing holds one worker at most: the
// next scrape is answered.
TEST(MetricsServer, StalledClientDoesNotBlockScrapes) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    rix::UniqueFd stalled = Connect(server->Port());
    rix::UniqueFd halfRequest = Connect(server->Port());
    // Nine bytes end in the middle of the path, so the server can neither route the request nor
    // refuse it yet. Both sockets stay open until the test ends, so the scrape really runs beside
    // them.
    ASSERT_GT(::send(halfRequest.Get(), "GET /metr", 9, MSG_NOSIGNAL), 0);
    httplib::Client client(server->Host(), server->Port());
    auto result = client.Get("/metrics");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

// Sends `request` in pieces, stopping as soon as the server answers (or
// refuses the rest), and returns the status line of the answer.
std::string StatusLineWhileSending(int port, const std::string& request) {
    // Unlike RawAnswer, this looks for an answer before each piece. A server that refuses early
    // closes with unread input, and TCP may then reset the connection and discard the answer
    // before it is read, so sending has to stop as soon as something arrives.
    rix::UniqueFd socket = Connect(port);
    constexpr size_t kPiece = 16384;
    for (size_t sent = 0; sent < request.size();) {
        pollfd ready{socket.Get(), POLLIN, 0};
        // A timeout of 0 only asks whether something is there, so sending is not slowed down. A
        // close or an error on the socket also makes poll return above 0 and ends the sending.
        if (::poll(&ready, 1, 0) > 0) {
            break;
        }
        const ssize_t n = ::send(socket.Get(), request.data() + sent, std::min(kPiece, request.size() - sent),
                                 MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    pollfd ready{socket.Get(), POLLIN, 0};
    // The text is searched before the poll, so no further wait starts once the first line is
    // complete.
    while (answer.find("\r\n") == std::string::npos && ::poll(&ready, 1, 30000) > 0) {
        const ssize_t n = ::recv(socket.Get(), buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer.substr(0, answer.find("\r\n"));
}

// Clients that send a request one byte at a time, each byte well within
// any per-read timeout, for as long as they live.
class TricklingClients {
public:
    // All sockets are connected before the thread starts, and the vector does not change
    // afterwards, so the thread and AllClosedByServer can both read it without a lock.
    TricklingClients(int port, int count) {
        for (int i = 0; i < count; ++i) {
            sockets_.push_back(Connect(port));
        }
        thread_ = std::thread([this] {
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
            for (size_t i = 0; !stop_.load(); ++i) {
                // After the prepared text come endless letters, so the value of the last field
                // never ends and the request head is never complete.
                const char byte = i < request.size() ? request[i] : 'a';
                // MSG_DONTWAIT keeps one full send buffer from holding up the other clients. The
                // result is ignored because sockets that the server has closed stay in the list
                // and simply fail.
                for (const rix::UniqueFd& socket : sockets_) {
                    ::send(socket.Get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                // The half second between bytes is cut into ten short sleeps, so Stop waits about
                // 50 ms for the thread and not the whole pause.
                for (int wait = 0; wait < 10 && !stop_.load(); ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
        });
    }
    // The thread uses the members and must be joined before they are destroyed; destroying a
    // std::thread that is still joinable would also end the program.
    ~TricklingClients() { Stop(); }
    // Can be called again, as when a test stops the clients and the destructor follows: after the
    // first join the thread is no longer joinable.
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool AllClosedByServer() const {
        return std::all_of(sockets_.begin(), sockets_.end(), [](const rix::UniqueFd& socket) {
            return status_host_test::ClosedByPeer(socket.Get());
        });
    }

private:
    std::vector<rix::UniqueFd> sockets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(MetricsServer, SlowClientsBlockNeitherScrapesNorTheStop) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    // Taken before the first connection, so the limit checked below covers the whole life of every
    // slow client.
    const auto connected = std::chrono::steady_clock::now();
    TricklingClients slow(server->Port(), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // their first bytes are in

    httplib::Client client(server->Host(), server->Port());
    client.set_read_timeout(10, 0);
    auto scrape = client.Get("/metrics");
    ASSERT_TRUE(scrape) << "a scrape beside slow clients got no answer";
    EXPECT_EQ(scrape->status, 200);

    // The whole request head is bounded in time, however steadily its bytes come.
    ASSERT_TRUE(test_support::WaitUntil([&] { return slow.AllClosedByServer(); }));
    // The prepared text has 40 bytes and goes out at no more than two a second, so it needs about
    // 20 seconds. Connections closed within 15 were therefore cut off in the middle of the head,
    // by time and not by anything they sent.
    EXPECT_LT(std::chrono::steady_clock::now() - connected, std::chrono::seconds(15));

    // A stop ends the server at once, with slow clients still connected.
    TricklingClients holding(server->Port(), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Resetting the pointer runs the server's destructor, so the 4 seconds bound the complete
    // stop. The clients are a second group because the first has already been disconnected.
    EXPECT_TRUE(test_support::ReturnsWithin(
        std::chrono::seconds(4), [&] { server.reset(); }, [&] { holding.Stop(); }))
        << "the stop waited for the slow clients";
}

// Heads are bounded in size and in fields, and refused as soon as they pass
// the bound, whatever follows; a Range is ignored.
TEST(MetricsServer, OversizedHeadsAreRefusedAndRangesIgnored) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    // Host and X-0 to X-99 make 101 fields in less than 1 KiB, so this case can only be refused
    // for the number of fields, not for the size.
    std::string manyFields = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 100; ++i) {
        manyFields += "X-" + std::to_string(i) + ": 1\r\n";
    }
    std::string hugeHead = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    // Each line adds 1010 bytes to the first 32, so the loop ends after 2077 lines with 2097802
    // bytes, just over 2 MiB.
    while (hugeHead.size() < (2u << 20)) {
        hugeHead += "X-Fill: " + std::string(1000, 'a') + "\r\n";
    }
    const struct {
        const char* what;
        std::string request;
        const char* statusLine;
    } cases[] = {
        {"100 header fields", manyFields + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
        {"2 MiB of header lines", hugeHead + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
        {"HTTP/2.0", "GET /metrics HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusLineWhileSending(server->Port(), c.request), c.statusLine) << c.what;
    }

    // Builds 500 ranges of one byte, 0-0,1-1,2-2,3-3,4-4,0-0 and so on. All lie inside the
    // five-byte body, so a server that honoured ranges would have no reason to reject them; status
    // 200 with the full body shows that the field was ignored.
    std::string ranges = "bytes=0-0";
    for (int i = 1; i < 500; ++i) {
        ranges += "," + std::to_string(i % 5) + "-" + std::to_string(i % 5);
    }
    httplib::Client client(server->Host(), server->Port());
    auto ranged = client.Get("/metrics", {{"Range", ranges}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 200);
    EXPECT_EQ(ranged->body, "text\n");
    EXPECT_FALSE(ranged->has_header("Content-Range"));
}

// Idle connections beyond the cap close the oldest first; a scrape that
// comes after them is answered.
TEST(MetricsServer, IdleConnectionsAreCappedOldestFirst) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    constexpr size_t kClients = 300;
    // With 300 clients and 64 held, the first 236 must be closed. They connect one after another,
    // so the front of the vector holds the oldest.
    constexpr size_t kMostHeld = 64;
    std::vector<rix::UniqueFd> idle;
    for (size_t i = 0; i < kClients; ++i) {
        idle.push_back(Connect(server->Port()));
    }
    ASSERT_TRUE(test_support::WaitUntil([&] {
        return std::all_of(
            idle.begin(), idle.begin() + (kClients - kMostHeld),
            [](const rix::UniqueFd& socket) { return status_host_test::ClosedByPeer(socket.Get()); });
    })) << "the oldest idle connections stay open";
    EXPECT_EQ(RawStatusLine(server->Port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 200 OK");
}

// Out of memory on the server's own thread ends the serving, not the program.
TEST(MetricsServer, OutOfMemoryOnItsThreadDoesNotEndTheProgram) {
    std::unique_ptr<MetricsServer> server;
    {
        // Allocations fail only on threads other than this one, so the start itself must still
        // succeed. The inner block ends the failures before the server is destroyed, but not
        // before its serving has been seen to end.
        const auto failing = test_support::FailingAllocations::OnOtherThreads();
        server = StartServer();
        ASSERT_TRUE(server);
        EXPECT_TRUE(test_support::WaitUntil([&] { return server->ListenEnded(); }));
    }
    server.reset();  // joins the thread
}

TEST(MetricsServer, BindFailuresAreOneClearLine) {
    // This server stays alive for the whole test and holds its port, which makes the next start on
    // the same port fail.
    auto first = StartServer();
    ASSERT_TRUE(first);
    const auto render = [](ExpositionFormat, std::string&) {};
    std::string error;
    EXPECT_FALSE(MetricsServer::Start(ServeAddress{"127.0.0.1", first->Port()}, render, error));
    EXPECT_EQ(error, "cannot serve metrics on 127.0.0.1:" + std::to_string(first->Port()) +
                         ": the port is already in use");
    // 192.0.2.1 is reserved for documentation: never an address of this machine.
    error.clear();
    EXPECT_FALSE(MetricsServer::Start(ServeAddress{"192.0.2.1", 0}, render, error));
    EXPECT_EQ(error, "cannot serve metrics on 192.0.2.1:0: 192.0.2.1 is not an address of this machine");
    error.clear();
    // The top-level name .invalid is reserved and never resolves, so this fails on any network.
    EXPECT_FALSE(MetricsServer::Start(ServeAddress{"no-such-host.invalid", 0}, render, error));
    // rfind with position 0 tests only whether the message starts with this text. The resolver's
    // own wording follows it and differs between systems, so it is not compared.
    EXPECT_EQ(error.rfind(
                  "cannot serve metrics on no-such-host.invalid:0: cannot resolve no-such-host.invalid: ", 0),
              0u)
        << error;
}

TEST(ParseServeAddress, Forms) {
    // A bare number is a port and a bare name a host, each with the default for the other part. An
    // IPv6 address without brackets is taken whole as a host, so ::1 is not split at its last
    // colon; a port needs the bracketed form, with a colon right after the bracket. 65536 is one
    // above the highest port, while 0 is allowed.
    const struct {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
    } cases[] = {
        {"", "127.0.0.1", kDefaultMetricsPort},
        {"127.0.0.1:0", "127.0.0.1", 0},
        {"0.0.0.0:9100", "0.0.0.0", 9100},
        {":8080", "127.0.0.1", 8080},
        {"8080", "127.0.0.1", 8080},
        {"localhost", "localhost", kDefaultMetricsPort},
        {"[::1]:9000", "::1", 9000},
        {"[::1]", "::1", kDefaultMetricsPort},
        {"::1", "::1", kDefaultMetricsPort},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:-1", nullptr, 0},
        {"127.0.0.1:http", nullptr, 0},
        {"[::1", nullptr, 0},
        {"[::1]9000", nullptr, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::optional<ServeAddress> address = ParseServeAddress(c.text, error);
        if (c.host == nullptr) {
            EXPECT_FALSE(address) << c.text;
            // A refusal must quote the text as it was given.
            EXPECT_THAT(error, HasSubstr(c.text)) << error;
        } else {
            ASSERT_TRUE(address) << c.text << ": " << error;
            EXPECT_EQ(address->host, c.host) << c.text;
            EXPECT_EQ(address->port, c.port) << c.text;
        }
    }
}

}  // namespace
}  // namespace status_host
