// The recording's output: a file opened at start (so that an unwritable path
// is reported before acquisition begins) or standard output. Lines are
// written in whole batches straight to the system (OutputFile), never through
// a stdio buffer, so an interrupted program never leaves a half line behind.
// A batch that fails part-way (a full disk) is cut off again: a regular file
// always ends at the last whole line, and the count is what the file holds.
//
// A regular file can be handed to a writer process of our own
// (WriteFromOwnProcess): a file system that stops answering then holds that
// process, not the run, and a stop that the writer cannot finish within
// kWriterStopLimit says how many samples were not written and goes on.
#pragma once

#include "os/output_file.h"
#include "os/writer_process.h"
#include "recording/record_format.h"

#include <atomic>
#include <chrono>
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

    // How long Close() waits for a writer process to write what it was given.
    static constexpr std::chrono::seconds kWriterStopLimit{5};

    // From now on the writer program `writer` (status-host-writer) writes
    // the file: Append hands it the lines and never waits for the file
    // system. False (and the file is written in-process, as before) for what
    // is not a regular file, or when the writer cannot be started (`error`).
    bool WriteFromOwnProcess(const std::string& writer, std::string& error);
    // The writer program's work: writes the batches that come on `socket`
    // to the file at `descriptor` as Append does, and reports after each.
    static void ServeWriterRequests(int socket, int descriptor, const std::string& label);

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
    // A writer process is given at most kWriterStopLimit to finish.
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
    void Fail(std::string error);
    // In this process, with a writer: sends what the socket takes and reads
    // the writer's reports. False once the writer has gone.
    bool TalkToWriter();
    bool CloseWriter();

    std::unique_ptr<OutputFile> output_;
    std::string label_;
    RecordFormat format_;
    std::string error_;
    std::atomic<bool> failed_{false};
    uint64_t samplesWritten_ = 0;
    // The size of the file after the last whole batch; unset for what cannot
    // be truncated (a pipe, a terminal).
    std::optional<uint64_t> wholeSize_;

    // With a writer process: the requests not yet taken by its socket, the
    // start of a report not yet whole, the samples handed to it.
    std::unique_ptr<WriterProcess> writer_;
    std::string unsent_;
    std::string reports_;
    uint64_t samplesHanded_ = 0;
    bool writerClosed_ = false;
};

}  // namespace status_host
