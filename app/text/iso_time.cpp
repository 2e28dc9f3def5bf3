/*
 * Splits a tick count into a UTC date and time of day and formats them. Each split uses FloorDiv,
 * so the remainders stay non-negative before 1970 too. IsoTimeUtc cuts to milliseconds and gets
 * its date from CivilFromDays, while ClockTimeUtc rounds first and drops the day.
 */
#include "text/iso_time.h"

#include <fmt/format.h>

namespace status_host {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Division rounding toward negative infinity, so that times before 1970 still
// split into a day and a non-negative time of day.
int64_t FloorDiv(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    // C++ division truncates toward zero: -1 / 10000 is 0, and the remainder with differing signs
    // moves it to -1.
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
        --quotient;
    }
    return quotient;
}

}  // namespace

// Howard Hinnant's civil_from_days: exact for every day count in range.
CivilDate CivilFromDays(int64_t days) {
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0
    // becomes 719468: era 4, year 369 of the era, day 306 of the year, month index 10, hence
    // 1970-01-01.
    days += 719468;
    const int64_t era = FloorDiv(days, 146097);
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the year that began the March before, so they need one more.
    const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

std::string IsoTimeUtc(int64_t timeStamp) {
    // A time stamp of -1 gives millisecond -1, second -1 and day -1, which prints as
    // 1969-12-31T23:59:59.999Z.
    const int64_t milliseconds = FloorDiv(timeStamp, kTicksPerSecond / 1000);
    const int64_t seconds = FloorDiv(milliseconds, 1000);
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const int64_t secondOfDay = seconds - days * kSecondsPerDay;
    const CivilDate date = CivilFromDays(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                       secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60,
                       milliseconds - seconds * 1000);
}

std::string ClockTimeUtc(int64_t timeStamp, int decimals) {
    if (decimals < 0) {
        decimals = 0;
    }
    if (decimals > 3) {
        decimals = 3;
    }
    // One decimal makes the unit 1,000,000 ticks, with 10 units per second.
    int64_t unit = kTicksPerSecond;
    for (int i = 0; i < decimals; ++i) {
        unit /= 10;
    }
    // Rounding before the split lets the carry run through: 23:59:59.96 with one decimal becomes
    // 00:00:00.0.
    const int64_t units = FloorDiv(timeStamp + unit / 2, unit);  // rounded to the nearest unit
    int64_t perSecond = kTicksPerSecond / unit;
    const int64_t seconds = FloorDiv(units, perSecond);
    const int64_t secondOfDay = seconds - FloorDiv(seconds, kSecondsPerDay) * kSecondsPerDay;
    std::string text =
        fmt::format("{:02}:{:02}:{:02}", secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    if (decimals > 0) {
        // Padded with zeros to the number of decimals: 5 units of a millisecond print as ".005".
        text += fmt::format(".{:0{}}", units - seconds * perSecond, decimals);
    }
    return text;
}

}  // namespace status_host
