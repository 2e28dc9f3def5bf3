// Reading a configuration file: the bytes, the XML, then the validator.
#include "configuration_model.h"
#include "configuration_validator.h"
#include "os/host_os.h"
#include "text_position.h"

#include <rix/result_codes.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace rix {
namespace {

// Configurations larger than this are refused before they are read: a
// document of 100,000 channels is about 9 MB, and one of 64 MB already needs
// about four times its size while it is parsed and checked.
constexpr uint64_t kMaxConfigurationBytes = 64ULL << 20;

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_declaration | pugi::parse_doctype | pugi::parse_ws_pcdata;

// A problem that ends the reading: nothing after it can be checked.
void AddFatal(ParsedConfiguration& parsed, TextPosition at, HRESULT code, std::string message) {
    ProblemRecord record;
    record.problem = Problem{parsed.file, at.line, at.column, std::move(message), false};
    record.code = code;
    parsed.problems.push_back(std::move(record));
}

// The offset of the first NUL in `text`, as a byte or as a character
// reference (&#0;, &#x0;): the parser would turn a reference into a NUL that
// ends the value there, so "/tmp&#0;/etc" would silently read as "/tmp".
// Comments, CDATA sections and processing instructions hold no references.
// Sets `reference` when the NUL is a reference.
std::optional<size_t> FirstNul(std::string_view text, bool& reference) {
    constexpr std::pair<std::string_view, std::string_view> kLiteral[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\0') {
            reference = false;
            return at;
        }
        if (text[at] == '<') {
            for (const auto& [open, close] : kLiteral) {
                if (text.substr(at).starts_with(open)) {
                    const size_t end = text.find(close, at + open.size());
                    const size_t nul = text.find('\0', at);
                    if (nul != std::string_view::npos && (end == std::string_view::npos || nul < end)) {
                        reference = false;
                        return nul;
                    }
                    // An unclosed one is the parser's error to report.
                    at = end == std::string_view::npos ? text.size() : end + close.size() - 1;
                    break;
                }
            }
            continue;
        }
        if (text[at] != '&' || at + 1 >= text.size() || text[at + 1] != '#') {
            continue;
        }
        size_t digit = at + 2;
        const bool hex = digit < text.size() && (text[digit] == 'x' || text[digit] == 'X');
        digit += hex ? 1 : 0;
        const size_t first = digit;
        bool zero = true;
        for (; digit < text.size() && std::isxdigit(static_cast<unsigned char>(text[digit])) &&
               (hex || std::isdigit(static_cast<unsigned char>(text[digit])));
             ++digit) {
            zero = zero && text[digit] == '0';
        }
        if (digit > first && zero && digit < text.size() && text[digit] == ';') {
            reference = true;
            return at;
        }
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<ParsedConfiguration> ReadConfiguration(const std::string& path,
                                                       const std::string& configurationType) {
    auto parsed = std::make_unique<ParsedConfiguration>();
    parsed->file = path;
    os::FileBytes file = os::ReadFileBytes(path, kMaxConfigurationBytes);
    if (file.result != S_OK) {
        AddFatal(*parsed, {}, file.result, file.error);
        return parsed;
    }
    parsed->bytes = std::move(file.bytes);
    parsed->text.assign(parsed->bytes.data(), parsed->bytes.size());
    const std::string_view text = parsed->text;
    // The UTF-32 marks first: the little-endian one begins with UTF-16's.
    if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
        text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        AddFatal(*parsed, {1, 1}, RIX_E_XML_SYNTAX, "the file is UTF-32; configurations are UTF-8");
        return parsed;
    }
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        AddFatal(*parsed, {1, 1}, RIX_E_XML_SYNTAX, "the file is UTF-16; configurations are UTF-8");
        return parsed;
    }
    bool reference = false;
    if (const std::optional<size_t> nul = FirstNul(text, reference)) {
        AddFatal(*parsed, PositionOfOffset(text, *nul), RIX_E_XML_SYNTAX,
                 reference ? "a character reference to NUL (&#0;), which no configuration text may hold"
                           : "a NUL byte, which no configuration text may hold");
        return parsed;
    }
    const pugi::xml_parse_result result = parsed->xml.load_buffer_inplace(
        parsed->bytes.data(), parsed->bytes.size(), kParseOptions, pugi::encoding_utf8);
    if (!result) {
        AddFatal(*parsed, PositionOfOffset(text, static_cast<size_t>(result.offset)), RIX_E_XML_SYNTAX,
                 std::string("malformed XML: ") + result.description());
        return parsed;
    }
    ValidateConfiguration(*parsed, configurationType);
    return parsed;
}

}  // namespace rix
