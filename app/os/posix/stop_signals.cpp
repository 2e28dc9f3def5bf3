#include "os/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace status_host {

struct StopSignals::State {
    sigset_t stopSet;
    sigset_t previousMask;
    struct sigaction previousPipe;
    struct sigaction previousFileSize;
};

StopSignals::StopSignals() : state_(new State) {
    sigemptyset(&state_->stopSet);
    sigaddset(&state_->stopSet, SIGINT);
    sigaddset(&state_->stopSet, SIGTERM);
    sigaddset(&state_->stopSet, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &state_->stopSet, &state_->previousMask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &state_->previousPipe);
    // Beyond the file size limit (ulimit -f) a write fails like one onto a
    // full disk, and the run ends in order instead of dumping core.
    sigaction(SIGXFSZ, &ignore, &state_->previousFileSize);
}

StopSignals::~StopSignals() {
    // A second Ctrl-C during the orderly stop must not kill the process now
    // that everything is written: take what is pending before unblocking.
    while (Poll() != 0) {
    }
    sigaction(SIGXFSZ, &state_->previousFileSize, nullptr);
    sigaction(SIGPIPE, &state_->previousPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &state_->previousMask, nullptr);
    delete state_;
}

const char* StopSignals::StopReason(int signal) {
    switch (signal) {
    case SIGINT: return "stopped by Ctrl-C";
    case SIGHUP: return "stopped by SIGHUP";
    default: return "stopped by SIGTERM";
    }
}

bool StopSignals::TerminalGone(int signal) {
    return signal == SIGHUP;
}

int StopSignals::Wait(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    for (;;) {
        const int signal = sigtimedwait(&state_->stopSet, nullptr, &wait);
        if (signal > 0) {
            return signal;
        }
        if (errno != EINTR) {
            return 0;  // EAGAIN: the time passed
        }
    }
}

}  // namespace status_host
