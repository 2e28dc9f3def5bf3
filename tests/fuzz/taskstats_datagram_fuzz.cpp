// Datagrams of the kernel's TASKSTATS family (exit records): parsed without
// reading past the end, whatever their attribute lengths say.
#include "netlink/task_exit_records.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the family id the datagram is read for.
    uint16_t family = 0;
    std::memcpy(&family, data, sizeof(family));
    size -= 2;
    const std::unique_ptr<uint8_t[]> datagram(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(datagram.get(), data + 2, size);
    std::vector<platform::TaskExitRecord> records;
    platform::ParseTaskstatsDatagram(datagram.get(), size, family, records);
    return 0;
}
