// Lines of a recording: CSV with a header line, or JSON Lines. Each sample is
// one complete line ending in '\n'. A process CPU load of an empty process
// list has no value: an empty CSV field, a JSON null.
#pragma once

#include "run/channel_catalog.h"
#include "run/sample.h"

#include <optional>
#include <string>
#include <string_view>

namespace status_host {

enum class RecordFormat { Csv, JsonLines };

// From the file name: ".csv" or ".jsonl" (case-insensitive); nullopt otherwise.
std::optional<RecordFormat> RecordFormatFromPath(std::string_view path);

// The first line of the file ("" for JSON Lines).
std::string RecordHeader(RecordFormat format);

// `channel` may be null for an id outside the configuration (it then has no
// name and no unit).
std::string RecordLine(RecordFormat format, const Sample& sample, const ChannelInfo* channel);

}  // namespace status_host
