#include "metrics/http_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace status_host {
namespace {

// RFC 9110 token characters, the form of methods and field names.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

constexpr std::array<std::string_view, 9> kMethods = {"GET",   "HEAD",    "POST",  "PUT",    "DELETE",
                                                      "PATCH", "OPTIONS", "TRACE", "CONNECT"};

}  // namespace

HttpRequestReader::State HttpRequestReader::Refuse(int status, std::string reason) {
    refusedStatus_ = status;
    refusedReason_ = std::move(reason);
    line_.clear();
    line_.shrink_to_fit();
    state_ = State::Refused;
    return state_;
}

HttpRequestReader::State HttpRequestReader::Add(std::string_view bytes) {
    while (state_ == State::NeedMore && !bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        // Checked before the bytes are kept, so a refused head never grows past its bound.
        if (!requestLineRead_ && line_.size() + piece.size() > kMaxRequestLine) {
            return Refuse(414, fmt::format("the request line is longer than {} bytes", kMaxRequestLine));
        }
        if (headBytes_ + piece.size() + 1 > kMaxRequestHead) {
            return Refuse(431, fmt::format("the request head is longer than {} bytes", kMaxRequestHead));
        }
        line_.append(piece);
        headBytes_ += piece.size();
        if (end != std::string_view::npos) {
            ++headBytes_;
            EndOfLine();
        }
    }
    return state_;
}

HttpRequestReader::State HttpRequestReader::EndOfLine() {
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (!requestLineRead_) {
        if (line.empty() && headBytes_ <= 2) {
            line_.clear();  // a stray line end before a request is ignored
            return state_;
        }
        requestLineRead_ = true;
        if (!ParseRequestLine(line)) {
            return state_;
        }
    } else if (line.empty()) {
        line_.clear();
        line_.shrink_to_fit();
        state_ = State::Complete;
        return state_;
    } else {
        if (++fields_ > kMaxHeaderFields) {
            return Refuse(431, fmt::format("the request has more than {} header fields", kMaxHeaderFields));
        }
        if (!ParseField(line)) {
            return state_;
        }
    }
    line_.clear();
    return state_;
}

bool HttpRequestReader::ParseRequestLine(std::string_view line) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        Refuse(400, "the request line is not METHOD TARGET HTTP/1.x");
        return false;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
        Refuse(400, IsToken(method) ? "an unknown method" : "the request line is not METHOD TARGET HTTP/1.x");
        return false;
    }
    if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
        })) {
        Refuse(400, "the request target is empty or holds control characters");
        return false;
    }
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9') {
        Refuse(400, "the request line is not METHOD TARGET HTTP/1.x");
        return false;
    }
    if (version[5] != '1') {
        Refuse(505, "only HTTP/1.0 and HTTP/1.1 are served");
        return false;
    }
    request_.method = std::string(method);
    request_.path = std::string(target.substr(0, target.find('?')));
    return true;
}

bool HttpRequestReader::ParseField(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
        Refuse(400, "a header field is not NAME: VALUE");
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimSpaces(line.substr(colon + 1));
    const bool accept = EqualsIgnoringCase(name, "Accept");
    if (accept || EqualsIgnoringCase(name, "Accept-Encoding")) {
        // Fields that may repeat are one comma-separated list.
        std::string& joined = accept ? request_.accept : request_.acceptEncoding;
        if (!joined.empty()) {
            joined += ", ";
        }
        joined.append(value);
    } else if (EqualsIgnoringCase(name, "Authorization")) {
        request_.authorization = std::string(value);
    } else if (EqualsIgnoringCase(name, "Content-Length")) {
        if (value.empty() || value.size() > 19 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            Refuse(400, "the Content-Length is not a number");
            return false;
        }
        const unsigned long long length = std::stoull(std::string(value));
        if (length > kMaxRequestBody) {
            Refuse(413, fmt::format("the body is longer than {} bytes", kMaxRequestBody));
            return false;
        }
        request_.hasBody = request_.hasBody || length > 0;
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
        request_.hasBody = true;
    }
    return true;
}

const char* StatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 401: return "Unauthorized";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

std::vector<HeaderListElement> ParseHeaderList(std::string_view value) {
    auto lower = [](std::string_view text) {
        std::string lowered(text);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lowered;
    };
    std::vector<HeaderListElement> elements;
    size_t start = 0;
    while (start <= value.size()) {
        const size_t end = std::min(value.find(',', start), value.size());
        const std::string_view element = value.substr(start, end - start);
        start = end + 1;
        const size_t semicolon = element.find(';');
        HeaderListElement parsed;
        parsed.name = lower(TrimSpaces(element.substr(0, semicolon)));
        for (size_t at = semicolon; at != std::string_view::npos;) {
            const size_t next = element.find(';', at + 1);
            const std::string_view parameter = element.substr(
                at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
            at = next;
            const size_t equals = parameter.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            std::string key = lower(TrimSpaces(parameter.substr(0, equals)));
            std::string text(TrimSpaces(parameter.substr(equals + 1)));
            if (key == "q") {
                char* parsedEnd = nullptr;
                parsed.quality = std::strtod(text.c_str(), &parsedEnd);
                if (parsedEnd == text.c_str() || !(parsed.quality >= 0.0 && parsed.quality <= 1.0)) {
                    parsed.quality = 0.0;  // a quality that cannot be read accepts nothing
                }
            } else {
                parsed.parameters.emplace_back(std::move(key), std::move(text));
            }
        }
        elements.push_back(std::move(parsed));
    }
    return elements;
}

bool AcceptsGzip(std::string_view acceptEncoding) {
    double named = -1.0;  // gzip's quality, -1 while not named
    double any = -1.0;    // "*"'s
    for (const HeaderListElement& coding : ParseHeaderList(acceptEncoding)) {
        if (coding.name == "gzip" || coding.name == "x-gzip") {
            named = std::max(named, coding.quality);
        } else if (coding.name == "*") {
            any = std::max(any, coding.quality);
        }
    }
    return (named >= 0.0 ? named : any) > 0.0;
}

}  // namespace status_host
