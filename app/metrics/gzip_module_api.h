// The interface of status-host's compression module (status-host-gzip.so):
// gzip for the metrics server's answers to scrapers that accept it. It is a
// separate library, loaded only by a run that serves metrics, so that other
// runs map no compression library. Plain C, like the web security module's.
#pragma once

#include <stddef.h>

extern "C" {

constexpr int kGzipModuleVersion = 1;

struct StatusGzipModule {
    int version;
    // The most bytes that compressing `size` bytes can take.
    size_t (*bound)(size_t size);
    // `data` as one gzip member into `out`, which has room for `outSize`
    // bytes (bound(size) is enough); the bytes written, 0 when it failed.
    size_t (*compress)(const char* data, size_t size, char* out, size_t outSize);
};

// The module's one export.
using StatusGzipModuleEntryFunction = const StatusGzipModule* (*)();
constexpr const char* kStatusGzipModuleEntry = "StatusGzipModuleEntry";

}  // extern "C"
