/*
 * Turns the text of a web configuration, a small subset of YAML, into a WebConfig with TLS
 * settings and users. LoadWebConfig reads the whole file and hands its text to ParseWebConfig,
 * where a Reader first flattens the lines into entries that keep their line number and
 * indentation. ParseWebConfig then groups those entries: one at column zero opens a section, and
 * the deeper ones after it are that section's keys. The first problem ends the parse with nullopt
 * and an error of the form path:line: reason, so a caller never gets a half-filled configuration.
 */
#include "metrics/web_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace status_host {
namespace {

// The spellings are matched exactly, case included. The error text in ParseWebConfig repeats these
// names, so a new type has to be added in both places.
constexpr std::array<std::pair<std::string_view, ClientAuth>, 5> kClientAuthTypes = {{
    {"NoClientCert", ClientAuth::None},
    {"RequestClientCert", ClientAuth::Request},
    {"RequireAnyClientCert", ClientAuth::RequireAny},
    {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify},
}};

// Where the quoted text at the start of `text` ends ('' and \" do not end it).
size_t QuotedEnd(std::string_view text) {
    const char quote = text.front();
    // The scan starts behind the opening quote. A backslash skips the character after it only in
    // double quotes; in single quotes it is an ordinary character.
    for (size_t at = 1; at < text.size(); ++at) {
        if (quote == '"' && text[at] == '\\') {
            ++at;
        } else if (text[at] == quote) {
            if (quote == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
                ++at;
                continue;
            }
            return at;
        }
    }
    return std::string_view::npos;
}

// One "key: value" line of a block mapping.
struct Entry {
    // Counted from 1, with blank and comment lines included, so that it matches what an editor
    // shows.
    size_t line = 0;
    size_t indent = 0;
    std::string key;
    std::string value;
    // Tells a key with nothing or only a comment after the colon from one with a quoted empty
    // value: key: "" sets this while value stays empty.
    bool hasValue = false;  // a scalar follows the colon
};

// Reads lines into entries and words every error alike. It holds a reference to the caller's error
// string, so it must not outlive that string.
class Reader {
public:
    Reader(std::string path, std::string& error) : path_(std::move(path)), error_(error) {}

    // Returns false in every case, so that a reading method can report and leave in one statement.
    bool Fail(size_t line, const std::string& reason) {
        error_ = fmt::format("{}:{}: {}", path_, line, reason);
        return false;
    }

    // A scalar: plain (up to a comment), 'single' ('' for a quote) or
    // "double" (\" and \\ only).
    bool Scalar(std::string_view text, size_t line, std::string& out) {
        out.clear();
        if (text.empty()) {
            return true;
        }
        const char quote = text.front();
        if (quote == '\'' || quote == '"') {
            size_t at = 1;
            for (; at < text.size(); ++at) {
                const char c = text[at];
                if (c == quote) {
                    // Two single quotes in a row stand for one: 'it''s' gives it's. The check
                    // comes before the break, or the value would end at the first of the pair.
                    if (quote == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
                        out += '\'';
                        ++at;
                        continue;
                    }
                    break;
                }
                if (quote == '"' && c == '\\') {
                    if (at + 1 >= text.size() || (text[at + 1] != '"' && text[at + 1] != '\\')) {
                        return Fail(line, "only \\\" and \\\\ are read in a double-quoted value");
                    }
                    out += text[++at];
                    continue;
                }
                out += c;
            }
            // The loop leaves by break only at a closing quote, so reaching the end of the text
            // means there was none.
            if (at >= text.size()) {
                return Fail(line, "a quoted value does not end on its line");
            }
            std::string_view rest = text.substr(at + 1);
            // With nothing but blanks left, find_first_not_of gives npos; the minimum turns that
            // into removing the whole rest.
            rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
            if (!rest.empty() && rest.front() != '#') {
                return Fail(line, fmt::format("text after the quoted value: '{}'", rest));
            }
            return true;
        }
        // These characters open lists, inline mappings, anchors, block text and the like. Refusing
        // them keeps such a form from being taken literally as a value; in quotes they are
        // accepted.
        if (std::string_view("[{&*!|>%@`").find(quote) != std::string_view::npos) {
            return Fail(line,
                        fmt::format("'{}' begins a YAML form that is not read here (only plain and quoted "
                                    "values)",
                                    quote));
        }
        std::string_view plain = text;
        // A # starts a comment only after a space: a#b stays whole, while "cert.pem  # new" is cut
        // to "cert.pem " and then trimmed to "cert.pem".
        if (const size_t comment = plain.find(" #"); comment != std::string_view::npos) {
            plain = plain.substr(0, comment);
        }
        while (!plain.empty() && (plain.back() == ' ' || plain.back() == '\t')) {
            plain.remove_suffix(1);
        }
        out = std::string(plain);
        return true;
    }

    // Appends one entry for each key line, in file order. It checks only the form of a line; what
    // the indentation and the keys mean is left to ParseWebConfig.
    bool Entries(const std::string& text, std::vector<Entry>& entries) {
        std::istringstream lines(text);
        std::string raw;
        for (size_t number = 1; std::getline(lines, raw); ++number) {
            // getline leaves the carriage return of a CRLF line end, which would otherwise become
            // part of a plain value.
            if (!raw.empty() && raw.back() == '\r') {
                raw.pop_back();
            }
            const size_t indent = raw.find_first_not_of(' ');
            if (indent == std::string::npos || raw[indent] == '#') {
                continue;
            }
            if (raw[indent] == '\t') {
                return Fail(number, "a tab in the indentation (YAML indents with spaces)");
            }
            std::string_view body = std::string_view(raw).substr(indent);
            if (body == "---" || body.rfind("- ", 0) == 0 || body == "-") {
                return Fail(number, "documents and lists are not read here, only mappings of keys to values");
            }
            Entry entry;
            entry.line = number;
            entry.indent = indent;
            size_t colon = std::string_view::npos;
            if (body.front() == '\'' || body.front() == '"') {
                const size_t close = QuotedEnd(body);
                if (close == std::string_view::npos) {
                    return Fail(number, "a quoted key does not end on its line");
                }
                // Only the quoted part is passed, closing quote included, to undo its escapes.
                if (!Scalar(body.substr(0, close + 1), number, entry.key)) {
                    return false;
                }
                // Searching from the closing quote passes over colons inside the key, as in 'a:b':
                // value.
                colon = body.find(':', close);
            } else {
                // A colon separates only before a space or at the end of the line, so "a:b: c"
                // gives the key a:b and the value c.
                for (size_t at = body.find(':'); at != std::string_view::npos; at = body.find(':', at + 1)) {
                    if (at + 1 == body.size() || body[at + 1] == ' ') {
                        colon = at;
                        break;
                    }
                }
                if (colon != std::string_view::npos) {
                    entry.key = std::string(body.substr(0, colon));
                }
            }
            if (colon == std::string_view::npos || entry.key.empty()) {
                return Fail(number, fmt::format("'{}' is not KEY: VALUE", body));
            }
            std::string_view value = body.substr(colon + 1);
            value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
            if (!value.empty() && value.front() != '#') {
                entry.hasValue = true;
                if (!Scalar(value, number, entry.value)) {
                    return false;
                }
            }
            entries.push_back(std::move(entry));
        }
        return true;
    }

private:
    std::string path_;
    std::string& error_;
};

// Relative names count from the configuration file's folder, not the working directory:
// ../tls/a.pem named in /etc/host/web.yml becomes /etc/tls/a.pem. The path is normalized as text
// only, without looking at the disk.
std::string Resolved(const std::string& file, const std::string& configPath) {
    const std::filesystem::path path(file);
    if (path.is_absolute()) {
        return file;
    }
    return (std::filesystem::path(configPath).parent_path() / path).lexically_normal().string();
}

// Looks at the length and the prefix alone, which is enough to refuse a password written in plain
// text by mistake.
bool IsBcryptHash(const std::string& hash) {
    return hash.size() == 60 &&
           (hash.rfind("$2a$", 0) == 0 || hash.rfind("$2b$", 0) == 0 || hash.rfind("$2y$", 0) == 0);
}

}  // namespace

// Text without any entries gives a default WebConfig, not an error. The path serves error messages
// and as the base for relative file names; nothing is opened here.
std::optional<WebConfig> ParseWebConfig(const std::string& text, const std::string& path,
                                        std::string& error) {
    Reader reader(path, error);
    std::vector<Entry> entries;
    if (!reader.Entries(text, entries)) {
        return std::nullopt;
    }
    WebConfig config;
    std::set<std::string> sections;
    // No increment here: the inner loop moves i past the section's keys and leaves it at the next
    // section or the end.
    for (size_t i = 0; i < entries.size();) {
        const Entry& section = entries[i];
        // Only the very first entry can fail this, because the inner loop consumes all indented
        // entries that follow a section.
        if (section.indent != 0) {
            reader.Fail(section.line, "indented more than the key before it allows");
            return std::nullopt;
        }
        if (!sections.insert(section.key).second) {
            reader.Fail(section.line, fmt::format("'{}' is given twice", section.key));
            return std::nullopt;
        }
        const bool tls = section.key == "tls_server_config";
        if (!tls && section.key != "basic_auth_users") {
            reader.Fail(section.line,
                        fmt::format("'{}' is not read here (tls_server_config and basic_auth_users are)",
                                    section.key));
            return std::nullopt;
        }
        if (section.hasValue) {
            reader.Fail(section.line,
                        fmt::format("'{}' holds keys on the lines below it, not a value", section.key));
            return std::nullopt;
        }
        TlsSettings settings;
        std::set<std::string> keys;
        size_t indent = 0;
        // The line to blame when client_ca_file is missing: that of client_auth_type once it is
        // read, since that setting is what calls for the file.
        size_t caLine = section.line;
        for (++i; i < entries.size() && entries[i].indent > 0; ++i) {
            const Entry& entry = entries[i];
            // The first key fixes the indentation of its section. Zero can mean "not set yet"
            // because the loop admits only entries indented by more than zero.
            indent = indent ? indent : entry.indent;
            if (entry.indent != indent) {
                reader.Fail(entry.line, "the keys of a section are not indented alike");
                return std::nullopt;
            }
            if (!entry.hasValue || entry.value.empty()) {
                reader.Fail(entry.line, fmt::format("'{}' has no value", entry.key));
                return std::nullopt;
            }
            // Keys are compared after their quotes are removed, so bob and 'bob' count as the same
            // user.
            if (!keys.insert(entry.key).second) {
                reader.Fail(entry.line, fmt::format("'{}' is given twice", entry.key));
                return std::nullopt;
            }
            if (!tls) {
                if (!IsBcryptHash(entry.value)) {
                    reader.Fail(entry.line,
                                fmt::format("the password of '{}' is not a bcrypt hash ($2y$, $2b$ or "
                                            "$2a$, 60 characters)",
                                            entry.key));
                    return std::nullopt;
                }
                config.users.push_back({entry.key, entry.value});
            } else if (entry.key == "cert_file") {
                settings.certFile = Resolved(entry.value, path);
            } else if (entry.key == "key_file") {
                settings.keyFile = Resolved(entry.value, path);
            } else if (entry.key == "client_ca_file") {
                settings.clientCaFile = Resolved(entry.value, path);
            } else if (entry.key == "client_auth_type") {
                const auto found = std::find_if(kClientAuthTypes.begin(), kClientAuthTypes.end(),
                                                [&](const auto& type) { return type.first == entry.value; });
                if (found == kClientAuthTypes.end()) {
                    reader.Fail(entry.line, fmt::format("client_auth_type '{}' is none of NoClientCert, "
                                                        "RequestClientCert, RequireAnyClientCert, "
                                                        "VerifyClientCertIfGiven, RequireAndVerifyClientCert",
                                                        entry.value));
                    return std::nullopt;
                }
                settings.clientAuth = found->second;
                caLine = entry.line;
            } else {
                reader.Fail(entry.line,
                            fmt::format("'{}' is not read here (cert_file, key_file, client_auth_type "
                                        "and client_ca_file are)",
                                        entry.key));
                return std::nullopt;
            }
        }
        if (tls) {
            // Checked after the loop, since the keys may come in any order. A section without keys
            // fails here too.
            if (settings.certFile.empty() || settings.keyFile.empty()) {
                reader.Fail(section.line, "tls_server_config needs both cert_file and key_file");
                return std::nullopt;
            }
            const bool verifies = settings.clientAuth == ClientAuth::VerifyIfGiven ||
                                  settings.clientAuth == ClientAuth::RequireAndVerify;
            if (verifies && settings.clientCaFile.empty()) {
                reader.Fail(caLine, "a client_auth_type that verifies certificates needs client_ca_file");
                return std::nullopt;
            }
            // The settings reach the result only once the whole section has passed its checks.
            config.tls = std::move(settings);
        }
    }
    return config;
}

std::optional<WebConfig> LoadWebConfig(const std::string& path, std::string& error) {
    // Binary mode leaves line ends as they are in the file; Entries drops the carriage returns
    // itself.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = fmt::format("{}: cannot read the web configuration: {}", path, std::strerror(errno));
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseWebConfig(text.str(), path, error);
}

}  // namespace status_host
