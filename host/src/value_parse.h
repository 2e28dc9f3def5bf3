// Parsers of the attribute values of the configuration document. Each one
// accepts surrounding blanks, as XML Schema does for these types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rix {

enum class NumberStatus { Ok, NotANumber, OutOfRange };

struct UnsignedValue {
    NumberStatus status = NumberStatus::NotANumber;
    uint64_t value = 0;
};

// Decimal digits, or "0x"/"0X" and hex digits; no sign. Above `maximum` is OutOfRange.
UnsignedValue ParseUnsigned(std::string_view text, uint64_t maximum);

// A finite, non-negative decimal number such as "10", "0.2" or "2e-1".
std::optional<double> ParseSampleRate(std::string_view text);

// "true", "false", "1" or "0".
std::optional<bool> ParseActive(std::string_view text);

}  // namespace rix
