// Windows answers GetDiskFreeSpaceExW itself; no query of ours waits.
#include <platform/volume_queries.h>

std::vector<platform::PendingVolumeQuery> platform::PendingVolumeQueries() {
    return {};
}
