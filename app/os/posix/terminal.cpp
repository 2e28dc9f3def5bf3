#include "os/tool_os.h"

#include <rix/unique_fd.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace status_host::os {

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

size_t TerminalColumns(std::FILE* out) {
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0) {
        return size.ws_col;
    }
    return 0;
}

}  // namespace status_host::os
