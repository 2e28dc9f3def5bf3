// The process thread-count channel: the threads of the module's listed
// processes, summed.
#pragma once

#include <modules/status_channel_process.h>

class CStatusProcessThreadCount : public CStatusChannelProcess {
public:
    HRESULT Prepare() override;
    // Delivers one unsigned 32-bit count; 0 when no process is listed.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;
};
