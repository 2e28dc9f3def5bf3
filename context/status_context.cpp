// Creation and teardown of the shared status context.
#include <context/status_context.h>

#include <context/status_process_event.h>

namespace {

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
    return instance.get();
}

std::unique_ptr<CStatusContext, StatusContextDeleter> CStatusContext::CreateUnshared() {
    return std::unique_ptr<CStatusContext, StatusContextDeleter>(new CStatusContext());
}

CStatusContext::CStatusContext() {
    ConnectToWmi();
}

CStatusContext::~CStatusContext() {
    // A subscription still active here (a run that was never stopped) is
    // cancelled, so that WMI stops calling into a record that is going away.
    if (wbemServices != nullptr && stubSink != nullptr) {
        wbemServices->CancelAsyncCall(stubSink);
    }
    ReleaseAndClear(wbemServices);
    ReleaseAndClear(wbemLocator);
    ReleaseAndClear(unsecuredApartment);
    ReleaseAndClear(stubObject);
    ReleaseAndClear(eventSink);
    ReleaseAndClear(stubSink);
    watchUsers = 0;

    std::lock_guard<std::mutex> lock(watchMutex);
    for (ProcessWatchEntry* entry : watchList) {
        delete entry;
    }
    watchList.clear();
}

void CStatusContext::ReleaseSubscription() {
    ReleaseAndClear(stubObject);
    ReleaseAndClear(eventSink);
    ReleaseAndClear(stubSink);
    ReleaseAndClear(unsecuredApartment);
    watchUsers = 0;
}
