// The per-process channels that the process module makes: CPU load, memory
// and thread count of the module's listed processes.
#pragma once

#include <modules/status_channel.h>

#include <vector>

// The process CPU-load channel: percent of all processors' time that the
// module's listed processes used over the measuring window.
class CStatusProcessCpuLoad : public CStatusChannelProcess {
public:
    HRESULT Prepare() override;
    // Delivers one byte, 0 to 100, or 255 when the module lists no process;
    // moves the module's CPU-time baseline.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;
};

// Working-set bytes of every handle, summed in 64 bits (a 32-bit sum would
// wrap at 4 GiB); a handle whose counters cannot be read adds nothing, and
// its last error goes to `readError` when given.
ULONGLONG SumWorkingSetBytes(const std::vector<HANDLE>& handles, DWORD* readError = nullptr);

// The process memory channel: the working sets of the module's listed
// processes, summed, in MB.
class CStatusProcessMemory : public CStatusChannelProcess {
public:
    HRESULT Prepare() override;
    // Delivers one unsigned 32-bit count of MB; 0 when no process is listed.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;
};

// The process thread-count channel: the threads of the module's listed
// processes, summed.
class CStatusProcessThreadCount : public CStatusChannelProcess {
public:
    HRESULT Prepare() override;
    // Delivers one unsigned 32-bit count; 0 when no process is listed.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;
};
