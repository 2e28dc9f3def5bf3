// Routes the plug-in's data deliveries into the shared sample recorder while
// the object exists; the value of each delivery is copied with the size that
// the test declared for its channel id.
#pragma once

#include <test_support/sample_log.h>

#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace plugin_test_support {

using Delivery = test_support::Sample;

class DeliveryLog {
public:
    explicit DeliveryLog(std::initializer_list<std::pair<const DWORD, size_t>> valueSizes);
    ~DeliveryLog();
    DeliveryLog(const DeliveryLog&) = delete;
    DeliveryLog& operator=(const DeliveryLog&) = delete;

    std::vector<Delivery> All();
    std::vector<Delivery> Of(DWORD channelId);
    // Forgets what was delivered so far; the declared sizes stay.
    void Clear();

private:
    std::map<DWORD, size_t> sizes_;
};

// The value of a one-byte or four-byte delivery (a failure when it has another size).
BYTE ByteOf(const Delivery& delivery);
DWORD DwordOf(const Delivery& delivery);

}  // namespace plugin_test_support
