// What the Linux COM runtime can tell its tests: how many of its objects and
// BSTRs are alive (so a test can assert that nothing leaked), and whether the
// process may use the kernel's process connector for immediate process events.
#pragma once

namespace platform::diagnostics {

// COM objects made by the runtime (locators, services, class objects, stubs,
// unsecured apartments) that have not yet been released to 0.
long LiveComObjects();

// BSTRs allocated by SysAllocString* and not yet freed.
long LiveBstrs();

// True when a netlink process-connector socket can be opened and subscribed
// here (root or CAP_NET_ADMIN) and STATUS_WMI_NO_NETLINK does not forbid it.
bool ProcessConnectorUsable();

}  // namespace platform::diagnostics
