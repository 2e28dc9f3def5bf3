// Formatting of host time stamps (100-ns units since the Unix epoch) as
// ISO 8601 UTC text.
#pragma once

#include <cstdint>
#include <string>

namespace status_host {

// "2026-12-22T16:30:05.123Z": milliseconds, truncated toward the past.
std::string IsoTimeUtc(int64_t timeStamp100ns);

// "16:30:05" or, with decimals > 0, "16:30:05.5": time of day in UTC,
// rounded to the given number of decimals of a second.
std::string ClockTimeUtc(int64_t timeStamp100ns, int decimals);

// Civil date (proleptic Gregorian) of a day count since 1970-01-01.
struct CivilDate {
    int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};
CivilDate CivilFromDays(int64_t daysSinceEpoch);

}  // namespace status_host
