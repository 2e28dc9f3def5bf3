// The head of one HTTP/1.x request, read as its bytes arrive, within fixed
// bounds: the metrics server needs the method, the path and two headers, so
// nothing beyond the head is read and nothing unbounded is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace status_host {

// Bounds of a request head: a request line longer than kMaxRequestLine is
// refused with 414, a head longer than kMaxRequestHead or with more than
// kMaxHeaderFields fields with 431, a declared body over kMaxRequestBody
// with 413.
constexpr size_t kMaxRequestLine = 8192;
constexpr size_t kMaxRequestHead = 16384;
constexpr size_t kMaxHeaderFields = 64;
constexpr size_t kMaxRequestBody = 8192;

struct HttpRequest {
    std::string method;
    std::string path;  // without the query
    std::string accept;
    std::string acceptEncoding;  // the Accept-Encoding fields, joined by ", "
    std::string authorization;   // the last Authorization field
    bool hasBody = false;        // a Content-Length above 0 or a Transfer-Encoding
};

class HttpRequestReader {
public:
    enum class State { NeedMore, Complete, Refused };

    // Takes the next bytes of the connection. Bytes after a complete head
    // are left unread (a body, a pipelined request: the connection carries
    // one request).
    State Add(std::string_view bytes);

    State Current() const { return state_; }
    // With Complete.
    const HttpRequest& Request() const { return request_; }
    // With Refused: the status and a one-line reason for the answer.
    int RefusedStatus() const { return refusedStatus_; }
    const std::string& RefusedReason() const { return refusedReason_; }
    // True once any byte came.
    bool Started() const { return headBytes_ > 0; }

private:
    State Refuse(int status, std::string reason);
    State EndOfLine();
    bool ParseRequestLine(std::string_view line);
    bool ParseField(std::string_view line);

    std::string line_;  // the line being read, without its line end
    size_t headBytes_ = 0;
    bool requestLineRead_ = false;
    size_t fields_ = 0;
    State state_ = State::NeedMore;
    HttpRequest request_;
    int refusedStatus_ = 0;
    std::string refusedReason_;
};

// One element of a header's comma-separated list with parameters, such as
// "text/plain;version=0.0.4;q=0.5" or "gzip;q=0": its name in lower case, its
// quality (1 when it names none, 0 when it is not a number from 0 to 1) and
// its other parameters, keys in lower case.
struct HeaderListElement {
    std::string name;
    double quality = 1.0;
    std::vector<std::pair<std::string, std::string>> parameters;
};
std::vector<HeaderListElement> ParseHeaderList(std::string_view value);

// Whether an Accept-Encoding value accepts gzip: named (or as x-gzip), or
// by "*" when not named, with a quality above 0.
bool AcceptsGzip(std::string_view acceptEncoding);

// The reason phrase of the statuses the server answers with.
const char* StatusText(int status);

}  // namespace status_host
