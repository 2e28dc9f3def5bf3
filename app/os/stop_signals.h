// Ctrl-C (SIGINT) and SIGTERM end a run in order. On POSIX they are blocked
// in every thread (the mask is set before any thread starts, and threads
// inherit it) and taken synchronously by the main thread with sigtimedwait,
// so no signal handler runs and no system call of another thread is
// interrupted. On Windows a console control handler turns Ctrl-C and
// Ctrl-Break into SIGINT and closing the console, logging off or shutting
// down into SIGTERM, and holds a closing console open until the run has
// ended in order.
#pragma once

#include <chrono>

namespace status_host {

class StopSignals {
public:
    StopSignals();   // POSIX: blocks SIGINT and SIGTERM; ignores SIGPIPE and SIGXFSZ (write errors report
                     // them)
    ~StopSignals();  // restores the previous mask or handler
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `timeout` for a stop signal; its number, or 0.
    int Wait(std::chrono::milliseconds timeout);
    // Non-blocking test for a signal that is already pending.
    int Poll() { return Wait(std::chrono::milliseconds(0)); }

    struct State;  // each system's own (os/<system>/stop_signals.cpp)

private:
    State* state_;
};

}  // namespace status_host
