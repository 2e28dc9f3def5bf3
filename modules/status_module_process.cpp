#include <modules/status_module_process.h>

#include <context/cpu_time_snapshot.h>
#include <context/process_watch_entry.h>
#include <modules/period_rules.h>
#include <modules/process_channels.h>
#include <modules/text_parameter.h>
#include <modules/type_codes.h>
#include <platform/process_threads.h>
#include <rix/string_tool.h>

#include <mutex>

namespace {

// The name watched when none is configured: the host application itself.
constexpr const WCHAR* kDefaultProcessName = WSTR("quendra.exe");

constexpr DWORD kNameChars = 256;

// The sign of a module that found no process to measure.
constexpr BYTE kNoProcessLoad = 255;

// The first buffer holds this many ids; it doubles until the table fits.
constexpr DWORD kInitialProcessIds = 1024;
// Beyond this the byte count of the buffer would not fit a DWORD.
constexpr DWORD kMostProcessIds = 0x10000000;

constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Reads the table into the first `count` entries of `ids`; false when it
// cannot be read. A full buffer may mean a cut list, so it is grown and the
// table read again; it keeps its size for the next scan.
bool ReadProcessTable(std::vector<DWORD>& ids, DWORD& count) {
    if (ids.size() < kInitialProcessIds) {
        ids.resize(kInitialProcessIds);
    }
    for (;;) {
        const auto capacity = static_cast<DWORD>(ids.size());
        DWORD bytes = 0;
        if (!EnumProcesses(ids.data(), capacity * static_cast<DWORD>(sizeof(DWORD)), &bytes)) {
            count = 0;
            return false;
        }
        count = bytes / static_cast<DWORD>(sizeof(DWORD));
        if (count < capacity || capacity >= kMostProcessIds) {
            return true;
        }
        ids.resize(static_cast<size_t>(capacity) * 2);
    }
}

// Opens `processId` when its executable's base name equals `name`; null
// otherwise.
HANDLE OpenIfNamed(DWORD processId, LPCWSTR name) {
    HANDLE process = OpenProcess(kProcessAccess, FALSE, processId);
    if (process == nullptr) {
        return nullptr;
    }
    // The first module listed is the executable.
    HMODULE executable = nullptr;
    DWORD needed = 0;
    WCHAR baseName[MAX_PATH] = {};
    if (EnumProcessModulesEx(process, &executable, sizeof(executable), &needed, LIST_MODULES_ALL) &&
        GetModuleBaseNameW(process, executable, baseName, MAX_PATH) != 0 &&
        CStringTool::CompareStringW(baseName, name)) {
        return process;
    }
    CloseHandle(process);
    return nullptr;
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
    switch (typeCode) {
    case kProcessCpuLoadTypeCode: return new CStatusProcessCpuLoad();
    case kProcessMemoryTypeCode: return new CStatusProcessMemory();
    case kProcessThreadCountTypeCode: return new CStatusProcessThreadCount();
    default: return nullptr;
    }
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

    if (!FindProcesses()) {
        return static_cast<HRESULT>(ERROR_FUNCTION_FAILED);
    }

    // The process module samples at its own rate; a rate of 0 gives period 0.
    const DWORD modulePeriodMs = PeriodMsFromDouble(1000.0 / GetSampleRate());
    decimation = DecimationFor(periodMs, modulePeriodMs);
    countdown = 0;

    context->AddWatch(new ProcessWatchEntry{processName, &rescanRequested});
    return S_OK;
}

HRESULT CStatusModuleProcess::Acquire(LONGLONG timeStamp) {
    CountDownTick(countdown, decimation, [this, timeStamp] {
        ForEachActiveChild(*this, [this, timeStamp](CNode& child) {
            // Every child of a process module was made by its factory above.
            static_cast<CStatusChannelProcess&>(child).Acquire(timeStamp, this);
        });
    });
    return S_OK;
}

HRESULT CStatusModuleProcess::Refresh(BOOL) {
    if (rescanRequested.load()) {
        // The request is taken before the scan: an event that arrives while
        // the table is being read (a second process of the name starting
        // after its id was passed) sets the flag again and is rescanned for
        // at the next Refresh instead of being lost.
        {
            std::lock_guard<std::mutex> lock(context->watchMutex);
            rescanRequested.store(false);
        }
        FindProcesses();
    }
    // The next Acquire samples: its window starts here.
    if (countdown == 0) {
        const ProcessTimes baseline = SumProcessTimes(processHandles);
        kernelTimeBaseline = baseline.kernel;
        userTimeBaseline = baseline.user;
    }
    return S_OK;
}

// Building the module's list of processes from the process table.

void CStatusModuleProcess::CloseProcessHandles() {
    for (HANDLE process : processHandles) {
        CloseHandle(process);
    }
    processHandles.clear();
}

bool CStatusModuleProcess::FindProcesses() {
    CloseProcessHandles();
    DWORD count = 0;
    if (!ReadProcessTable(processIds, count)) {
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        const DWORD processId = processIds[i];
        if (processId == 0) {
            continue;  // the idle process
        }
        HANDLE process = OpenIfNamed(processId, processName);
        if (process == nullptr) {
            continue;
        }
        try {
            processHandles.push_back(process);
        } catch (...) {
            CloseHandle(process);
            throw;
        }
    }
    return true;
}

// The processes' CPU times and the load that their growth makes.

ProcessTimes SumProcessTimes(const std::vector<HANDLE>& handles) {
    ProcessTimes sum;
    for (HANDLE process : handles) {
        FILETIME creation{};
        FILETIME exit{};
        FILETIME kernel{};
        FILETIME user{};
        if (GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
            sum.kernel += CountFromFileTime(kernel);
            sum.user += CountFromFileTime(user);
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
    const ProcessTimes now = SumProcessTimes(processHandles);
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

// The processes' thread count.

DWORD CStatusModuleProcess::GetProcessThreadCount() {
    DWORD sum = 0;
    for (HANDLE process : processHandles) {
        DWORD threads = 0;
        // A process table that cannot be read ends the count with what was
        // counted so far.
        if (!PlatformGetProcessThreadCount(process, &threads)) {
            break;
        }
        sum += threads;
    }
    return sum;
}
