#include "os/tool_os.h"

#include <platform/text.h>
#include <platform/windows_api.h>

#include <io.h>

#include <algorithm>
#include <iterator>

namespace status_host::os {
namespace {

HANDLE ConsoleOf(std::FILE* out) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
}

bool IsConsole(std::FILE* out) {
    DWORD mode = 0;
    const HANDLE handle = ConsoleOf(out);
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Writes UTF-8 to a console as UTF-16, in pieces the console takes at once.
bool WriteConsoleText(HANDLE console, std::string_view text) {
    const platform::WideString wide = platform::WideFromUtf8(text);
    constexpr size_t kPiece = 8192;
    for (size_t done = 0; done < wide.size();) {
        size_t count = std::min(kPiece, wide.size() - done);
        // A surrogate pair stays in one piece.
        if (count < wide.size() - done && wide[done + count - 1] >= 0xD800 &&
            wide[done + count - 1] <= 0xDBFF) {
            --count;
        }
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(count), &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

bool WriteText(std::FILE* out, std::string_view text) {
    if (!IsConsole(out)) {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    }
    return std::fflush(out) == 0 && WriteConsoleText(ConsoleOf(out), text);
}

// The C runtime buffers standard error fully when it is not a console, so it
// is made unbuffered: each line is one write.
StandardStreams::StandardStreams() {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::FILE* const streams[] = {stdout, stderr};
    for (size_t i = 0; i < std::size(streams); ++i) {
        DWORD mode = 0;
        const HANDLE console = ConsoleOf(streams[i]);
        if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
            modes_[i] = {console, mode};
        }
    }
    if (modes_[0].console != nullptr || modes_[1].console != nullptr) {
        const UINT previous = GetConsoleOutputCP();
        if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            previousCodePage_ = previous;
        }
    }
}

StandardStreams::~StandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (const ConsoleMode& saved : modes_) {
        DWORD mode = 0;
        if (saved.console != nullptr && GetConsoleMode(saved.console, &mode) && mode != saved.mode) {
            SetConsoleMode(saved.console, saved.mode);
        }
    }
    if (previousCodePage_ != 0) {
        SetConsoleOutputCP(previousCodePage_);
    }
}

// The live view moves the cursor with ANSI sequences: the console must take
// them (Windows 10 and later; an older console gets plain lines).
bool UseTerminal(std::FILE* out) {
    const HANDLE console = ConsoleOf(out);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        return false;  // a file or a pipe
    }
    // StandardStreams sets the mode back at the end.
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// A console or pipe write is not interrupted here.
bool WriteWaiting(std::FILE* out, std::string_view text, const GiveUpFunction&) {
    return WriteText(out, text) && std::fflush(out) == 0;
}

TerminalSize TerminalSizeOf(std::FILE* out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(ConsoleOf(out), &info)) {
        return {};
    }
    return {static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1),
            static_cast<size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

struct KeyReader::SavedMode {};

// The console's keys are not read: Ctrl-C stops a run there.
KeyReader::KeyReader(std::FILE*) {}

KeyReader::~KeyReader() = default;

int KeyReader::Wait(std::chrono::milliseconds timeout) {
    Sleep(static_cast<DWORD>(timeout.count()));
    return 0;
}

}  // namespace status_host::os
