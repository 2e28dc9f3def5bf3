#include "value_parse.h"

#include <charconv>
#include <cmath>

namespace rix {
namespace {

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

UnsignedValue ParseUnsigned(std::string_view text, uint64_t maximum) {
    text = Trim(text);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    UnsignedValue out;
    if (text.empty() || text[0] == '+' || text[0] == '-') {
        return out;
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out.value, base);
    if (stop != end) {
        out.status = NumberStatus::NotANumber;
        return out;
    }
    if (error == std::errc::result_out_of_range || (error == std::errc() && out.value > maximum)) {
        out.status = NumberStatus::OutOfRange;
        return out;
    }
    out.status = error == std::errc() ? NumberStatus::Ok : NumberStatus::NotANumber;
    return out;
}

std::optional<double> ParseSampleRate(std::string_view text) {
    text = Trim(text);
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    // from_chars also reads "inf" and "nan"; only digits may start a rate.
    if (!(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0.0) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> ParseActive(std::string_view text) {
    text = Trim(text);
    if (text == "true" || text == "1") {
        return true;
    }
    if (text == "false" || text == "0") {
        return false;
    }
    return std::nullopt;
}

}  // namespace rix
