#include "recording/record_format.h"

#include "text/iso_time.h"
#include "text/text_escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace status_host {
namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

}  // namespace

std::optional<RecordFormat> RecordFormatFromPath(std::string_view path) {
    if (EndsWithNoCase(path, ".csv")) {
        return RecordFormat::Csv;
    }
    if (EndsWithNoCase(path, ".jsonl")) {
        return RecordFormat::JsonLines;
    }
    return std::nullopt;
}

std::string RecordHeader(RecordFormat format) {
    return format == RecordFormat::Csv ? "time,channel_id,channel,value,unit\n" : "";
}

std::string RecordLine(RecordFormat format, const Sample& sample, const ChannelInfo* channel) {
    const std::string time = IsoTimeUtc(sample.timeStamp);
    const std::string_view name = channel ? std::string_view(channel->name) : std::string_view();
    const std::string_view unit = channel ? std::string_view(KindUnit(channel->kind)) : std::string_view();
    if (format == RecordFormat::Csv) {
        const std::string value = sample.notRunning ? std::string() : fmt::format("{}", sample.value);
        return fmt::format("{},{},{},{},{}\n", time, sample.channelId, CsvField(name), value, CsvField(unit));
    }
    const std::string value = sample.notRunning ? std::string("null") : fmt::format("{}", sample.value);
    return fmt::format("{{\"time\":\"{}\",\"channel_id\":{},\"channel\":{},\"value\":{},\"unit\":{}}}\n",
                       time, sample.channelId, JsonString(name), value, JsonString(unit));
}

}  // namespace status_host
