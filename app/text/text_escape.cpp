/*
 * Escapes text for the place it is written to: a CSV field, a JSON string, XML or a terminal. The
 * JSON and terminal forms decode through Utf8Sequence, so they can replace or show bytes that are
 * not valid UTF-8. The CSV and XML forms work byte by byte and pass bytes from 0x80 upward through
 * unchanged.
 */
#include "text/text_escape.h"

#include <fmt/format.h>

namespace status_host {

namespace {

// The length of the valid UTF-8 sequence at the start of `text` and its code
// point; 0 when the bytes there are not one (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, beyond U+10FFFF).
size_t Utf8Sequence(std::string_view text, char32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // The text must not be empty, as the first byte is read unchecked; both callers pass a rest
    // that begins inside their text.
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        // 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms, and F5
        // upward lies beyond U+10FFFF.
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes
    // must reach.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string CsvField(std::string_view text) {
    // Only a field with a comma, quote or line break is quoted, with inner quotes doubled: a"b
    // becomes "a""b". An empty field stays empty.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

// The result includes the surrounding quotes, so the caller adds none.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // JSON text is Unicode: a byte that is not valid UTF-8 cannot be
            // kept, and becomes the replacement character.
            char32_t codePoint = 0;
            const size_t length = Utf8Sequence(text.substr(at), codePoint);
            if (length == 0) {
                // Only one byte is consumed, so a text cut off after E2 82 ends in two replacement
                // characters.
                out += "\\ufffd";
            } else {
                out.append(text.substr(at, length));
                // The loop's own increment steps over the last byte of the sequence.
                at += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // JSON would allow 0x7F unescaped; it is escaped here along with the control
            // characters below 0x20.
            if (byte < 0x20 || byte == 0x7F) {
                out += fmt::format("\\u{:04x}", byte);
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Each input character is looked at once, so the ampersand of an inserted entity is not escaped
// again. Both quotes are replaced too, which lets the result stand in an attribute value.
std::string XmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 allows no control characters but tab, CR and LF.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                // A space takes the character's place, so the text on either side does not run
                // together.
                out += ' ';
            } else {
                out += c;
            }
        }
    }
    return out;
}

// For reading only: a backslash passes unchanged, so an escape in the output cannot be told from
// the same characters in the input.
std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        const size_t length = Utf8Sequence(text.substr(at), codePoint);
        if (length == 0) {
            // An invalid byte is shown by its value and skipped alone, so decoding resumes at the
            // next byte.
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        switch (codePoint) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (codePoint < 0x20 || codePoint == 0x7F) {
                out += fmt::format("\\x{:02X}", static_cast<unsigned>(codePoint));
            } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(codePoint));
            } else {
                out.append(text.substr(at, length));
            }
        }
        at += length;
    }
    return out;
}

}  // namespace status_host
