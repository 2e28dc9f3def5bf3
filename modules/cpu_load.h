// The system CPU-load channel: percent of all processors' time that was not
// idle over the last interval of the owning system's CPU-time snapshot.
#pragma once

#include <context/cpu_time_snapshot.h>
#include <modules/status_channel_general.h>

// 100 x busy / total over the snapshot's interval, truncated. An interval
// without CPU time gives 0, and so does one whose idle time exceeds its total
// (a counter that went backwards), so the result is always 0 to 100.
BYTE CpuLoadPercent(const CpuTimeSnapshot& snapshot);

class CCpuLoad : public CStatusChannelGeneral {
public:
    HRESULT Prepare() override;
    // Delivers one byte. `module` must be the general module that made the
    // channel: its snapshot is the one the load is computed from.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;
};
