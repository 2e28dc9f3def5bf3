// The walk of a tool-help process snapshot, written once for every user: the
// snapshot is owned for the whole walk, so a visitor that throws leaves no
// handle open (as WIL's for_each_process walks over a unique_handle).
#pragma once

#include <platform/unique_handle.h>
#include <platform/windows_api.h>

namespace platform {

// Calls visit(entry) for each process of a new snapshot, in snapshot order;
// false when no snapshot can be taken (GetLastError tells why).
template <typename Visit>
bool for_each_process(Visit&& visit) {
    const unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        visit(static_cast<const PROCESSENTRY32W&>(entry));
    }
    return true;
}

}  // namespace platform
