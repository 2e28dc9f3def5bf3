// File-descriptor helpers of the host library for POSIX systems: the owner
// of one descriptor, and a write that does not stop short.
#pragma once

#if !defined(_WIN32)

#include <rix/export.h>

#include <string_view>
#include <utility>

#include <unistd.h>

namespace rix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    // Closes the current descriptor; the result of close() is returned (0 when none).
    int Reset(int fd = -1) {
        int result = 0;
        if (fd_ >= 0) {
            result = ::close(fd_);
        }
        fd_ = fd;
        return result;
    }

private:
    int fd_ = -1;
};

// Writes all of `content`, retrying after signals and short writes. False
// with errno set on failure.
RIX_API bool WriteAll(int fd, std::string_view content);

}  // namespace rix

#endif
