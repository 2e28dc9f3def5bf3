// The system-wide channels that the general module makes: CPU load, used
// memory and free disk space, with the measurements they deliver and the
// volume that the free-disk channel measures when no diskPath is configured.
#pragma once

#include <context/cpu_time_snapshot.h>
#include <modules/status_channel.h>
#include <modules/unreadable_value.h>

// 100 x busy / total over the snapshot's interval, truncated. An interval
// without CPU time gives 0, and so does one whose idle time exceeds its total
// (a counter that went backwards), so the result is always 0 to 100.
BYTE CpuLoadPercent(const CpuTimeSnapshot& snapshot);

// The system CPU-load channel: percent of all processors' time that was not
// idle over the last interval of the owning system's CPU-time snapshot.
class CCpuLoad : public CStatusChannelGeneral {
public:
    HRESULT Prepare() override;
    // Delivers one byte. `module` must be the general module that made the
    // channel: its snapshot is the one the load is computed from. A 0 from
    // times that could not be read is warned of once a run.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;

    UnreadableValueWarnings unreadable;
};

// Total minus available physical memory, in MB (0 when available exceeds
// total); false with the last error set when the figures cannot be read.
bool ReadUsedMemoryMegabytes(DWORD& megabytes);

// The used-memory channel: physical memory in use, in MB.
class CUsedMemory : public CStatusChannelGeneral {
public:
    HRESULT Prepare() override;
    // Delivers one unsigned 32-bit count of MB; 0, with one warning a run,
    // when the figures cannot be read.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;

    UnreadableValueWarnings unreadable;
};

// Free bytes available to the caller on the volume of `path`, in MB; false
// with the last error set when the volume cannot be queried.
bool ReadFreeDiskMegabytes(LPCWSTR path, DWORD& megabytes);

// Writes into `destination` (room for `capacity` characters, at least 3) the
// part of `executablePath` (its first `length` characters) that names the
// volume holding it: the drive and its colon for a path that starts with a
// drive letter, otherwise the folder that holds the executable ("/" for a file
// at the root, the whole text when it has no folder part).
void DiskPathFromExecutable(LPCWSTR executablePath, DWORD length, LPWSTR destination, DWORD capacity);

// The same for this process's executable (the host's); "C:" when its path is
// unknown. This is where the free-disk channel measures without a diskPath.
void DefaultDiskPath(LPWSTR destination, DWORD capacity);

// The free-disk-space channel: bytes free for the caller on the volume that
// holds `diskPath`, in MB. The general module makes it under two type codes.
class CFreeDiskSpace : public CStatusChannelGeneral {
public:
    // Takes `diskPath` from the node parameter of that name, or from the
    // volume of the host's executable when it is missing or empty.
    HRESULT Prepare() override;
    // Delivers one unsigned 32-bit count of MB; 0, with one warning a run
    // that names the path and the reason, when the volume cannot be queried.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;

    WCHAR diskPath[256] = {};
    UnreadableValueWarnings unreadable;
};
