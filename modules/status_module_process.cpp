#include <modules/status_module_process.h>

#include <context/process_watch_entry.h>
#include <driver/period_conversion.h>
#include <modules/channel_type_codes.h>
#include <modules/child_walk.h>
#include <modules/decimation.h>
#include <modules/process_times.h>
#include <modules/status_process_cpu_load.h>
#include <modules/status_process_memory.h>
#include <modules/status_process_thread_count.h>
#include <modules/text_parameter.h>

#include <mutex>

namespace {

// The name watched when none is configured: the host application itself.
constexpr const WCHAR* kDefaultProcessName = WSTR("quendra.exe");

constexpr DWORD kNameChars = 256;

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
