#include "output_file.h"

#include "text_escape.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace status_host {

rix::UniqueFd OpenOutputFile(const std::string& path, StopSignals& stopSignals, std::string& error) {
    bool toldWaiting = false;
    for (;;) {
        rix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644));
        if (fd.Valid()) {
            const int flags = ::fcntl(fd.Get(), F_GETFL);
            if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
                error = path + ": " + std::strerror(errno);
                return {};
            }
            return fd;
        }
        // ENXIO for a FIFO: no process has it open for reading yet.
        struct stat info {};
        if (errno != ENXIO || ::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
            error = path + ": " + std::strerror(errno);
            return {};
        }
        if (!toldWaiting) {
            fmt::print(stderr, "status-host: waiting for a reader of the FIFO {} (Ctrl-C to stop)\n",
                       TerminalText(path));
            toldWaiting = true;
        }
        if (const int signal = stopSignals.Wait(std::chrono::milliseconds(100)); signal != 0) {
            error = fmt::format("{}: stopped by {} while waiting for a reader", path,
                                signal == SIGINT ? "Ctrl-C" : "SIGTERM");
            return {};
        }
    }
}

}  // namespace status_host
