// The plain reads that the benchmarks' floors are made of: what any reader of
// a procfs file does at the least.
#pragma once

#include <charconv>
#include <cstddef>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

// open, read to the end (or until the buffer is full), close.
inline size_t ReadFile(const char* path, char* buffer, size_t capacity) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t used = 0;
    for (ssize_t n; used < capacity && (n = ::read(fd, buffer + used, capacity - used)) > 0;) {
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    return used;
}

// The next decimal number at or after `p`; `p` moves past it.
inline unsigned long long NextNumber(const char*& p, const char* end) {
    while (p < end && (*p < '0' || *p > '9')) {
        ++p;
    }
    unsigned long long value = 0;
    p = std::from_chars(p, end, value).ptr;
    return value;
}

}  // namespace bench
