// Escaping of free text (channel names, units) for the output formats.
#pragma once

#include <string>
#include <string_view>

namespace status_host {

// A CSV field: quoted (quotes doubled) when it holds a comma, quote, CR or LF.
std::string CsvField(std::string_view text);

// A JSON string literal with its quotes; control characters as \u00XX.
std::string JsonString(std::string_view text);

// Text for XML character data or attribute values.
std::string XmlText(std::string_view text);

}  // namespace status_host
