// Byte counts as the channels deliver them: whole MB of 2^20 bytes.
#pragma once

#include <platform/windows_api.h>

// The remainder is dropped and the count cut to 32 bits.
constexpr DWORD MegabytesFromBytes(ULONGLONG bytes) {
    return static_cast<DWORD>(bytes >> 20);
}
