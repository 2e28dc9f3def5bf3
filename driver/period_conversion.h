// Conversion of a computed period (double, milliseconds) to the unsigned
// 32-bit milliseconds that systems and modules keep.
#pragma once

#include <platform/windows_api.h>

#include <cmath>
#include <cstdint>

// Truncates toward zero to a signed 64-bit integer and keeps its low 32 bits.
// Not-a-number, infinities and values outside [-2^63, 2^63) give 0, so a rate
// of 0 (an infinite period) never yields a huge period.
inline DWORD PeriodMsFromDouble(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!std::isfinite(value) || value < -kTwoTo63 || value >= kTwoTo63) {
        return 0;
    }
    const auto whole = static_cast<int64_t>(value);  // truncation toward zero
    return static_cast<DWORD>(static_cast<uint64_t>(whole) & 0xFFFFFFFFu);
}
