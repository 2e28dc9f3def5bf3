// Datagrams of the kernel's process connector, as a hostile or truncated
// netlink message would arrive: parsed without reading past the end.
#include "wmi/netlink_proc_connector.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so that AddressSanitizer sees any read past it.
    const std::unique_ptr<uint8_t[]> datagram(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(datagram.get(), data, size);
    std::vector<platform::wmi::ConnectorEvent> events;
    platform::wmi::ParseConnectorDatagram(datagram.get(), size, events);
    return 0;
}
