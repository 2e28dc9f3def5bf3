// Reads status-host recordings back for the end-to-end tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace status_host_test {

struct RecordedSample {
    double time = 0;  // seconds since the Unix epoch
    uint32_t channelId = 0;
    std::string channel;
    std::optional<int64_t> value;  // absent: no process running
    std::string unit;
};

// Fields of one CSV line (RFC 4180 quoting); nullopt for a malformed line.
std::optional<std::vector<std::string>> SplitCsv(const std::string& line);
// "2026-12-22T16:30:05.123Z" in seconds since the epoch; nullopt if malformed.
std::optional<double> ParseIsoTime(const std::string& text);

// Parses a whole CSV recording (a quoted field may span lines); every malformed record is reported in
// `errors`.
std::vector<RecordedSample> ParseCsvRecording(const std::string& text, std::vector<std::string>& errors);
// Parses a JSON Lines recording written by status-host (flat objects, the
// five keys in order); malformed lines go to `errors`.
std::vector<RecordedSample> ParseJsonLinesRecording(const std::string& text,
                                                    std::vector<std::string>& errors);

std::map<uint32_t, std::vector<RecordedSample>> ByChannel(const std::vector<RecordedSample>& samples);

}  // namespace status_host_test
