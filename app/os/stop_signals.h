// Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal, a dropped ssh
// session) end a run in order. On POSIX they are blocked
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
    StopSignals();   // POSIX: blocks SIGINT, SIGTERM and SIGHUP; ignores SIGPIPE and SIGXFSZ (write errors
                     // report them)
    ~StopSignals();  // restores the previous mask or handler
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `timeout` for a stop signal; its number, or 0.
    int Wait(std::chrono::milliseconds timeout);
    // Non-blocking test for a signal that is already pending.
    int Poll() { return Wait(std::chrono::milliseconds(0)); }

    // The summary's reason for a run that `signal` stopped: "stopped by Ctrl-C",
    // "stopped by SIGTERM", "stopped by SIGHUP".
    static const char* StopReason(int signal);
    // True for the signal of a terminal that has gone (SIGHUP), whose output
    // can no longer be written.
    static bool TerminalGone(int signal);

    struct State;  // each system's own (os/<system>/stop_signals.cpp)

private:
    State* state_;
};

}  // namespace status_host
