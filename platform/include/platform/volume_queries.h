// The free-space queries (GetDiskFreeSpaceExW) still waiting for a file
// system that has stopped answering. On Linux each path's statvfs runs in a
// helper process of its own, which stays behind until its mount answers
// (this process may end meanwhile); a tool tells its user which ones wait
// when it ends. Windows answers the call itself: there the list is empty.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct PendingVolumeQuery {
    std::string path;
    int helperProcess = 0;  // process id of the helper that waits
    double seconds = 0;     // since it was asked
};

std::vector<PendingVolumeQuery> PendingVolumeQueries();

}  // namespace platform
