#include "wmi/wql_query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace platform::wmi {
namespace {

struct Token {
    std::string text;  // ASCII; quotes removed from string literals
    bool quoted = false;
};

bool IsWordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'.';
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::optional<std::vector<Token>> Tokenize(std::u16string_view text) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == u'*') {
            tokens.push_back({"*"});
            ++i;
        } else if (c == u'\'' || c == u'"') {
            const size_t close = text.find(c, i + 1);
            if (close == std::u16string_view::npos) {
                return std::nullopt;
            }
            Token token{{}, true};
            for (size_t k = i + 1; k < close; ++k) {
                if (!IsWordChar(text[k])) {
                    return std::nullopt;
                }
                token.text.push_back(static_cast<char>(text[k]));
            }
            tokens.push_back(std::move(token));
            i = close + 1;
        } else if (IsWordChar(c)) {
            Token token;
            while (i < text.size() && IsWordChar(text[i])) {
                token.text.push_back(static_cast<char>(text[i++]));
            }
            tokens.push_back(std::move(token));
        } else {
            return std::nullopt;
        }
    }
    return tokens;
}

bool Is(const Token& token, std::string_view word) {
    if (token.quoted || token.text.size() != word.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        char c = token.text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        char w = word[i];
        if (w >= 'a' && w <= 'z') {
            w = static_cast<char>(w - 'a' + 'A');
        }
        if (c != w) {
            return false;
        }
    }
    return true;
}

std::optional<uint32_t> ParseSeconds(const Token& token) {
    if (token.quoted || token.text.empty() || token.text.front() < '0' || token.text.front() > '9') {
        return std::nullopt;
    }
    double seconds = 0;
    const char* end = token.text.data() + token.text.size();
    auto [stop, error] = std::from_chars(token.text.data(), end, seconds, std::chars_format::fixed);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    // The interval is kept in 32-bit milliseconds.
    if (!(seconds > 0) || seconds > 4294967.0) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::max(1.0, std::ceil(seconds * 1000.0)));
}

}  // namespace

std::optional<EventQuery> ParseEventQuery(std::u16string_view text) {
    const auto tokens = Tokenize(text);
    if (!tokens || tokens->size() != 10) {
        return std::nullopt;
    }
    const std::vector<Token>& t = *tokens;
    if (!Is(t[0], "SELECT") || !Is(t[1], "*") || !Is(t[2], "FROM") || !Is(t[4], "WITHIN") ||
        !Is(t[6], "WHERE") || !Is(t[7], "TargetInstance") || !Is(t[8], "ISA")) {
        return std::nullopt;
    }
    Token className = t[9];
    className.quoted = false;
    if (!t[9].quoted || !Is(className, "Win32_Process")) {
        return std::nullopt;
    }
    EventQuery query{};
    if (Is(t[3], "__InstanceCreationEvent")) {
        query.kind = ProcessEventKind::Creation;
    } else if (Is(t[3], "__InstanceDeletionEvent")) {
        query.kind = ProcessEventKind::Deletion;
    } else {
        return std::nullopt;
    }
    const auto within = ParseSeconds(t[5]);
    if (!within) {
        return std::nullopt;
    }
    query.withinMs = *within;
    return query;
}

}  // namespace platform::wmi
