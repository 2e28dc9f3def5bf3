// The module of the per-process channels: watches every process whose
// executable base name equals `processName`.
#pragma once

#include <context/cpu_time_snapshot.h>
#include <context/status_context.h>
#include <modules/status_module.h>
#include <modules/unreadable_value.h>
#include <platform/process_threads.h>

#include <atomic>
#include <vector>

// The CPU times of a module's listed processes, summed.
struct ProcessTimes {
    ULONGLONG kernel = 0;  // 100-ns units
    ULONGLONG user = 0;    // 100-ns units
};

// How far `now` has grown past `baseline`. A part that went down (a handle
// that could not be read this time, a process that left the list) counts as
// no growth, never as a huge one.
ULONGLONG ProcessTimeGrowth(const ProcessTimes& now, const ProcessTimes& baseline);

// 100 x process time / system time, through single precision and truncated,
// held to 0..100 (the two intervals are measured a moment apart); 0 when the
// system time is 0.
BYTE ProcessCpuLoadPercent(ULONGLONG processTime, ULONGLONG systemTime);

class CStatusModuleProcess : public IStatusModule {
public:
    explicit CStatusModuleProcess(const CpuTimeSnapshot* cpuTimes);
    ~CStatusModuleProcess() override;

    CNode* CreateChildNode(WORD reserved, WORD typeCode) override;
    HRESULT ReadParameterList(RixXmlNode* element) override;
    HRESULT Prepare(DWORD periodMs) override;
    HRESULT Acquire(LONGLONG timeStamp) override;
    HRESULT Refresh(BOOL flag) override;

    // Rebuilds the handle list from the process table; false (list empty)
    // when the table cannot be read. The table is read anew; the second form
    // takes a shared scan that began after the mark `after`.
    bool FindProcesses();
    bool FindProcesses(ULONGLONG after);
    // Brings the list's entries for `processId` in line with what that
    // process is now: opens it if it is a running process of the name that
    // is not listed, drops a listed one that has ended or runs another
    // executable. False when the process could not be opened for another
    // reason, so that only a full scan can tell.
    bool UpdateListedProcess(DWORD processId);
    // Asks for a full scan at the next Refresh, as an event without an id would.
    void RequestFullScan();
    // Percent of all processors' time that the listed processes used since
    // the baseline, 0 to 100 (255 for an empty list); moves the baseline.
    BYTE GetProcessCpuLoad();
    // The module's load for the sample under way: the first CPU-load channel
    // of a sample takes it with GetProcessCpuLoad, every further one of the
    // same sample gets the same value (not the empty window that is left).
    BYTE CpuLoadOfSample();
    // Warns, once a run for each active channel, when processes of the
    // watched name run that cannot be opened (another user's, without
    // rights): the channels would show them as not running. The snapshot
    // that names them is shared by the modules whose scan began after `after`.
    void WarnOfUnreadableProcesses(ULONGLONG after);
    DWORD GetProcessThreadCount();  // summed in 32 bits
    // Closes every listed handle and empties the list.
    void CloseProcessHandles();
    // The CPU times and thread counts of the listed processes on this tick:
    // read once (one stat read each on Linux) and shared by the CPU-load and
    // thread-count channels and the next window's baseline; a process that
    // an event listed since is read on its own.
    // `timesOnly`: the memory of processes not yet read this tick is left
    // out, for a reading whose times alone are used before the tick's
    // readings are dropped (the next window's baseline).
    const std::vector<PLATFORM_PROCESS_COUNTERS>& TickReadings(bool timesOnly = false);
    // Kernel and user time of the listed processes on this tick, summed; a
    // process whose times cannot be read adds nothing.
    ProcessTimes SumTickTimes(bool timesOnly = false);
    // Working-set bytes of the listed processes on this tick, summed in 64
    // bits; `readError` gets the error of a process whose memory could not
    // be read (it adds nothing). Read with the tick's other figures when the
    // module has an active memory channel.
    ULONGLONG SumTickWorkingSets(DWORD* readError);

    DWORD decimation = 1;
    DWORD countdown = 0;
    std::vector<HANDLE> processHandles;
    ULONGLONG kernelTimeSum = 0;
    ULONGLONG kernelTimeBaseline = 0;
    ULONGLONG userTimeSum = 0;
    ULONGLONG userTimeBaseline = 0;
    CStatusContext* context;
    const CpuTimeSnapshot* cpuTimes;
    WCHAR processName[256] = {};
    std::atomic<bool> rescanRequested{false};
    // What the process watch reported since the last Refresh; guarded by the
    // context's watchMutex, like the flag's writes.
    ProcessWatchRequests watchRequests;
    // The ids that Refresh took from watchRequests; the two buffers trade
    // places, so that taking requests allocates nothing.
    std::vector<DWORD> takenProcessIds;
    // The load of the sample under way, once a CPU-load channel has taken it.
    bool cpuLoadTaken = false;
    BYTE cpuLoadOfSample = 0;
    UnreadableValueWarnings unreadable;
    // An event's process of the name could not be opened since the last check.
    bool unreadableSuspected = false;
    // This tick's readings of the first processHandles, in the same order,
    // while `readingsValid`: a sampling Acquire, a new list and the end of
    // Refresh drop them; an event that drops a listed process drops its
    // reading, one that adds a process leaves it to be read alone.
    std::vector<PLATFORM_PROCESS_COUNTERS> tickReadings;
    bool readingsValid = false;
    // The CPU-time update of the tick that took the readings.
    ULONGLONG readingsUpdate = 0;
    // Whether the tick's readings take the memory too: the module has an
    // active memory channel (set by Prepare).
    bool readsMemory = false;
    // The last error of a reading of this tick that failed (not of a process
    // that ended: its times stay readable), 0 when every reading succeeded.
    DWORD tickReadError = 0;
};
