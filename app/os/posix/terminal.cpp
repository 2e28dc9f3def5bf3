#include "os/tool_os.h"

#include <rix/unique_fd.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace status_host::os {

// Standard error is unbuffered on POSIX already, and terminals take UTF-8.
StandardStreams::StandardStreams() = default;
StandardStreams::~StandardStreams() = default;

bool WriteText(std::FILE* out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

bool UseTerminal(std::FILE* out) {
    return ::isatty(::fileno(out)) == 1;
}

bool WriteWaiting(std::FILE* out, std::string_view text, const GiveUpFunction& giveUp) {
    if (std::fflush(out) != 0) {
        return false;
    }
    const int fd = ::fileno(out);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        return rix::WriteAll(fd, text);
    }
    // As OutputFile::Write: wait for room in steps, then write no more than
    // a pipe takes at once.
    auto progress = std::chrono::steady_clock::now();
    while (!text.empty()) {
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, 100);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            if (giveUp(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - progress))) {
                errno = ECANCELED;
                return false;
            }
            continue;
        }
        const ssize_t written = ::write(fd, text.data(), std::min<size_t>(text.size(), PIPE_BUF));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
        progress = std::chrono::steady_clock::now();
    }
    return true;
}

TerminalSize TerminalSizeOf(std::FILE* out) {
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0) {
        return {size.ws_col, size.ws_row};
    }
    return {};
}

struct KeyReader::SavedMode {
    termios mode;
};

KeyReader::KeyReader(std::FILE* out) {
    termios mode{};
    if (!::isatty(STDIN_FILENO) || !::isatty(::fileno(out)) || ::tcgetattr(STDIN_FILENO, &mode) != 0) {
        return;
    }
    saved_ = new SavedMode{mode};
    // Keys one by one, unechoed; Ctrl-C still raises SIGINT (ISIG stays).
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

KeyReader::~KeyReader() {
    if (saved_ != nullptr) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
        delete saved_;
    }
}

int KeyReader::Wait(std::chrono::milliseconds timeout) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (!active_ || ::poll(&input, 1, static_cast<int>(timeout.count())) <= 0 ||
        (input.revents & POLLIN) == 0) {
        return 0;
    }
    unsigned char key = 0;
    return ::read(STDIN_FILENO, &key, 1) == 1 ? key : 0;
}

}  // namespace status_host::os
