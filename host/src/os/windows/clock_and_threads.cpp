#include "os/host_os.h"

namespace rix::os {

std::tm UtcCalendarTime(std::time_t time) {
    std::tm utc{};
    gmtime_s(&utc, &time);
    return utc;
}

// SetThreadDescription exists from Windows 10 version 1607 on: it is looked
// up at run time, and older systems keep their threads unnamed.
void NameCurrentThread(LPCWSTR name) {
    using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const auto setDescription = reinterpret_cast<SetThreadDescriptionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (setDescription != nullptr && name != nullptr) {
        setDescription(GetCurrentThread(), name);
    }
}

}  // namespace rix::os
