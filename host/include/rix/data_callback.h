#pragma once

#include <platform/windows_api.h>

#if defined(_WIN32)
#define RIX_CDECL __cdecl
#else
#define RIX_CDECL
#endif

// The host's receiver of samples: channel id, sample count (1), time stamp,
// reserved (0), value. The value's type is fixed per channel kind.
typedef LONG(RIX_CDECL* DataCallback)(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp,
                                      DWORD reserved, const void* value);
