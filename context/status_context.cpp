// Creation and teardown of the shared status context.
#include <context/status_context.h>

#include <context/status_process_event.h>

#include <platform/library_unload.h>

namespace {

// The shared record once GetInstance has made it, and whether the process is ending.
std::atomic<CStatusContext*> sharedInstance{nullptr};
std::atomic<bool> processTerminating{false};

template <typename Interface>
void ReleaseAndClear(Interface*& pointer) {
    if (pointer != nullptr) {
        pointer->Release();
        pointer = nullptr;
    }
}

}  // namespace

void StatusContextDeleter::operator()(CStatusContext* context) const {
    delete context;
}

CStatusContext* CStatusContext::GetInstance() {
    // A function-local static: constructed once even when threads race for
    // the first call, and destroyed at unload before every static object that
    // was constructed earlier (the configuration root among them).
    static const std::unique_ptr<CStatusContext, StatusContextDeleter> instance(new CStatusContext());
    sharedInstance.store(instance.get(), std::memory_order_release);
    return instance.get();
}

void CStatusContext::ReleaseSharedWmi() {
    if (CStatusContext* context = sharedInstance.load(std::memory_order_acquire)) {
        context->ReleaseWmi();
    }
}

void CStatusContext::NoteProcessTermination() {
    processTerminating.store(true, std::memory_order_release);
}

bool CStatusContext::ProcessIsTerminating() {
    return processTerminating.load(std::memory_order_acquire);
}

std::unique_ptr<CStatusContext, StatusContextDeleter> CStatusContext::CreateUnshared() {
    return std::unique_ptr<CStatusContext, StatusContextDeleter>(new CStatusContext());
}

CStatusContext::CStatusContext() {
    ConnectToWmi();
}

CStatusContext::~CStatusContext() {
    if (processTerminating.load(std::memory_order_acquire)) {
        return;
    }
    // The shared record goes at unload. Where COM calls may run there, a
    // subscription still active (a host that never called ExitDriver) is
    // cancelled, so that WMI stops calling into a record that is going away;
    // elsewhere ExitDriver has released everything, or the references are
    // left rather than released under the loader lock.
    const bool atUnload = sharedInstance.load(std::memory_order_acquire) == this;
    if (atUnload) {
        sharedInstance.store(nullptr, std::memory_order_release);
    }
    if (!atUnload || platform::kComCallsAtUnload) {
        ReleaseWmi();
    }

    std::lock_guard<std::mutex> lock(watchMutex);
    for (ProcessWatchEntry* entry : watchList) {
        delete entry;
    }
    watchList.clear();
}

void CStatusContext::ReleaseWmi() {
    if (wbemServices != nullptr && stubSink != nullptr) {
        wbemServices->CancelAsyncCall(stubSink);
    }
    ReleaseSubscription();
    ReleaseAndClear(wbemServices);
    ReleaseAndClear(wbemLocator);
}

void CStatusContext::ReleaseSubscription() {
    ReleaseAndClear(stubObject);
    ReleaseAndClear(eventSink);
    ReleaseAndClear(stubSink);
    ReleaseAndClear(unsecuredApartment);
    watchUsers = 0;
}
