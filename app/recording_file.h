// The recording's output: a file created at start (so that an unwritable path
// is reported before acquisition begins) or a descriptor for standard output.
// Lines are written in whole batches with write(2), never through a stdio
// buffer, so an interrupted program never leaves a half line behind.
#pragma once

#include "record_format.h"

#include <rix/unique_fd.h>

#include <atomic>
#include <memory>
#include <string>

namespace status_host {

class RecordingFile {
public:
    // Creates or truncates `path`. Null with `error` set ("<path>: <reason>").
    static std::unique_ptr<RecordingFile> Create(const std::string& path, RecordFormat format,
                                                 std::string& error);
    // Writes to an already open descriptor (standard output's duplicate).
    static std::unique_ptr<RecordingFile> FromDescriptor(rix::UniqueFd fd, const std::string& label,
                                                         RecordFormat format);

    RecordFormat Format() const { return format_; }
    const std::string& Label() const { return label_; }

    // Appends complete lines. After the first failure nothing more is
    // written and Error() tells why.
    bool Append(const std::string& lines);
    // Closes the file; false (and Error()) when a write or the close failed.
    bool Close();
    // Any thread: true once a write has failed.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    // Read on the writing thread, or after it has ended.
    const std::string& Error() const { return error_; }
    uint64_t LinesWritten() const { return linesWritten_; }

private:
    RecordingFile(rix::UniqueFd fd, std::string label, RecordFormat format);

    rix::UniqueFd fd_;
    std::string label_;
    RecordFormat format_;
    std::string error_;
    std::atomic<bool> failed_{false};
    uint64_t linesWritten_ = 0;
};

}  // namespace status_host
