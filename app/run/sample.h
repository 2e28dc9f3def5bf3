// One value delivered by the plug-in, as it travels from the data callback to
// the consumers (statistics, recording, chart).
#pragma once

#include <cstdint>

namespace status_host {

struct Sample {
    int64_t timeStamp = 0;  // 100-ns units since the Unix epoch
    uint32_t channelId = 0;
    uint32_t value = 0;       // widened from the channel's own type
    bool notRunning = false;  // process CPU load of an empty process list (255)
};

}  // namespace status_host
