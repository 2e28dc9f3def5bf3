#include "os/host_os.h"

#include <rix/result_codes.h>
#include <rix/unique_fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace rix::os {

FileBytes ReadFileBytes(const std::string& path, uint64_t maxBytes) {
    if (path.empty()) {
        return FailedRead(RIX_E_FILE_NOT_FOUND, "no file name given");
    }
    // O_NONBLOCK so that a FIFO given by mistake is refused below instead of blocking here.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            return FailedRead(RIX_E_FILE_NOT_FOUND, "file not found");
        }
        return FailedRead(RIX_E_FILE_UNREADABLE, std::string("cannot open the file: ") + std::strerror(err));
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return FailedRead(RIX_E_FILE_UNREADABLE,
                          std::string("cannot examine the file: ") + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return FailedRead(RIX_E_FILE_UNREADABLE, "is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        return FailedRead(RIX_E_FILE_UNREADABLE, "is not a regular file");
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        return FailedRead(RIX_E_FILE_UNREADABLE, TooLargeText(static_cast<uint64_t>(info.st_size), maxBytes));
    }
    FileBytes out;
    out.bytes.reserve(static_cast<size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FailedRead(RIX_E_FILE_UNREADABLE,
                              std::string("cannot read the file: ") + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        // A file that grows while it is read is held to the same limit.
        if (out.bytes.size() + static_cast<size_t>(got) > maxBytes) {
            return FailedRead(RIX_E_FILE_UNREADABLE,
                              TooLargeText(out.bytes.size() + static_cast<size_t>(got), maxBytes));
        }
        out.bytes.insert(out.bytes.end(), chunk, chunk + got);
    }
    return out;
}

}  // namespace rix::os
