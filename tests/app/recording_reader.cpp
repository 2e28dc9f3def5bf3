#include "recording_reader.h"

#include "status_host_process.h"

#include <ctime>
#include <regex>

namespace status_host_test {

std::optional<std::vector<std::string>> SplitCsv(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    return fields;
}

std::optional<double> ParseIsoTime(const std::string& text) {
    static const std::regex pattern(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})Z)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = std::stoi(match[1]) - 1900;
    tm.tm_mon = std::stoi(match[2]) - 1;
    tm.tm_mday = std::stoi(match[3]);
    tm.tm_hour = std::stoi(match[4]);
    tm.tm_min = std::stoi(match[5]);
    tm.tm_sec = std::stoi(match[6]);
    return static_cast<double>(timegm(&tm)) + std::stoi(match[7]) / 1000.0;
}

namespace {

// The records of a CSV text: lines, except that a line break inside a quoted
// field belongs to its record.
std::vector<std::string> SplitCsvRecords(const std::string& text) {
    std::vector<std::string> records;
    std::string record;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;  // a doubled quote toggles twice
        }
        if (c == '\n' && !quoted) {
            records.push_back(std::move(record));
            record.clear();
        } else {
            record += c;
        }
    }
    if (!record.empty()) {
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

std::vector<RecordedSample> ParseCsvRecording(const std::string& text, std::vector<std::string>& errors) {
    std::vector<RecordedSample> samples;
    if (!text.empty() && text.back() != '\n') {
        errors.push_back("the recording ends in a half line");
    }
    const std::vector<std::string> lines = SplitCsvRecords(text);
    if (lines.empty() || lines[0] != "time,channel_id,channel,value,unit") {
        errors.push_back("missing header line");
        return samples;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto fields = SplitCsv(lines[i]);
        const auto time = fields && fields->size() == 5 ? ParseIsoTime((*fields)[0]) : std::nullopt;
        if (!time) {
            errors.push_back("line " + std::to_string(i + 1) + ": " + lines[i]);
            continue;
        }
        RecordedSample sample;
        sample.time = *time;
        sample.channelId = static_cast<uint32_t>(std::stoul((*fields)[1]));
        sample.channel = (*fields)[2];
        if (!(*fields)[3].empty()) {
            sample.value = std::stoll((*fields)[3]);
        }
        sample.unit = (*fields)[4];
        samples.push_back(sample);
    }
    return samples;
}

std::vector<RecordedSample> ParseJsonLinesRecording(const std::string& text,
                                                    std::vector<std::string>& errors) {
    static const std::regex pattern(
        R"re(\{"time":"([^"]+)","channel_id":(\d+),"channel":"((?:[^"\\]|\\.)*)","value":(\d+|null),"unit":"([^"]*)"\})re");
    std::vector<RecordedSample> samples;
    if (!text.empty() && text.back() != '\n') {
        errors.push_back("the recording ends in a half line");
    }
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        const auto time = std::regex_match(lines[i], match, pattern) ? ParseIsoTime(match[1]) : std::nullopt;
        if (!time) {
            errors.push_back("line " + std::to_string(i + 1) + ": " + lines[i]);
            continue;
        }
        RecordedSample sample;
        sample.time = *time;
        sample.channelId = static_cast<uint32_t>(std::stoul(match[2]));
        sample.channel = match[3];
        if (match[4] != "null") {
            sample.value = std::stoll(match[4]);
        }
        sample.unit = match[5];
        samples.push_back(sample);
    }
    return samples;
}

std::map<uint32_t, std::vector<RecordedSample>> ByChannel(const std::vector<RecordedSample>& samples) {
    std::map<uint32_t, std::vector<RecordedSample>> channels;
    for (const RecordedSample& sample : samples) {
        channels[sample.channelId].push_back(sample);
    }
    return channels;
}

}  // namespace status_host_test
