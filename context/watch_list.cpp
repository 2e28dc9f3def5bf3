// The watch list: which process modules want to hear of which executable name.
// An event's name is compared as the modules compare the names they list (the
// host's CompareStringW: without regard to case on Windows, exactly on Linux),
// so an event reaches every module that would have found its process.
#include <context/status_context.h>
#include <rix/string_tool.h>

#include <context/process_base_name.h>

#include <new>
#include <utility>

HRESULT CStatusContext::AddWatch(ProcessWatchEntry* entry) {
    std::lock_guard<std::mutex> lock(watchMutex);
    watchList.push_back(entry);
    return S_OK;
}

HRESULT CStatusContext::ClearWatchList() {
    std::lock_guard<std::mutex> lock(watchMutex);
    for (ProcessWatchEntry* entry : watchList) {
        delete entry;
    }
    watchList.clear();  // the storage stays for the next run
    return S_OK;
}

void CStatusContext::RemoveWatches(const std::atomic<bool>* rescanFlag) {
    std::lock_guard<std::mutex> lock(watchMutex);
    std::size_t kept = 0;
    for (ProcessWatchEntry* entry : watchList) {
        if (entry->rescanFlag == rescanFlag) {
            delete entry;
        } else {
            watchList[kept++] = entry;
        }
    }
    watchList.resize(kept);
}

namespace {

// More started or ended processes than this waiting for one module: a full
// scan is cheaper than opening each.
constexpr size_t kMostWaitingProcessIds = 4096;

void AskForFullScan(ProcessWatchRequests& requests, ULONGLONG mark) {
    requests.fullScan = true;
    requests.fullScanAfter = mark;
    requests.processIds.clear();
    requests.openedAtEvent.clear();
}

// `processId` opened now if it runs the program `name`, its times read once
// (on Linux that ties the handle to the process and starts the watch of its
// exit records); empty otherwise.
platform::unique_handle OpenAtEvent(DWORD processId, const WCHAR* name) {
    platform::unique_handle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (process && (!ProcessHasBaseName(process.get(), name) ||
                    !GetProcessTimes(process.get(), &creation, &exit, &kernel, &user))) {
        process.reset();
    }
    return process;
}

}  // namespace

void CStatusContext::NotifyProcessEvent(const WCHAR* name, DWORD processId) {
    if (name == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(watchMutex);
    for (ProcessWatchEntry* entry : watchList) {
        if (entry->watchedName == nullptr || entry->rescanFlag == nullptr ||
            !CStringTool::CompareStringW(name, entry->watchedName)) {
            continue;
        }
        if (ProcessWatchRequests* requests = entry->requests) {
            if (processId == 0 || requests->processIds.size() >= kMostWaitingProcessIds) {
                AskForFullScan(*requests, processScan.Mark());
            } else if (!requests->fullScan) {
                try {
                    requests->processIds.push_back(processId);
                    if (platform::unique_handle opened = OpenAtEvent(processId, entry->watchedName)) {
                        requests->openedAtEvent.push_back(std::move(opened));
                    }
                } catch (const std::bad_alloc&) {
                    AskForFullScan(*requests, processScan.Mark());
                }
            }
        }
        entry->rescanFlag->store(true);
    }
}

void CStatusContext::RequestFullScans() {
    std::lock_guard<std::mutex> lock(watchMutex);
    for (ProcessWatchEntry* entry : watchList) {
        if (entry->requests != nullptr) {
            AskForFullScan(*entry->requests, processScan.Mark());
        }
        if (entry->rescanFlag != nullptr) {
            entry->rescanFlag->store(true);
        }
    }
}

std::size_t CStatusContext::WatchCount() {
    std::lock_guard<std::mutex> lock(watchMutex);
    return watchList.size();
}
