// The recording's output: a file opened at start (so that an unwritable path
// is reported before acquisition begins) or standard output. Lines are
// written in whole batches straight to the system (OutputFile), never through
// a stdio buffer, so an interrupted program never leaves a half line behind.
// A batch that fails part-way (a full disk) is cut off again: a regular file
// always ends at the last whole line, and the count is what the file holds.
#pragma once

#include "os/output_file.h"
#include "recording/record_format.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace status_host {

class RecordingFile {
public:
    // Writes the header to a file just opened (OutputFile::Create). Null with
    // `error` set ("<label>: <reason>") when that fails.
    static std::unique_ptr<RecordingFile> Create(std::unique_ptr<OutputFile> output, const std::string& label,
                                                 RecordFormat format, std::string& error);
    // Writes to standard output, taken over; a failure of the header shows
    // as a failed recording once the run has begun.
    static std::unique_ptr<RecordingFile> FromStandardOutput(std::unique_ptr<OutputFile> output,
                                                             const std::string& label, RecordFormat format);

    RecordFormat Format() const { return format_; }
    const std::string& Label() const { return label_; }

    // Appends `samples` complete lines. After the first failure nothing more
    // is written and Error() tells why; what the failed write left of the
    // batch in a regular file is truncated away.
    bool Append(const std::string& lines, uint64_t samples);
    // Any thread, when the run ends: a reader that takes nothing for `limit`
    // fails the recording instead of holding the end of the run.
    void GiveUpWhenStalledFor(std::chrono::milliseconds limit) { output_->GiveUpWhenStalledFor(limit); }
    // Closes the file; false (and Error()) when a write or the close failed.
    bool Close();
    // Any thread: true once a write has failed.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    // Read on the writing thread, or after it has ended.
    const std::string& Error() const { return error_; }
    // Samples in the recording: those of the batches written whole (a line
    // count would count the line breaks inside quoted names).
    uint64_t SamplesWritten() const { return samplesWritten_; }

private:
    RecordingFile(std::unique_ptr<OutputFile> output, std::string label, RecordFormat format);
    void CutBackAfterFailure();

    std::unique_ptr<OutputFile> output_;
    std::string label_;
    RecordFormat format_;
    std::string error_;
    std::atomic<bool> failed_{false};
    uint64_t samplesWritten_ = 0;
    // The size of the file after the last whole batch; unset for what cannot
    // be truncated (a pipe, a terminal).
    std::optional<uint64_t> wholeSize_;
};

}  // namespace status_host
