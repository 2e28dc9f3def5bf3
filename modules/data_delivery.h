// The host's data callback, registered by SetCallbacks and used by every
// channel to deliver its samples.
#pragma once

#include <platform/windows_api.h>
#include <rix/data_callback.h>

void SetDataCallback(DataCallback callback);
DataCallback GetDataCallback();

// Hands one sample to the host. With no callback registered the value is
// dropped: nothing is ever called through a null pointer.
void DeliverSample(DWORD channelId, const LONGLONG* timeStamp, const void* value);
