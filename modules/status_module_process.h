// The module of the per-process channels: watches every process whose
// executable base name equals `processName`.
#pragma once

#include <context/cpu_time_snapshot.h>
#include <context/process_watch_entry.h>
#include <context/shared_process_scan.h>
#include <context/status_context.h>
#include <modules/status_module.h>
#include <modules/unreadable_value.h>
#include <platform/process_threads.h>
#include <platform/unique_handle.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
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

// What the process watch asked of a module since its last Refresh: the ids
// of processes of its name that started or ended, or a full scan.
class ProcessWatchIntake {
public:
    // Where the watch entry records the requests, under the context's watchMutex.
    ProcessWatchRequests* Requests() { return &requests_; }

    struct Taken {
        bool fullScan = false;
        ULONGLONG scanAfter = 0;        // a scan must have begun after this mark
        const std::vector<DWORD>* ids;  // without a full scan: sorted, each once
        // Processes of those ids opened when their event came.
        const std::vector<platform::unique_handle>* openedAtEvent;
    };
    // Takes the requests and clears `flag` under `mutex`: an event that comes
    // meanwhile sets the flag again and is handled at the next Refresh. A flag
    // set without an id asks for a full scan after the scan's present mark.
    Taken Take(std::mutex& mutex, std::atomic<bool>& flag, const SharedProcessScan& scan);
    // Drops the ids and handles taken (their storage is kept for the next Take).
    void Handled() {
        taken_.clear();
        opened_.clear();
    }
    // Asks for a full scan after `mark` at the next Refresh.
    void RequestFullScan(std::mutex& mutex, std::atomic<bool>& flag, ULONGLONG mark);

    // A process of the name that an event reported could not be opened: the
    // next check for unreadable processes is due.
    void SuspectUnreadable() { unreadableSuspected_ = true; }
    bool UnreadableSuspected() const { return unreadableSuspected_; }
    // Whether it was due, and no longer.
    bool TakeUnreadableSuspicion() { return std::exchange(unreadableSuspected_, false); }

private:
    ProcessWatchRequests requests_;  // guarded by the context's watchMutex
    // The ids of the last Take; the two buffers trade places, so that taking
    // requests allocates nothing.
    std::vector<DWORD> taken_;
    std::vector<platform::unique_handle> opened_;
    bool unreadableSuspected_ = false;
};

// What each listed process read on a tick, in list order: read once (one stat
// read each on Linux) and shared by the CPU-load, memory and thread-count
// channels and the next window's baseline.
class TickReadings {
public:
    // Whether the readings take the memory too (the module has an active
    // memory channel).
    void SetReadsMemory(bool readsMemory) { readsMemory_ = readsMemory; }
    bool ReadsMemory() const { return readsMemory_; }
    // Whether the readings of a sample take the thread counts too (the module
    // has an active thread-count channel); until Prepare says, they do.
    void SetReadsThreads(bool readsThreads) { readsThreads_ = readsThreads; }
    // A new tick or a new list: everything is read again when asked for.
    void Drop() { valid_ = false; }
    // The listed process at `index` left the list; the others keep their readings.
    void DropProcess(size_t index);
    // The readings of `handles` for the CPU-time update `update`. Readings of
    // an earlier update are read anew, so are those of a list that lost
    // entries without them; a process listed since the readings were taken
    // (at the end of the list) is read alone. `timesOnly` leaves out the
    // memory and thread counts of processes not yet read (a reading for the
    // times alone). Thread counts come from `tick`, the system's table of
    // the tick.
    const std::vector<PLATFORM_PROCESS_COUNTERS>& Of(const std::vector<HANDLE>& handles, ULONGLONG update,
                                                     platform::TickThreadCounts* tick,
                                                     bool timesOnly = false);
    // The last error of a reading of this tick that failed (not of a process
    // that ended: its times stay readable), 0 when every reading succeeded.
    DWORD ReadError() const { return readError_; }

private:
    std::vector<PLATFORM_PROCESS_COUNTERS> readings_;
    bool valid_ = false;
    ULONGLONG update_ = 0;  // the CPU-time update of the tick that took them
    bool readsMemory_ = false;
    bool readsThreads_ = true;
    DWORD readError_ = 0;
};

// Where each listed process's count of the CPU-load window starts, in list
// order. A process listed the whole window counts from the window's start;
// one listed during it counts from its own start when no window has counted
// it yet, else from the moment it was listed.
//
// A process that started after the previous window began and that the
// module never listed has not been counted by any window: its start event
// came after the last Refresh (the event needs a few milliseconds, and a
// start time is cut down to a 10 ms clock tick), or it started since. Such a
// process counts from its own start. One that started earlier either was
// listed (and keeps its count) or ran another program into the watched name,
// whose time before the exec is not the watched program's.
class ProcessCpuWindow {
public:
    // An empty list whose processes, listed from now on, started before `start`
    // counts from their listing.
    void Restart(ULONGLONG start);
    // A new window beginning at `start` (a FILETIME count), from the listed
    // processes' `readings`; a process that counts from its start keeps
    // that start.
    void Begin(const std::vector<PLATFORM_PROCESS_COUNTERS>& readings, ULONGLONG start);
    // A process appended to the list. `contiguous`: windows follow each other
    // without gaps (the module samples on every base tick), so one that started
    // after the previous window's start and was not listed before has not
    // been counted in any window.
    void Listed(HANDLE process, bool contiguous);
    // The list is about to be rebuilt from a full scan: a process that was
    // listed and is listed again keeps its count (Listed finds it by id and
    // start time), until RelistingDone.
    void HoldForRelisting();
    void RelistingDone() { held_.clear(); }
    // A sample counted the window up to `readings`: every count starts again there.
    void Counted(const std::vector<PLATFORM_PROCESS_COUNTERS>& readings);
    void Dropped(size_t index);
    // A process of the name that ended unlisted (opened when its event came):
    // with contiguous windows, one that no window has counted (see above)
    // counts the times it ended with in the next sample.
    void EndedUnlisted(HANDLE process, bool contiguous);
    // Whether such a process's time waits to be counted.
    bool Carries() const { return carried_ != 0; }
    // The list was emptied; what ended unlisted still counts.
    void Clear() { baselines_.clear(); }
    // The growth of the listed processes since their counts' starts, each
    // held to 0 or more on its own, and the times of those that ended unlisted.
    ULONGLONG Growth(const std::vector<PLATFORM_PROCESS_COUNTERS>& readings) const;
    // The counts' starts summed.
    ProcessTimes Sum() const;

private:
    struct Baseline {
        ProcessTimes times;
        bool known = false;      // a process whose times could not be read counts nothing
        bool fromStart = false;  // counts from its start (times 0) until a sample has counted it
        DWORD processId = 0;     // with its start time, which process it is
        ULONGLONG creation = 0;  // FILETIME count, 0 when its times could not be read
    };
    // Whether a process that started at `creation` and was not listed yet
    // has been counted by no window.
    bool Uncounted(ULONGLONG creation) const { return creation >= uncountedSince_; }
    std::vector<Baseline> baselines_;
    std::vector<Baseline> held_;  // the list before a full scan rebuilds it
    ULONGLONG start_ = 0;         // FILETIME count
    // The previous window's start (the run's start at first): an unlisted
    // process that started since has not been counted.
    ULONGLONG uncountedSince_ = 0;
    ULONGLONG carried_ = 0;  // 100-ns units of processes that ended unlisted
};

// The CPU load of the sample under way: the first CPU-load channel of a
// sample measures it, every further one of the same sample gets that value
// (not the empty window that is left).
class SampleLoad {
public:
    void NewSample() { taken_ = false; }
    template <typename Measure>
    BYTE Take(Measure measure) {
        if (!taken_) {
            load_ = measure();
            taken_ = true;
        }
        return load_;
    }

private:
    bool taken_ = false;
    BYTE load_ = 0;
};

class CStatusModuleProcess : public IStatusModule {
public:
    // `cpuTimes` and `threadCounts` are the owning system's: its CPU-time
    // snapshot and the thread counts that its process modules share on a tick.
    CStatusModuleProcess(const CpuTimeSnapshot* cpuTimes, platform::TickThreadCounts* threadCounts);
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
    // The module's load for the sample under way (see SampleLoad).
    BYTE CpuLoadOfSample();
    // The CPU time (100-ns units) that the last GetProcessCpuLoad counted:
    // the load before its division by the system's time.
    ULONGLONG CountedInLastSample() const { return countedInLastSample; }
    // Warns, once a run for each active channel, when processes of the
    // watched name run that cannot be opened (another user's, without
    // rights): the channels would show them as not running. The snapshot
    // that names them is shared by the modules whose scan began after `after`.
    void WarnOfUnreadableProcesses(ULONGLONG after);
    DWORD GetProcessThreadCount();  // summed in 32 bits
    // Closes every listed handle and empties the list.
    void CloseProcessHandles();
    // Kernel and user time of the listed processes on this tick, summed; a
    // process whose times cannot be read adds nothing.
    ProcessTimes SumTickTimes();
    // Working-set bytes of the listed processes on this tick, summed in 64
    // bits; `readError` gets the error of a process whose memory could not
    // be read (it adds nothing). Read with the tick's other figures when the
    // module has an active memory channel.
    ULONGLONG SumTickWorkingSets(DWORD* readError);
    // Whether the module reads memory (has an active memory channel).
    bool ReadsMemory() const { return readings.ReadsMemory(); }
    // The last error of a reading of this tick that failed, 0 when none did.
    DWORD TickReadError() const { return readings.ReadError(); }
    // Warnings of values that could not be read, once a run for each channel.
    UnreadableValueWarnings& Unreadable() { return unreadable; }

    DWORD decimation = 1;
    DWORD countdown = 0;
    std::vector<HANDLE> processHandles;
    ULONGLONG kernelTimeSum = 0;
    ULONGLONG kernelTimeBaseline = 0;
    ULONGLONG userTimeSum = 0;
    ULONGLONG userTimeBaseline = 0;
    CStatusContext* context;
    const CpuTimeSnapshot* cpuTimes;
    platform::TickThreadCounts* threadCounts;
    WCHAR processName[256] = {};
    std::atomic<bool> rescanRequested{false};

private:
    // This tick's readings of the listed processes.
    const std::vector<PLATFORM_PROCESS_COUNTERS>& TickReadingsOf(bool timesOnly = false);
    // Appends `process` (now owned by the list) and starts its count.
    void ListProcess(platform::unique_handle process);
    // Counts the processes of `opened` that ended without being listed.
    void CountEndedUnlisted(const std::vector<platform::unique_handle>& opened);
    // Closes and removes the listed process at `index`.
    void UnlistProcess(size_t index);
    // The counts' starts summed into the baseline fields.
    void PublishBaseline();

    // Windows follow each other without gaps (decimation 1, a period of at
    // most one second): a process that started inside one and was listed
    // after its sample counts from its start in the next.
    bool contiguousWindows = true;
    ULONGLONG countedInLastSample = 0;
    ProcessWatchIntake intake;
    TickReadings readings;
    ProcessCpuWindow window;
    SampleLoad sampleLoad;
    UnreadableValueWarnings unreadable;
};
