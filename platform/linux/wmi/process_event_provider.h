// Win32_Process creation and deletion events for the subscriptions of one WMI
// services object.
//
// Threads, started with the first subscription and stopped and joined when the
// last one is cancelled: a poller that scans procfs (at the shortest WITHIN
// interval asked for when it is alone; at start, after an overrun and every
// minute to resynchronise while the connector works); and, where allowed, a
// reader of the kernel's process connector that reports forks, execs and exits
// at once. Each calls Indicate on the subscribed sinks with the events it found.
#pragma once

#include "wmi/wql_query.h"

#include <platform/windows_api.h>

#include <memory>

namespace platform::wmi {

// Name of the environment variable that, set to 1, keeps the provider from
// using the process connector (polling only).
inline constexpr const char* kNoNetlinkVariable = "STATUS_WMI_NO_NETLINK";

class ProcessEventProvider {
public:
    ProcessEventProvider();
    ProcessEventProvider(const ProcessEventProvider&) = delete;
    ProcessEventProvider& operator=(const ProcessEventProvider&) = delete;
    // Cancels what is still subscribed (with status where asked for).
    ~ProcessEventProvider();

    // Registers `handler` (which gains a reference) for the events of `query`.
    HRESULT Subscribe(const EventQuery& query, IWbemObjectSink* handler, bool sendStatus);

    // Ends every subscription of `handler`. When it returns, no Indicate of
    // these subscriptions runs any more (except the caller's own, when it
    // cancels from inside Indicate). WBEM_E_NOT_FOUND for an unknown handler.
    HRESULT Cancel(IWbemObjectSink* handler);

private:
    class Engine;
    std::shared_ptr<Engine> engine_;
};

}  // namespace platform::wmi
