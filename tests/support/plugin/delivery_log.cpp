#include <plugin_test_support/delivery_log.h>

#include <modules/data_delivery.h>

#include <gtest/gtest.h>

namespace plugin_test_support {

DeliveryLog::DeliveryLog(std::initializer_list<std::pair<const DWORD, size_t>> valueSizes)
    : sizes_(valueSizes) {
    test_support::SampleLog::Instance().Reset(sizes_);
    SetDataCallback(&test_support::SampleLog::Callback);
}

DeliveryLog::~DeliveryLog() {
    SetDataCallback(nullptr);
    test_support::SampleLog::Instance().Reset();
}

std::vector<Delivery> DeliveryLog::All() {
    return test_support::SampleLog::Instance().Samples();
}

std::vector<Delivery> DeliveryLog::Of(DWORD channelId) {
    return test_support::SampleLog::Instance().Of(channelId);
}

void DeliveryLog::Clear() {
    test_support::SampleLog::Instance().Reset(sizes_);
}

BYTE ByteOf(const Delivery& delivery) {
    EXPECT_EQ(delivery.value.size(), 1u) << "channel " << delivery.channelId;
    return delivery.value.empty() ? 0 : delivery.value[0];
}

DWORD DwordOf(const Delivery& delivery) {
    return test_support::AsDword(delivery);
}

}  // namespace plugin_test_support
