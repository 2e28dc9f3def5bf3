// A file that status-host writes (the recording, the chart, the
// configuration's working copy), or standard output taken over for the
// recording. Content goes straight to the system in whole pieces, never
// through a stdio buffer, so an interrupted program never leaves half a line
// behind. One implementation per system (os/posix/, os/windows/).
#pragma once

#include "os/stop_signals.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace status_host {

class OutputFile {
public:
    // Who may read a created file besides its owner (POSIX modes 0600 and
    // 0644; on Windows the folder's access rules apply to both).
    enum class Readers { OwnerOnly, Everyone };

    // Creates or truncates `path`. Null with `error` = "<path>: <reason>".
    // With `stopSignals`, a FIFO without a reader (POSIX) is waited for in a
    // wait that Ctrl-C and SIGTERM end, since a blocking open would hold the
    // run for ever with the stop signals blocked.
    static std::unique_ptr<OutputFile> Create(const std::string& path, Readers readers, std::string& error,
                                              StopSignals* stopSignals = nullptr);
    // The process's standard output for this file alone: from here on,
    // whatever else writes to standard output (the plug-in does) goes to
    // standard error. Null with `error` set.
    static std::unique_ptr<OutputFile> TakeStandardOutput(std::string& error);

    // POSIX: the file open at `descriptor`, taken over (in a writer process).
    static std::unique_ptr<OutputFile> FromDescriptor(int descriptor);

    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all of `content`. False with `reason` (the system's words).
    bool Write(std::string_view content, std::string& reason);
    // Any thread: from now on, a write that a pipe's or FIFO's reader takes
    // nothing of for `limit` fails ("the reader has taken nothing for N s"),
    // so that the end of a run cannot hang on a reader that stopped reading
    // without closing. On Windows a write already waiting is not interrupted.
    void GiveUpWhenStalledFor(std::chrono::milliseconds limit);
    // The size of a regular file; none for what cannot be cut back (a pipe, a terminal).
    std::optional<uint64_t> RegularFileSize() const;
    // The POSIX descriptor, for a process of our own to write it (-1 on Windows).
    int Descriptor() const;
    // Cuts a regular file back to `size`. False with `reason`.
    bool Truncate(uint64_t size, std::string& reason);
    // Closes the file; false with `reason` when the close failed. Idempotent.
    bool Close(std::string& reason);

    struct State;  // each system's own

private:
    explicit OutputFile(State* state) : state_(state) {}
    State* state_;
};

// Creates or truncates `path` with `content`, readable by its owner only.
// False with `error` = "<path>: <reason>".
bool WriteNewFile(const std::string& path, const std::string& content, std::string& error);

}  // namespace status_host
