#include "os/stop_signals.h"

#include <platform/unique_handle.h>
#include <platform/windows_api.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

namespace status_host {

struct StopSignals::State {
    platform::unique_handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};   // a signal is pending
    platform::unique_handle ended{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // the run has ended
    int signal = 0;
    int handlersInside = 0;
};

namespace {

// A console control handler takes no context: the one StopSignals of the
// process is found here, and kept alive while a handler still uses it.
std::mutex handlerMutex;
std::condition_variable handlerLeft;
StopSignals::State* activeState = nullptr;

// Windows ends the process as soon as the handler of a close, log-off or
// shut-down event returns: it waits (up to the system's 5 s) for the run to end.
constexpr DWORD kClosingWaitMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    StopSignals::State* state = nullptr;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        state = activeState;
        if (state == nullptr) {
            return FALSE;
        }
        ++state->handlersInside;
        if (state->signal == 0) {
            state->signal = interrupt ? SIGINT : SIGTERM;
        }
        SetEvent(state->stop.get());
    }
    if (!interrupt) {
        WaitForSingleObject(state->ended.get(), kClosingWaitMs);
    }
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        --state->handlersInside;
    }
    handlerLeft.notify_all();
    return TRUE;
}

}  // namespace

StopSignals::StopSignals() : state_(new State) {
    std::lock_guard<std::mutex> lock(handlerMutex);
    activeState = state_;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    SetEvent(state_->ended.get());
    std::unique_lock<std::mutex> lock(handlerMutex);
    activeState = nullptr;
    handlerLeft.wait(lock, [this] { return state_->handlersInside == 0; });
    lock.unlock();
    delete state_;
}

// Closing the console, logging off and shutting down arrive as SIGTERM.
const char* StopSignals::StopReason(int signal) {
    return signal == SIGINT ? "stopped by Ctrl-C" : "stopped by SIGTERM";
}

bool StopSignals::TerminalGone(int) {
    return false;
}

int StopSignals::Wait(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    if (WaitForSingleObject(state_->stop.get(), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(handlerMutex);
    const int signal = state_->signal;
    state_->signal = 0;
    ResetEvent(state_->stop.get());
    return signal;
}

}  // namespace status_host
