// What a library may still do while it is unloaded. On Windows the unload
// runs under the loader lock, and the WMI objects are proxies to another
// process: releasing one there can deadlock, so no COM call may run at
// unload. The Linux provider's COM objects live in the process itself.
#pragma once

namespace platform {

#if defined(_WIN32)
inline constexpr bool kComCallsAtUnload = false;
#else
inline constexpr bool kComCallsAtUnload = true;
#endif

}  // namespace platform
