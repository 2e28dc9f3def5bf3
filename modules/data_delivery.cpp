// The data callback slot: written by SetCallbacks on a host thread, read by
// every acquisition thread for every sample.
#include <modules/data_delivery.h>

#include <atomic>

namespace {

std::atomic<DataCallback> dataCallback{nullptr};

}  // namespace

void SetDataCallback(DataCallback callback) {
    dataCallback.store(callback, std::memory_order_release);
}

DataCallback GetDataCallback() {
    return dataCallback.load(std::memory_order_acquire);
}

void DeliverSample(DWORD channelId, const LONGLONG* timeStamp, const void* value) {
    const DataCallback callback = GetDataCallback();
    if (callback == nullptr) {
        return;  // acquisition before SetCallbacks: the value is dropped
    }
    callback(channelId, 1, timeStamp, 0, value);
}
