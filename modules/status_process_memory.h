// The process memory channel: the working sets of the module's listed
// processes, summed, in MB.
#pragma once

#include <modules/status_channel_process.h>

#include <vector>

// Working-set bytes of every handle, summed in 64 bits (a 32-bit sum would
// wrap at 4 GiB); a handle whose counters cannot be read adds nothing.
ULONGLONG SumWorkingSetBytes(const std::vector<HANDLE>& handles);

class CStatusProcessMemory : public CStatusChannelProcess {
public:
    HRESULT Prepare() override;
    // Delivers one unsigned 32-bit count of MB; 0 when no process is listed.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;
};
