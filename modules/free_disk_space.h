// The free-disk-space channel: bytes free for the caller on the volume that
// holds `diskPath`, in MB. The general module makes it under two type codes.
#pragma once

#include <modules/status_channel_general.h>

// Free bytes available to the caller on the volume of `path`, in MB; 0 when
// the volume cannot be queried.
DWORD FreeDiskMegabytes(LPCWSTR path);

class CFreeDiskSpace : public CStatusChannelGeneral {
public:
    // Takes `diskPath` from the node parameter of that name, or from the
    // volume of the host's executable when it is missing or empty.
    HRESULT Prepare() override;
    // Delivers one unsigned 32-bit count of MB.
    HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) override;

    WCHAR diskPath[256] = {};
};
