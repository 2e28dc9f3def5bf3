#include <modules/status_module_process.h>

#include <context/cpu_time_snapshot.h>
#include <context/process_watch_entry.h>
#include <modules/period_rules.h>
#include <modules/process_channels.h>
#include <modules/text_parameter.h>
#include <modules/type_codes.h>
#include <platform/process_threads.h>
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

constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Whether the executable of the open `process` (its first module) has the
// base name `name`.
bool HasBaseName(HANDLE process, LPCWSTR name) {
    HMODULE executable = nullptr;
    DWORD needed = 0;
    WCHAR baseName[MAX_PATH] = {};
    return EnumProcessModulesEx(process, &executable, sizeof(executable), &needed, LIST_MODULES_ALL) &&
           GetModuleBaseNameW(process, executable, baseName, MAX_PATH) != 0 &&
           CStringTool::CompareStringW(baseName, name);
}

// Opens `processId` when its executable's base name equals `name`; null
// otherwise.
HANDLE OpenIfNamed(DWORD processId, LPCWSTR name) {
    HANDLE process = OpenProcess(kProcessAccess, FALSE, processId);
    if (process == nullptr) {
        return nullptr;
    }
    if (HasBaseName(process, name)) {
        return process;
    }
    CloseHandle(process);
    return nullptr;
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

}  // namespace

CStatusModuleProcess::CStatusModuleProcess(const CpuTimeSnapshot* cpuTimes)
    : context(CStatusContext::GetInstance()), cpuTimes(cpuTimes) {}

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
    const ULONGLONG scanAfter = context->processScan.Mark();
    if (!FindProcesses(scanAfter)) {
        return static_cast<HRESULT>(ERROR_FUNCTION_FAILED);
    }
    WarnOfUnreadableProcesses(scanAfter);

    // The process module samples at its own rate; a rate of 0 gives period 0.
    const DWORD modulePeriodMs = PeriodMsFromDouble(1000.0 / GetSampleRate());
    decimation = DecimationFor(periodMs, modulePeriodMs);
    countdown = 0;
    readsMemory = false;
    ForEachActiveChild(*this, [this](CNode& child) {
        readsMemory = readsMemory || dynamic_cast<CStatusProcessMemory*>(&child) != nullptr;
    });

    context->AddWatch(new ProcessWatchEntry{processName, &rescanRequested, &watchRequests});
    return S_OK;
}

HRESULT CStatusModuleProcess::Acquire(LONGLONG timeStamp) {
    CountDownTick(countdown, decimation, [this, timeStamp] {
        cpuLoadTaken = false;   // a new sample: its first CPU-load channel takes the load
        readingsValid = false;  // a new tick: the processes are read again
        ForEachActiveChild(*this, [this, timeStamp](CNode& child) {
            // Every child of a process module was made by its factory above.
            static_cast<CStatusChannelProcess&>(child).Acquire(timeStamp, this);
        });
    });
    return S_OK;
}

HRESULT CStatusModuleProcess::Refresh(BOOL) {
    if (rescanRequested.load()) {
        // The request is taken before the list is brought up to date: an
        // event that arrives meanwhile (a second process of the name starting
        // after the scan passed its id) sets the flag again and is handled at
        // the next Refresh instead of being lost.
        bool fullScan = false;
        ULONGLONG scanAfter = 0;
        {
            std::lock_guard<std::mutex> lock(context->watchMutex);
            rescanRequested.store(false);
            // A flag set without a recorded id asks for the whole table, read
            // after now.
            fullScan = watchRequests.fullScan || watchRequests.processIds.empty();
            scanAfter = watchRequests.fullScan ? watchRequests.fullScanAfter : context->processScan.Mark();
            watchRequests.fullScan = false;
            takenProcessIds.swap(watchRequests.processIds);
        }
        if (!fullScan) {
            // A process that started and ended (or forked and exec'd) since
            // the last Refresh is looked at once.
            std::sort(takenProcessIds.begin(), takenProcessIds.end());
            takenProcessIds.erase(std::unique(takenProcessIds.begin(), takenProcessIds.end()),
                                  takenProcessIds.end());
            for (const DWORD processId : takenProcessIds) {
                if (!UpdateListedProcess(processId)) {
                    fullScan = true;
                    scanAfter = context->processScan.Mark();
                    break;
                }
            }
        }
        takenProcessIds.clear();
        if (fullScan) {
            FindProcesses(scanAfter);
        }
        if (fullScan || unreadableSuspected) {
            unreadableSuspected = false;
            // After a shared scan, the modules that shared it share one snapshot too.
            WarnOfUnreadableProcesses(fullScan ? scanAfter : context->processScan.Mark());
        }
    }
    // The next Acquire samples: its window starts here, from the times that
    // this tick's sample read (or a reading of its own after a change of the
    // list or on a tick that did not sample).
    if (countdown == 0) {
        // Only the times: the readings are dropped below.
        const ProcessTimes baseline = SumTickTimes(true);
        kernelTimeBaseline = baseline.kernel;
        userTimeBaseline = baseline.user;
    }
    readingsValid = false;
    return S_OK;
}

void CStatusModuleProcess::RequestFullScan() {
    std::lock_guard<std::mutex> lock(context->watchMutex);
    watchRequests.fullScan = true;
    watchRequests.fullScanAfter = context->processScan.Mark();
    watchRequests.processIds.clear();
    rescanRequested.store(true);
}

// Building the module's list of processes.

void CStatusModuleProcess::CloseProcessHandles() {
    for (HANDLE process : processHandles) {
        CloseHandle(process);
    }
    processHandles.clear();
    readingsValid = false;
}

bool CStatusModuleProcess::FindProcesses() {
    return FindProcesses(context->processScan.Mark());
}

bool CStatusModuleProcess::FindProcesses(ULONGLONG after) {
    CloseProcessHandles();
    return context->processScan.ForEachProcess(after, [this](DWORD processId, const WCHAR* baseName) {
        if (!CStringTool::CompareStringW(baseName, processName)) {
            return;
        }
        // Opened again: the process of that id may have changed since the table was read.
        HANDLE process = OpenIfNamed(processId, processName);
        if (process == nullptr) {
            return;
        }
        try {
            processHandles.push_back(process);
        } catch (...) {
            CloseHandle(process);
            throw;
        }
    });
}

bool CStatusModuleProcess::UpdateListedProcess(DWORD processId) {
    HANDLE fresh = OpenProcess(kProcessAccess, FALSE, processId);
    if (fresh == nullptr) {
        // Gone, or not ours to open: a full scan would not list it either.
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_ACCESS_DENIED) {
            return false;
        }
        // One of the name that cannot be read, or one that is ending: the
        // end of Refresh tells them apart. A listed one that cannot be opened
        // any more has ended (its deletion is what was reported), so it asks
        // for no such look, which walks the whole process table.
        if (error == ERROR_ACCESS_DENIED && !unreadableSuspected &&
            std::none_of(processHandles.begin(), processHandles.end(),
                         [&](HANDLE listed) { return GetProcessId(listed) == processId; })) {
            unreadableSuspected = true;
        }
    } else if (!HasBaseName(fresh, processName)) {
        CloseHandle(fresh);
        fresh = nullptr;
    }
    for (size_t i = 0; i < processHandles.size();) {
        HANDLE listed = processHandles[i];
        if (GetProcessId(listed) != processId) {
            ++i;
            continue;
        }
        // Opened before the listed one was looked at: if that one still
        // runs, the id has named it all along, so both are the same process.
        if (fresh != nullptr && StillRuns(listed)) {
            CloseHandle(fresh);
            fresh = nullptr;
            ++i;
            continue;
        }
        CloseHandle(listed);
        processHandles.erase(processHandles.begin() + static_cast<std::ptrdiff_t>(i));
        // The others' readings of this tick stay good.
        if (i < tickReadings.size()) {
            tickReadings.erase(tickReadings.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // A process added at the end is read by the next TickReadings, alone.
    if (fresh != nullptr) {
        try {
            processHandles.push_back(fresh);
        } catch (...) {
            CloseHandle(fresh);
            throw;
        }
    }
    return true;
}

// The processes' CPU times and the load that their growth makes.

const std::vector<PLATFORM_PROCESS_COUNTERS>& CStatusModuleProcess::TickReadings(bool timesOnly) {
    // A list that lost entries without their readings is read anew, and so
    // is one read before the last CPU-time update: readings of an earlier
    // tick would stretch the next window back to it.
    if (!readingsValid || readingsUpdate != cpuTimes->updates ||
        tickReadings.size() > processHandles.size()) {
        tickReadings.clear();
        tickReadError = 0;
        readingsValid = true;
        readingsUpdate = cpuTimes->updates;
    }
    // The processes listed since the tick's readings were taken (an event
    // added them at the end of the list) are read now; the rest keep theirs.
    for (size_t i = tickReadings.size(); i < processHandles.size(); ++i) {
        PLATFORM_PROCESS_COUNTERS& reading = tickReadings.emplace_back();
        PlatformReadProcessCounters(processHandles[i], readsMemory && !timesOnly ? TRUE : FALSE, &reading);
        if (!reading.timesRead || !reading.threadsRead) {
            tickReadError = GetLastError();
        }
    }
    return tickReadings;
}

ProcessTimes CStatusModuleProcess::SumTickTimes(bool timesOnly) {
    ProcessTimes sum;
    for (const PLATFORM_PROCESS_COUNTERS& reading : TickReadings(timesOnly)) {
        if (reading.timesRead) {
            sum.kernel += CountFromFileTime(reading.kernelTime);
            sum.user += CountFromFileTime(reading.userTime);
        }
    }
    return sum;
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
    if (processHandles.empty()) {
        return kNoProcessLoad;
    }
    const ProcessTimes now = SumTickTimes();
    kernelTimeSum = now.kernel;
    userTimeSum = now.user;

    // All processors' time between the system's last two snapshots; the idle
    // time is part of it.
    const ULONGLONG systemTime = cpuTimes->totalTime - cpuTimes->prevTotalTime;
    const BYTE load =
        ProcessCpuLoadPercent(ProcessTimeGrowth(now, {kernelTimeBaseline, userTimeBaseline}), systemTime);

    kernelTimeBaseline = kernelTimeSum;
    userTimeBaseline = userTimeSum;
    return load;
}

BYTE CStatusModuleProcess::CpuLoadOfSample() {
    if (!cpuLoadTaken) {
        cpuLoadOfSample = GetProcessCpuLoad();
        cpuLoadTaken = true;
    }
    return cpuLoadOfSample;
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
        HANDLE process = OpenProcess(kProcessAccess, FALSE, processId);
        if (process != nullptr) {
            CloseHandle(process);  // opened now: it started after the scan, and an event will list it
        } else if (GetLastError() == ERROR_ACCESS_DENIED) {
            ids.push_back(processId);
        }
    });
    return ids;
}

// Whether each of `ids` still runs: a process that was ending when it could
// not be opened is gone from a new snapshot.
std::vector<DWORD> StillListed(const std::vector<DWORD>& ids) {
    std::vector<DWORD> running;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return running;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (std::find(ids.begin(), ids.end(), entry.th32ProcessID) != ids.end()) {
            running.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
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
    std::basic_string<WCHAR> reason = WSTR("no access to ");
    for (char digit : std::to_string(unopened.size())) {
        reason += static_cast<WCHAR>(digit);
    }
    reason += unopened.size() == 1 ? WSTR(" process") : WSTR(" processes");
    ForEachActiveChild(*this,
                       [&](CNode& child) { unreadable.Warn(child.GetId(), reason.c_str(), processName); });
}

ULONGLONG CStatusModuleProcess::SumTickWorkingSets(DWORD* readError) {
    ULONGLONG sum = 0;
    for (const PLATFORM_PROCESS_COUNTERS& reading : TickReadings()) {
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
    for (const PLATFORM_PROCESS_COUNTERS& reading : TickReadings()) {
        // A process table that cannot be read ends the count with what was
        // counted so far.
        if (!reading.threadsRead) {
            break;
        }
        sum += reading.threadCount;
    }
    return sum;
}
