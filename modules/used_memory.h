// The used-memory channel: physical memory in use, in MB.
#pragma once

#include <modules/status_channel_general.h>

// Total minus available physical memory, in MB; 0 when the figures cannot be
// read or available exceeds total.
DWORD UsedMemoryMegabytes();

class CUsedMemory : public CStatusChannelGeneral {
public:
    HRESULT Prepare() override;
    // Delivers one unsigned 32-bit count of MB.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;
};
