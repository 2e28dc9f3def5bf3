/*
 * Turns the text of the stat and meminfo files into checked numbers, without reading any file
 * itself. Both parsers cut one line at a time off the front of the content, take words from it
 * with NextWord and convert them with ParseNumber. They refuse values whose later conversion or
 * sum would wrap, so a returned struct can be added up without overflow. A failure gives nullopt
 * and, if `problem` is not null, a text that quotes the offending line or value or says what is
 * missing; on success `problem` is left untouched.
 */
#include "procfs/system_files.h"

#include "procfs/procfs.h"

#include <charconv>
#include <limits>

namespace platform::procfs {
namespace {

// Limits are tested by dividing or subtracting from this value, because a test on the finished
// product or sum would see it already wrapped.
constexpr ULONGLONG kMaxCount = std::numeric_limits<ULONGLONG>::max();

// Splits off the next blank-separated word of `rest`.
std::string_view NextWord(std::string_view& rest) {
    const size_t begin = rest.find_first_not_of(' ');
    // Nothing but blanks left: further calls keep returning an empty word, which ParseNumber
    // refuses, so a missing field needs no check of its own.
    if (begin == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(begin);
    const size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    // The blank after the word stays in `rest` for the next call to skip: "cpu  10 20" yields
    // "cpu" and leaves "  10 20".
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

// Cut to 120 bytes so that a malformed file cannot make the message arbitrarily long.
std::string Quote(std::string_view text) {
    return "'" + std::string(text.substr(0, 120)) + "'";
}

}  // namespace

std::optional<CpuTicks> ParseStatCpuLine(std::string_view content, std::string* problem) {
    size_t lineNumber = 0;
    while (!content.empty()) {
        ++lineNumber;
        const size_t newline = content.find('\n');
        std::string_view line = content.substr(0, newline);
        content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
        std::string_view rest = line;
        // The whole word must match, so per-processor lines such as "cpu0" are passed over. The
        // first match decides the result, good or bad.
        if (NextWord(rest) != "cpu") {
            continue;
        }
        // user nice system idle iowait irq softirq steal [guest guest_nice]:
        // guest time is already inside user, so it is not added again.
        CpuTicks ticks;
        // The order must stay that of the columns, since the loop below fills the targets by
        // position.
        ULONGLONG* const targets[] = {&ticks.user,   &ticks.nice, &ticks.system,  &ticks.idle,
                                      &ticks.iowait, &ticks.irq,  &ticks.softirq, &ticks.steal};
        for (ULONGLONG* target : targets) {
            const std::string_view word = NextWord(rest);
            if (!ParseNumber(word, *target)) {
                if (problem != nullptr) {
                    *problem = "line " + std::to_string(lineNumber) + ": cpu line " + Quote(line) +
                               (word.empty() ? std::string(": too few fields")
                                             : ": value " + Quote(word) + " is not a count");
                }
                return std::nullopt;
            }
        }
        // Sums of these fields become FILETIME counts: their total must convert.
        ULONGLONG total = 0;
        for (const ULONGLONG* target : targets) {
            // `total` never exceeds kMaxTicks, so the subtraction cannot wrap. With kMaxTicks at
            // 1844674407370 and a total of 1844674407000, a next field of 370 passes and 371 is
            // refused.
            if (*target > kMaxTicks - total) {
                if (problem != nullptr) {
                    *problem = "line " + std::to_string(lineNumber) + ": cpu line " + Quote(line) +
                               ": the tick counts together are too large";
                }
                return std::nullopt;
            }
            total += *target;
        }
        return ticks;
    }
    if (problem != nullptr) {
        *problem = "no aggregate 'cpu' line";
    }
    return std::nullopt;
}

// Lines may come in any order, so the content is read to its end; if a key is repeated, its last
// value stays.
std::optional<MemInfo> ParseMeminfo(std::string_view content, std::string* problem) {
    MemInfo info;
    bool haveTotal = false, haveAvailable = false;
    size_t lineNumber = 0;
    while (!content.empty()) {
        ++lineNumber;
        const size_t newline = content.find('\n');
        const std::string_view line = content.substr(0, newline);
        content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, colon);
        ULONGLONG* target = nullptr;
        if (key == "MemTotal") {
            target = &info.total, haveTotal = true;
        } else if (key == "MemAvailable") {
            target = &info.available, haveAvailable = true;
        } else if (key == "SwapTotal") {
            target = &info.swapTotal;
        } else if (key == "SwapFree") {
            target = &info.swapFree;
        } else {
            continue;
        }
        std::string_view rest = line.substr(colon + 1);
        const std::string_view number = NextWord(rest);
        const std::string_view unit = NextWord(rest);
        ULONGLONG value = 0;
        // A number without a unit is taken as bytes: "16 kB" gives 16384, a bare "16" gives 16.
        if (!ParseNumber(number, value) || (unit != "kB" && !unit.empty())) {
            if (problem != nullptr) {
                *problem = "line " + std::to_string(lineNumber) + ": " + std::string(key) + ": value " +
                           Quote(line.substr(colon + 1)) + " is not a size in kB";
            }
            return std::nullopt;
        }
        // A size in kB that does not fit 64 bits once in bytes is refused, as
        // a number of more than 64 bits already is.
        if (!unit.empty() && value > kMaxCount / 1024) {
            if (problem != nullptr) {
                *problem = "line " + std::to_string(lineNumber) + ": " + std::string(key) + ": value " +
                           Quote(line.substr(colon + 1)) + " is too large";
            }
            return std::nullopt;
        }
        *target = unit.empty() ? value : value * 1024;
    }
    // Only these two are required; without swap lines the swap sizes stay 0.
    if (!haveTotal || !haveAvailable) {
        if (problem != nullptr) {
            *problem = std::string("no ") + (haveTotal ? "MemAvailable" : "MemTotal") + " line";
        }
        return std::nullopt;
    }
    // The page file figures add swap to physical memory.
    if (info.swapTotal > kMaxCount - info.total || info.swapFree > kMaxCount - info.available) {
        if (problem != nullptr) {
            *problem = "memory and swap sizes together exceed 64 bits";
        }
        return std::nullopt;
    }
    // Swap is returned apart from memory: the sums were only tested, not stored.
    return info;
}

}  // namespace platform::procfs
