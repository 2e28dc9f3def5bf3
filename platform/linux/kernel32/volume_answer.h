// What the free-space helper (status-statvfs) answers for each request byte
// on its socket: one statvfs of its path.
#pragma once

#include <sys/statvfs.h>

namespace platform {

struct VolumeAnswer {
    int error = 0;  // errno of the failed statvfs, 0 on success
    struct statvfs volume {};
};

// The helper's program file, beside the platform library.
constexpr const char* kVolumeHelperName = "status-statvfs";

}  // namespace platform
