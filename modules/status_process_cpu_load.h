// The process CPU-load channel: percent of all processors' time that the
// module's listed processes used over the measuring window.
#pragma once

#include <modules/status_channel_process.h>

class CStatusProcessCpuLoad : public CStatusChannelProcess {
public:
    HRESULT Prepare() override;
    // Delivers one byte, 0 to 100, or 255 when the module lists no process;
    // moves the module's CPU-time baseline.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;
};
