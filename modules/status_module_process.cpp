#include <modules/status_module_process.h>

#include <context/cpu_time_snapshot.h>
#include <context/process_base_name.h>
#include <context/process_watch_entry.h>
#include <modules/period_rules.h>
#include <modules/process_channels.h>
#include <modules/text_parameter.h>
#include <modules/type_codes.h>
#include <platform/process_snapshot.h>
#include <platform/process_threads.h>
#include <platform/text.h>
#include <platform/unique_handle.h>
#include <rix/string_tool.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>

namespace {

// The name watched when none is configured: the host application itself.
constexpr const WCHAR* kDefaultProcessName = WSTR("quendra.exe");

constexpr DWORD kNameChars = 256;

// The sign of a module that found no process to measure.
constexpr BYTE kNoProcessLoad = 255;

// The longest base period whose ticks follow each other without a gap: a
// longer one measures over the second before each sample only.
constexpr DWORD kLongestContiguousPeriodMs = 1000;

constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Opens `processId` when its executable's base name equals `name`; empty
// otherwise.
platform::unique_handle OpenIfNamed(DWORD processId, LPCWSTR name) {
    platform::unique_handle process(OpenProcess(kProcessAccess, FALSE, processId));
    if (process && !ProcessHasBaseName(process.get(), name)) {
        process.reset();
    }
    return process;
}

// Whether the process of a listed handle still runs: an ended process (and,
// on Linux, one whose pid now names a newer process) has an exit time.
bool StillRuns(HANDLE process) {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    return GetProcessTimes(process, &creation, &exit, &kernel, &user) && CountFromFileTime(exit) == 0;
}

ULONGLONG GrowthOf(ULONGLONG now, ULONGLONG baseline) {
    return now > baseline ? now - baseline : 0;
}

ULONGLONG Now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return CountFromFileTime(now);
}

// Whether two start times read through different handles are one process's.
// A start time is a whole 10 ms clock tick on Linux, whose conversion to the
// wall clock moves a little from read to read (the two clocks are read one
// after the other, and the wall clock is slewed); a pid is not taken again
// within a tick.
bool SameStart(ULONGLONG first, ULONGLONG second) {
    constexpr ULONGLONG kSlack = 100000;  // 10 ms in FILETIME units
    return (first > second ? first - second : second - first) < kSlack;
}

ProcessTimes TimesOf(const PLATFORM_PROCESS_COUNTERS& reading) {
    return {CountFromFileTime(reading.kernelTime), CountFromFileTime(reading.userTime)};
}

}  // namespace

// The requests of the process watch.

ProcessWatchIntake::Taken ProcessWatchIntake::Take(std::mutex& mutex, std::atomic<bool>& flag,
                                                   const SharedProcessScan& scan) {
    Taken taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        flag.store(false);
        taken.fullScan = requests_.fullScan || requests_.processIds.empty();
        taken.scanAfter = requests_.fullScan ? requests_.fullScanAfter : scan.Mark();
        requests_.fullScan = false;
        taken_.swap(requests_.processIds);
        opened_.swap(requests_.openedAtEvent);
    }
    // A process that started and ended (or forked and exec'd) since the last
    // Refresh is looked at once.
    std::sort(taken_.begin(), taken_.end());
    taken_.erase(std::unique(taken_.begin(), taken_.end()), taken_.end());
    taken.ids = &taken_;
    taken.openedAtEvent = &opened_;
    return taken;
}

void ProcessWatchIntake::RequestFullScan(std::mutex& mutex, std::atomic<bool>& flag, ULONGLONG mark) {
    std::lock_guard<std::mutex> lock(mutex);
    requests_.fullScan = true;
    requests_.fullScanAfter = mark;
    requests_.processIds.clear();
    flag.store(true);
}

// The readings of a tick.

void TickReadings::DropProcess(size_t index) {
    if (index < readings_.size()) {
        readings_.erase(readings_.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

const std::vector<PLATFORM_PROCESS_COUNTERS>& TickReadings::Of(const std::vector<HANDLE>& handles,
                                                               ULONGLONG update,
                                                               platform::TickThreadCounts* tick,
                                                               bool timesOnly) {
    // Readings of an earlier tick would stretch the next window back to it.
    if (!valid_ || update_ != update || readings_.size() > handles.size()) {
        readings_.clear();
        readError_ = 0;
        valid_ = true;
        update_ = update;
    }
    // A reading for the times alone takes neither the memory nor a thread
    // count, so a tick that does not sample the thread count takes no
    // process snapshot for it.
    const bool withThreads = readsThreads_ && !timesOnly;
    const DWORD parts =
        (readsMemory_ && !timesOnly ? PLATFORM_READ_MEMORY : 0) | (withThreads ? PLATFORM_READ_THREADS : 0);
    for (size_t i = readings_.size(); i < handles.size(); ++i) {
        PLATFORM_PROCESS_COUNTERS& reading = readings_.emplace_back();
        PlatformReadProcessCounters(handles[i], parts, tick, &reading);
        if (!reading.timesRead || (withThreads && !reading.threadsRead)) {
            readError_ = GetLastError();
        }
    }
    return readings_;
}

// Where each process's count of the window starts.

void ProcessCpuWindow::Restart(ULONGLONG start) {
    baselines_.clear();
    held_.clear();
    start_ = start;
    uncountedSince_ = start;
    carried_ = 0;
}

void ProcessCpuWindow::Begin(const std::vector<PLATFORM_PROCESS_COUNTERS>& readings, ULONGLONG start) {
    for (size_t i = 0; i < baselines_.size() && i < readings.size(); ++i) {
        Baseline& baseline = baselines_[i];
        if (baseline.fromStart) {
            continue;  // not counted yet: it counts from its start
        }
        baseline.known = readings[i].timesRead != FALSE;
        baseline.times = baseline.known ? TimesOf(readings[i]) : ProcessTimes{};
    }
    uncountedSince_ = start_;
    start_ = start;
}

void ProcessCpuWindow::Counted(const std::vector<PLATFORM_PROCESS_COUNTERS>& readings) {
    carried_ = 0;
    for (size_t i = 0; i < baselines_.size() && i < readings.size(); ++i) {
        Baseline& baseline = baselines_[i];
        baseline.fromStart = false;
        baseline.known = readings[i].timesRead != FALSE;
        baseline.times = baseline.known ? TimesOf(readings[i]) : ProcessTimes{};
    }
}

void ProcessCpuWindow::Listed(HANDLE process, bool contiguous) {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    Baseline baseline;
    baseline.processId = GetProcessId(process);
    if (GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        baseline.creation = CountFromFileTime(creation);
        const auto same = std::find_if(held_.begin(), held_.end(), [&](const Baseline& held) {
            return held.processId == baseline.processId && SameStart(held.creation, baseline.creation);
        });
        if (same != held_.end()) {
            baselines_.push_back(*same);  // listed before the scan: its count goes on
            return;
        }
        baseline.known = true;
        baseline.fromStart = contiguous && Uncounted(baseline.creation);
        if (!baseline.fromStart) {
            baseline.times = {CountFromFileTime(kernel), CountFromFileTime(user)};
        }
    }
    baselines_.push_back(baseline);
}

void ProcessCpuWindow::HoldForRelisting() {
    held_.clear();
    held_.swap(baselines_);
}

void ProcessCpuWindow::EndedUnlisted(HANDLE process, bool contiguous) {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (contiguous && GetProcessTimes(process, &creation, &exit, &kernel, &user) &&
        Uncounted(CountFromFileTime(creation))) {
        carried_ += CountFromFileTime(kernel) + CountFromFileTime(user);
    }
}

void ProcessCpuWindow::Dropped(size_t index) {
    if (index < baselines_.size()) {
        baselines_.erase(baselines_.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

ULONGLONG ProcessCpuWindow::Growth(const std::vector<PLATFORM_PROCESS_COUNTERS>& readings) const {
    ULONGLONG growth = carried_;
    for (size_t i = 0; i < baselines_.size() && i < readings.size(); ++i) {
        if (baselines_[i].known && readings[i].timesRead) {
            growth += ProcessTimeGrowth(TimesOf(readings[i]), baselines_[i].times);
        }
    }
    return growth;
}

ProcessTimes ProcessCpuWindow::Sum() const {
    ProcessTimes sum;
    for (const Baseline& baseline : baselines_) {
        sum.kernel += baseline.times.kernel;
        sum.user += baseline.times.user;
    }
    return sum;
}

// The module.

CStatusModuleProcess::CStatusModuleProcess(const CpuTimeSnapshot* cpuTimes,
                                           platform::TickThreadCounts* threadCounts)
    : context(CStatusContext::GetInstance()), cpuTimes(cpuTimes), threadCounts(threadCounts) {}

CStatusModuleProcess::~CStatusModuleProcess() {
    // No watch entry may point at this module's name and flag once it is gone.
    context->RemoveWatches(&rescanRequested);
    CloseProcessHandles();
}

CNode* CStatusModuleProcess::CreateChildNode(WORD, WORD typeCode) {
    return CreateOrReportFailure(*this, [typeCode]() -> CNode* {
        switch (typeCode) {
        case kProcessCpuLoadTypeCode: return new CStatusProcessCpuLoad();
        case kProcessMemoryTypeCode: return new CStatusProcessMemory();
        case kProcessThreadCountTypeCode: return new CStatusProcessThreadCount();
        default: return nullptr;
        }
    });
}

HRESULT CStatusModuleProcess::ReadParameterList(RixXmlNode*) {
    return S_OK;
}

HRESULT CStatusModuleProcess::Prepare(DWORD periodMs) {
    WCHAR name[kNameChars] = {};
    if (!ReadTextParameter(*this, WSTR("processName"), name, kNameChars)) {
        CStringTool::CopyString(name, kDefaultProcessName, kNameChars);
    }
    {
        // An entry of an earlier Prepare may still be listed, and the process
        // watch reads the name through it under this mutex.
        std::lock_guard<std::mutex> lock(context->watchMutex);
        CStringTool::CopyString(processName, name, kNameChars);
    }

    unreadable.NewRun();
    // The processes found now were running before any window of the run.
    window.Restart(Now());
    // Modules prepared together share one reading of the table.
    const ULONGLONG scanAfter = context->processScan.PreparationMark();
    if (!FindProcesses(scanAfter)) {
        return static_cast<HRESULT>(ERROR_FUNCTION_FAILED);
    }
    WarnOfUnreadableProcesses(scanAfter);

    // The process module samples at its own rate; a rate of 0 gives period 0.
    const DWORD modulePeriodMs = PeriodMsFromDouble(1000.0 / GetSampleRate());
    decimation = DecimationFor(periodMs, modulePeriodMs);
    countdown = 0;
    contiguousWindows = decimation == 1 && periodMs <= kLongestContiguousPeriodMs;
    bool readsMemory = false;
    bool readsThreads = false;
    ForEachActiveChild(*this, [&](CNode& child) {
        readsMemory = readsMemory || dynamic_cast<CStatusProcessMemory*>(&child) != nullptr;
        readsThreads = readsThreads || dynamic_cast<CStatusProcessThreadCount*>(&child) != nullptr;
    });
    readings.SetReadsMemory(readsMemory);
    readings.SetReadsThreads(readsThreads);

    context->AddWatch(new ProcessWatchEntry{processName, &rescanRequested, intake.Requests()});
    return S_OK;
}

HRESULT CStatusModuleProcess::Acquire(LONGLONG timeStamp) {
    CountDownTick(countdown, decimation, [this, timeStamp] {
        sampleLoad.NewSample();  // a new sample: its first CPU-load channel takes the load
        readings.Drop();         // a new tick: the processes are read again
        ForEachActiveChild(*this, [this, timeStamp](CNode& child) {
            // Every child of a process module was made by its factory above.
            static_cast<CStatusChannelProcess&>(child).Acquire(timeStamp, this);
        });
    });
    return S_OK;
}

HRESULT CStatusModuleProcess::Refresh(BOOL) {
    if (rescanRequested.load()) {
        // The requests are taken before the list is brought up to date: an
        // event that arrives meanwhile (a second process of the name starting
        // after the scan passed its id) is handled at the next Refresh.
        const ProcessWatchIntake::Taken taken =
            intake.Take(context->watchMutex, rescanRequested, context->processScan);
        bool fullScan = taken.fullScan;
        ULONGLONG scanAfter = taken.scanAfter;
        CountEndedUnlisted(*taken.openedAtEvent);
        if (!fullScan) {
            for (const DWORD processId : *taken.ids) {
                if (!UpdateListedProcess(processId)) {
                    fullScan = true;
                    scanAfter = context->processScan.Mark();
                    break;
                }
            }
        }
        intake.Handled();
        if (fullScan && !FindProcesses(scanAfter)) {
            // The table could not be read: the next Refresh reads it again.
            RequestFullScan();
        }
        const bool unreadableSuspected = intake.TakeUnreadableSuspicion();
        if (fullScan || unreadableSuspected) {
            // After a shared scan, the modules that shared it share one snapshot too.
            WarnOfUnreadableProcesses(fullScan ? scanAfter : context->processScan.Mark());
        }
    }
    // The next Acquire samples: its window starts here, from the times that
    // this tick's sample read (or a reading of its own after a change of the
    // list or on a tick that did not sample). Only the times: the readings
    // are dropped below.
    if (countdown == 0) {
        window.Begin(TickReadingsOf(true), Now());
        PublishBaseline();
    }
    readings.Drop();
    return S_OK;
}

void CStatusModuleProcess::RequestFullScan() {
    intake.RequestFullScan(context->watchMutex, rescanRequested, context->processScan.Mark());
}

// Building the module's list of processes.

void CStatusModuleProcess::CountEndedUnlisted(const std::vector<platform::unique_handle>& opened) {
    for (const platform::unique_handle& process : opened) {
        const DWORD processId = GetProcessId(process.get());
        // A listed one counts its own last window.
        if (!StillRuns(process.get()) &&
            std::none_of(processHandles.begin(), processHandles.end(),
                         [&](HANDLE listed) { return GetProcessId(listed) == processId; })) {
            window.EndedUnlisted(process.get(), contiguousWindows);
        }
    }
}

void CStatusModuleProcess::ListProcess(platform::unique_handle process) {
    processHandles.reserve(processHandles.size() + 1);
    window.Listed(process.get(), contiguousWindows);
    processHandles.push_back(process.release());
}

void CStatusModuleProcess::UnlistProcess(size_t index) {
    CloseHandle(processHandles[index]);
    processHandles.erase(processHandles.begin() + static_cast<std::ptrdiff_t>(index));
    // The others' readings of this tick stay good.
    readings.DropProcess(index);
    window.Dropped(index);
}

void CStatusModuleProcess::CloseProcessHandles() {
    for (HANDLE process : processHandles) {
        CloseHandle(process);
    }
    processHandles.clear();
    readings.Drop();
    window.Clear();
}

bool CStatusModuleProcess::FindProcesses() {
    return FindProcesses(context->processScan.Mark());
}

bool CStatusModuleProcess::FindProcesses(ULONGLONG after) {
    window.HoldForRelisting();
    // The counts held are dropped on every way out: no later listing may take one.
    struct Relisting {
        ProcessCpuWindow& window;
        ~Relisting() { window.RelistingDone(); }
    } relisting{window};
    CloseProcessHandles();
    return context->processScan.ForEachProcess(after, [this](DWORD processId, const WCHAR* baseName) {
        if (!CStringTool::CompareStringW(baseName, processName)) {
            return;
        }
        // Opened again: the process of that id may have changed since the table was read.
        if (platform::unique_handle process = OpenIfNamed(processId, processName)) {
            ListProcess(std::move(process));
        }
    });
}

bool CStatusModuleProcess::UpdateListedProcess(DWORD processId) {
    platform::unique_handle fresh(OpenProcess(kProcessAccess, FALSE, processId));
    if (!fresh) {
        // Gone, or not ours to open: a full scan would not list it either.
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_ACCESS_DENIED) {
            return false;
        }
        // One of the name that cannot be read, or one that is ending: the
        // end of Refresh tells them apart. A listed one that cannot be opened
        // any more has ended (its deletion is what was reported), so it asks
        // for no such look, which walks the whole process table.
        if (error == ERROR_ACCESS_DENIED && !intake.UnreadableSuspected() &&
            std::none_of(processHandles.begin(), processHandles.end(),
                         [&](HANDLE listed) { return GetProcessId(listed) == processId; })) {
            intake.SuspectUnreadable();
        }
    } else if (!ProcessHasBaseName(fresh.get(), processName)) {
        fresh.reset();
    }
    for (size_t i = 0; i < processHandles.size();) {
        HANDLE listed = processHandles[i];
        if (GetProcessId(listed) != processId) {
            ++i;
            continue;
        }
        // Opened before the listed one was looked at: if that one still
        // runs, the id has named it all along, so both are the same process.
        if (fresh && StillRuns(listed)) {
            fresh.reset();
            ++i;
            continue;
        }
        UnlistProcess(i);
    }
    // A process added at the end is read by the next tick's readings, alone.
    if (fresh) {
        ListProcess(std::move(fresh));
    }
    return true;
}

// The processes' CPU times and the load that their growth makes.

const std::vector<PLATFORM_PROCESS_COUNTERS>& CStatusModuleProcess::TickReadingsOf(bool timesOnly) {
    return readings.Of(processHandles, cpuTimes->updates, threadCounts, timesOnly);
}

ProcessTimes CStatusModuleProcess::SumTickTimes() {
    ProcessTimes sum;
    for (const PLATFORM_PROCESS_COUNTERS& reading : TickReadingsOf()) {
        if (reading.timesRead) {
            sum.kernel += CountFromFileTime(reading.kernelTime);
            sum.user += CountFromFileTime(reading.userTime);
        }
    }
    return sum;
}

void CStatusModuleProcess::PublishBaseline() {
    const ProcessTimes baseline = window.Sum();
    kernelTimeBaseline = baseline.kernel;
    userTimeBaseline = baseline.user;
}

ULONGLONG ProcessTimeGrowth(const ProcessTimes& now, const ProcessTimes& baseline) {
    return GrowthOf(now.kernel, baseline.kernel) + GrowthOf(now.user, baseline.user);
}

BYTE ProcessCpuLoadPercent(ULONGLONG processTime, ULONGLONG systemTime) {
    if (systemTime == 0) {
        return 0;
    }
    const float load =
        static_cast<float>(static_cast<double>(processTime) * 100.0 / static_cast<double>(systemTime));
    if (!(load < 100.0f)) {
        return 100;
    }
    return static_cast<BYTE>(load);
}

BYTE CStatusModuleProcess::GetProcessCpuLoad() {
    kernelTimeSum = 0;
    userTimeSum = 0;
    countedInLastSample = 0;
    // No process of the name listed, and none that ended unlisted in the window.
    if (processHandles.empty() && !window.Carries()) {
        return kNoProcessLoad;
    }
    const ProcessTimes now = SumTickTimes();
    kernelTimeSum = now.kernel;
    userTimeSum = now.user;

    // All processors' time between the system's last two snapshots; the idle
    // time is part of it.
    const ULONGLONG systemTime = cpuTimes->totalTime - cpuTimes->prevTotalTime;
    const std::vector<PLATFORM_PROCESS_COUNTERS>& tick = TickReadingsOf();
    countedInLastSample = window.Growth(tick);
    const BYTE load = ProcessCpuLoadPercent(countedInLastSample, systemTime);

    window.Counted(tick);
    PublishBaseline();
    return load;
}

BYTE CStatusModuleProcess::CpuLoadOfSample() {
    return sampleLoad.Take([this] { return GetProcessCpuLoad(); });
}

// Processes of the watched name that cannot be read.

namespace {

// The ids of running processes named `name` that cannot be opened, from a
// tool-help snapshot (it lists the names of processes that cannot be
// opened); `listed` are the module's own. Empty when no snapshot can be had.
std::vector<DWORD> UnopenedProcessesNamed(LPCWSTR name, const std::vector<HANDLE>& listed,
                                          SharedProcessScan& scan, ULONGLONG after) {
    std::vector<DWORD> ids;
    scan.ForEachSnapshotProcess(after, [&](DWORD processId, const WCHAR* exeFile) {
        if (processId == 0 || !CStringTool::CompareStringW(exeFile, name) ||
            std::any_of(listed.begin(), listed.end(),
                        [&](HANDLE process) { return GetProcessId(process) == processId; })) {
            return;
        }
        // Opened now: it started after the scan, and an event will list it.
        const platform::unique_handle process(OpenProcess(kProcessAccess, FALSE, processId));
        if (!process && GetLastError() == ERROR_ACCESS_DENIED) {
            ids.push_back(processId);
        }
    });
    return ids;
}

// Whether each of `ids` still runs: a process that was ending when it could
// not be opened is gone from a new snapshot.
std::vector<DWORD> StillListed(const std::vector<DWORD>& ids) {
    std::vector<DWORD> running;
    platform::for_each_process([&](const PROCESSENTRY32W& entry) {
        if (std::find(ids.begin(), ids.end(), entry.th32ProcessID) != ids.end()) {
            running.push_back(entry.th32ProcessID);
        }
    });
    return running;
}

}  // namespace

void CStatusModuleProcess::WarnOfUnreadableProcesses(ULONGLONG after) {
    bool allWarned = true;
    ForEachActiveChild(*this,
                       [&](CNode& child) { allWarned = allWarned && unreadable.Warned(child.GetId()); });
    if (allWarned) {
        return;  // also when there is no active channel: nothing to mark
    }
    std::vector<DWORD> unopened =
        UnopenedProcessesNamed(processName, processHandles, context->processScan, after);
    if (unopened.empty() || (unopened = StillListed(unopened)).empty()) {
        return;
    }
    platform::WideString reason = WSTR("no access to ");
    platform::AppendDecimal(reason, unopened.size());
    reason += unopened.size() == 1 ? WSTR(" process") : WSTR(" processes");
    ForEachActiveChild(*this,
                       [&](CNode& child) { unreadable.Warn(child.GetId(), reason.c_str(), processName); });
}

ULONGLONG CStatusModuleProcess::SumTickWorkingSets(DWORD* readError) {
    ULONGLONG sum = 0;
    for (const PLATFORM_PROCESS_COUNTERS& reading : TickReadingsOf()) {
        if (reading.memoryRead) {
            sum += reading.workingSetSize;
        } else if (readError != nullptr) {
            *readError = reading.memoryError;
        }
    }
    return sum;
}

// The processes' thread count.

DWORD CStatusModuleProcess::GetProcessThreadCount() {
    DWORD sum = 0;
    for (const PLATFORM_PROCESS_COUNTERS& reading : TickReadingsOf()) {
        // A process table that cannot be read ends the count with what was
        // counted so far.
        if (!reading.threadsRead) {
            break;
        }
        sum += reading.threadCount;
    }
    return sum;
}
