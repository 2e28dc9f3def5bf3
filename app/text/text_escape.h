// Escaping of free text (channel names, units, paths, messages) for the
// output formats and for the terminal.
#pragma once

#include <string>
#include <string_view>

namespace status_host {

// A CSV field: quoted (quotes doubled) when it holds a comma, quote, CR or LF.
std::string CsvField(std::string_view text);

// A JSON string literal with its quotes; control characters as \u00XX, a
// byte that is not valid UTF-8 as \ufffd (JSON cannot carry it).
std::string JsonString(std::string_view text);

// Text for XML character data or attribute values.
std::string XmlText(std::string_view text);

// Text from a configuration, a process or the system for a terminal: C0
// controls and DEL as \xNN (\t, \n, \r by name), C1 controls as \u0080 to
// \u009F, and every byte that is not part of valid UTF-8 as \xNN, so that no
// escape sequence reaches the terminal. Everything else, backslashes
// included, passes unchanged; applying it twice changes nothing more.
std::string TerminalText(std::string_view text);

}  // namespace status_host
