// The one process-wide record shared by all systems, modules and the process
// event sink: the WMI connection, the process-event subscription and the watch
// list of process names.
#pragma once

#include <context/cpu_time_snapshot.h>
#include <context/process_watch_entry.h>
#include <context/shared_process_scan.h>
#include <platform/windows_api.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class StatusProcessEvent;
class CStatusContext;

// Destroys a record; the destructor is private so that only the shared
// instance's owner and CreateUnshared's callers can end one.
struct StatusContextDeleter {
    void operator()(CStatusContext* context) const;
};

class CStatusContext {
public:
    // The one record; the first call constructs it (exactly once, also under
    // concurrent first calls) and registers its destruction at unload.
    static CStatusContext* GetInstance();

    // A record of its own, apart from the shared one, constructed on the
    // calling thread with the same COM and WMI set-up. Lets tests observe the
    // construction's fallbacks; the library itself uses GetInstance only.
    static std::unique_ptr<CStatusContext, StatusContextDeleter> CreateUnshared();

    CStatusContext(const CStatusContext&) = delete;
    CStatusContext& operator=(const CStatusContext&) = delete;

    // Moves the latest times of `snapshot` into its previous ones and reads
    // new ones with GetSystemTimes. Takes no lock and allocates nothing.
    void UpdateCpuTimes(CpuTimeSnapshot& snapshot);

    // Takes ownership of `entry` and appends it under watchMutex. Returns 0.
    HRESULT AddWatch(ProcessWatchEntry* entry);
    // Deletes every entry under watchMutex. Returns 0.
    HRESULT ClearWatchList();
    // Deletes every entry that points at `rescanFlag` (a module going away).
    void RemoveWatches(const std::atomic<bool>* rescanFlag);
    // Sets the rescan flag of every entry whose name equals `name` exactly,
    // and records for it the id of the process that started or ended; an id
    // of 0 (none known) asks for a full scan.
    void NotifyProcessEvent(const WCHAR* name, DWORD processId = 0);
    // Asks every listed module for a full scan (a process may have started
    // between its scan and the start of the subscription).
    void RequestFullScans();
    // The number of listed entries.
    std::size_t WatchCount();

    // Subscribes to process creation and deletion events; 0 or E_FAIL. While a
    // subscription exists, a further call shares it (and counts one more user)
    // instead of making a second one.
    HRESULT StartProcessWatch();
    // Drops one user of the subscription; the last one cancels it and returns
    // the cancellation's result. E_FAIL when there is no subscription.
    HRESULT StopProcessWatch();

    // Cancels a subscription that is still active and releases every WMI
    // object, the connection included (ExitDriver). A later StartProcessWatch
    // connects again. The destructor leaves this to ExitDriver where no COM
    // call may run at unload (Windows: under the loader lock).
    void ReleaseWmi();
    // ReleaseWmi on the shared record, when it exists; none is created for it.
    static void ReleaseSharedWmi();
    // DllMain's DLL_PROCESS_DETACH with a non-null reserved pointer: the
    // process is ending and its other threads are gone, so the destructor
    // frees nothing (a lock they held would never be released).
    static void NoteProcessTermination();
    static bool ProcessIsTerminating();

    // Held by a process module while it clears its own rescan flag and takes
    // its requests.
    std::mutex watchMutex;

    // The process-table scan that the process modules share.
    SharedProcessScan processScan;

    IWbemLocator* wbemLocator = nullptr;
    IWbemServices* wbemServices = nullptr;
    IUnsecuredApartment* unsecuredApartment = nullptr;
    StatusProcessEvent* eventSink = nullptr;
    IUnknown* stubObject = nullptr;
    IWbemObjectSink* stubSink = nullptr;

private:
    CStatusContext();
    ~CStatusContext();
    friend struct StatusContextDeleter;

    void ConnectToWmi();
    void ReleaseSubscription();

    std::vector<ProcessWatchEntry*> watchList;  // guarded by watchMutex
    unsigned watchUsers = 0;                    // starts that share the one subscription
};
