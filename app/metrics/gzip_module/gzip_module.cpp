// status-host-gzip.so: gzip by zlib for the metrics server (gzip_module_api.h).
#include "metrics/gzip_module_api.h"

#include <zlib.h>

#include <limits>

namespace {

// A gzip header and trailer instead of zlib's: 15 window bits plus 16.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;  // zlib's default
// An exposition is about 15 kB and is compressed on the server's one thread:
// the fastest level, which already takes it to a tenth.
constexpr int kLevel = Z_BEST_SPEED;
// What a gzip header and trailer (18 bytes) take beyond zlib's (6).
constexpr size_t kGzipFraming = 18;

size_t Bound(size_t size) {
    return static_cast<size_t>(compressBound(static_cast<uLong>(size))) + kGzipFraming;
}

size_t Compress(const char* data, size_t size, char* out, size_t outSize) {
    if (size > std::numeric_limits<uInt>::max() || outSize > std::numeric_limits<uInt>::max()) {
        return 0;
    }
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return 0;
    }
    // zlib's input is not const, but deflate does not write to it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(outSize);
    const int result = deflate(&stream, Z_FINISH);
    const size_t written = static_cast<size_t>(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? written : 0;
}

constexpr StatusGzipModule kModule{kGzipModuleVersion, Bound, Compress};

}  // namespace

extern "C" __attribute__((visibility("default"))) const StatusGzipModule* StatusGzipModuleEntry() {
    return &kModule;
}
