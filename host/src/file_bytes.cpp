#include "file_bytes.h"

#include <rix/result_codes.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rix {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

FileBytes Failure(HRESULT result, std::string error) {
    FileBytes out;
    out.result = result;
    out.error = std::move(error);
    return out;
}

}  // namespace

FileBytes ReadFileBytes(const std::string& path) {
    if (path.empty()) {
        return Failure(RIX_E_FILE_NOT_FOUND, "no file name given");
    }
    // O_NONBLOCK so that a FIFO given by mistake is refused below instead of blocking here.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            return Failure(RIX_E_FILE_NOT_FOUND, "file not found");
        }
        return Failure(RIX_E_FILE_UNREADABLE, std::string("cannot open the file: ") + std::strerror(err));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return Failure(RIX_E_FILE_UNREADABLE,
                       std::string("cannot examine the file: ") + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return Failure(RIX_E_FILE_UNREADABLE, "is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure(RIX_E_FILE_UNREADABLE, "is not a regular file");
    }
    FileBytes out;
    out.bytes.reserve(static_cast<size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Failure(RIX_E_FILE_UNREADABLE,
                           std::string("cannot read the file: ") + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        out.bytes.insert(out.bytes.end(), chunk, chunk + got);
    }
    return out;
}

}  // namespace rix
