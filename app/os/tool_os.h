// What status-host needs from the operating system beyond the host library,
// with one implementation per system (os/posix/, os/windows/) chosen by
// CMake. Paths and texts are UTF-8 here; the Windows implementation converts
// them to UTF-16 for the wide calls at the edge.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace status_host::os {

// The plug-in's file name, looked for beside status-host.
#if defined(_WIN32)
inline constexpr const char* kPluginFileName = "Status.Acquisition.dll";
#else
inline constexpr const char* kPluginFileName = "Status.Acquisition.so";
#endif
// The web security module (TLS, bcrypt) beside status-host; null where none
// is built (Debian has no OpenSSL or libxcrypt for mingw).
#if defined(_WIN32)
inline constexpr const char* kWebModuleFileName = nullptr;
#else
inline constexpr const char* kWebModuleFileName = "status-host-web.so";
#endif
// The compression module (zlib's gzip) for --serve, in the same folder; null
// where none is built (the Windows build has none).
#if defined(_WIN32)
inline constexpr const char* kGzipModuleFileName = nullptr;
#else
inline constexpr const char* kGzipModuleFileName = "status-host-gzip.so";
#endif

// The command line as UTF-8 (on Windows read again through the wide call,
// since argv holds the ANSI code page's version).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// status-host's own process, as every exporter serves it (process_*); a
// figure that cannot be read is nullopt.
struct OwnProcessFigures {
    std::optional<double> cpuSeconds;         // user and system time
    std::optional<uint64_t> residentBytes;    // resident memory (working set)
    std::optional<uint64_t> openDescriptors;  // open file descriptors (handles on Windows)
    std::optional<uint64_t> maxDescriptors;   // their soft limit; none on Windows
    std::optional<double> startTimeSeconds;   // Unix time
};
OwnProcessFigures ReadOwnProcessFigures();

// The running executable's path; "" when it cannot be read.
std::string ExecutablePath();

// True when `out` is a terminal that shows the live view's escape sequences
// (on Windows this turns the console's virtual-terminal mode on, until
// StandardStreams sets the mode back).
bool UseTerminal(std::FILE* out);

// Held for the whole run: standard error goes out line by line wherever it is
// redirected (a reader of a pipe sees each warning, and the metrics address,
// as it is written), and on Windows a console shows the UTF-8 text that
// status-host writes. A console is left as it was found: its code page, and
// the modes of standard output and error (UseTerminal turns on escape
// sequences) are set back at the end.
class StandardStreams {
public:
    StandardStreams();
    ~StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

private:
    // A console's handle and its mode at the start (Windows).
    struct ConsoleMode {
        void* console = nullptr;  // null: not a console
        unsigned long mode = 0;
    };
    unsigned previousCodePage_ = 0;  // 0: the code page was not changed
    ConsoleMode modes_[2] = {};      // standard output, standard error
};

// Columns and rows of the terminal that `out` writes to, 0 when unknown.
struct TerminalSize {
    size_t columns = 0;
    size_t rows = 0;
};
TerminalSize TerminalSizeOf(std::FILE* out);

// The keys typed on standard input while it is a terminal (and `out` one
// too): for its lifetime the terminal neither echoes nor waits for a line end,
// and its mode is restored at the end. On Windows no key is read (Active is false).
class KeyReader {
public:
    explicit KeyReader(std::FILE* out);
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;
    bool Active() const { return active_; }
    // Waits up to `timeout` for a key; the key's byte, or 0 when none came.
    int Wait(std::chrono::milliseconds timeout);

private:
    bool active_ = false;
    struct SavedMode;
    SavedMode* saved_ = nullptr;
};

// Writes `text` (UTF-8) to `out` whole. On Windows a console gets it as
// UTF-16 (WriteConsoleW), after what `out` holds is flushed: the C runtime
// would pass a console its bytes through its own code page, one at a time for
// an unbuffered stream, and a console decodes each write on its own, so names
// outside ASCII came out garbled whatever the console's code page. False when
// not all of it was written.
bool WriteText(std::FILE* out, std::string_view text);

// Asked while a write waits for room (a pipe whose reader does not read),
// with how long nothing has gone out: true gives the write up.
using GiveUpFunction = std::function<bool(std::chrono::milliseconds stalled)>;
// Writes `text` to `out` and flushes it. On POSIX a pipe or terminal is
// waited on in steps that ask `giveUp`, so that a reader that takes nothing
// cannot hold off a stop signal, which the waiting main thread takes; on
// Windows the write is not interrupted. False with errno set: ECANCELED
// when given up.
bool WriteWaiting(std::FILE* out, std::string_view text, const GiveUpFunction& giveUp);

// Creates a new folder under the system's temporary folder that only this
// user can enter; its name carries this process's id. On POSIX the folders
// that killed runs of this user left behind are removed first. Its path, or
// "" with `error` set.
std::string CreatePrivateFolder(std::string& error);

// Names the calling thread for the system's tools (top -H, /proc); at most
// 15 characters. Nothing where threads have no such names.
void NameThisThread(const char* name);

// The plug-in library, loaded by path. Null with `error` set (naming the
// path and the system's reason).
void* LoadPluginLibrary(const std::string& path, std::string& error);
// An exported function by its plain name; null when there is none.
void* FindPluginExport(void* library, const char* name);
// False with `reason` when the system cannot unload it.
bool FreePluginLibrary(void* library, std::string& reason);

}  // namespace status_host::os
