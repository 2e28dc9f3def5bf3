// Test child of the live tests, in one of these shapes:
//
//   <name> <parked threads> spin|idle
//       Starts the parked threads, writes one byte to standard output once
//       they run, then spins or waits on the main thread until standard input
//       reaches end of file (the test ended it, or the test process died).
//   <name> <parked threads> leader-exits
//       Starts the parked threads and one spinning thread, writes the byte,
//       and ends its main thread with pthread_exit: the process runs on
//       without its leader until standard input reaches end of file.
//   <name> 0 burn-exit <cpu ms> [<idle ms>]
//       Writes the byte, waits for a byte on standard input (or idles for
//       <idle ms>), then burns <cpu ms> of its own CPU time and exits.
//   <name> 0 fork-burn <seconds> <seed>
//       For <seconds>, keeps three forked children of its own (no exec, so
//       they carry its name) running, each burning 50 to 500 ms of CPU time
//       (drawn from <seed>) and exiting; reaps them and exits.
//
// Tests run it, or copies of it under names of their own.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<bool> done{false};

// Burns CPU for a moment.
void Work() {
    static volatile unsigned long long work = 0;
    for (int i = 0; i < 1000000; ++i) {
        work = work + 1;
    }
}

// True once standard input has reached end of file; waits up to `waitMs`.
bool InputEnded(int waitMs) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, waitMs) > 0) {
        char byte;
        return ::read(STDIN_FILENO, &byte, 1) <= 0;
    }
    return false;
}

double OwnCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool TellReady() {
    const char ready = 'r';
    return ::write(STDOUT_FILENO, &ready, 1) == 1;
}

int BurnAndExit(int argc, char** argv) {
    const double burnMs = argc > 3 ? std::atof(argv[3]) : 0.0;
    if (!TellReady()) {
        return 1;
    }
    if (argc > 4) {
        ::usleep(static_cast<useconds_t>(std::atoi(argv[4])) * 1000u);
    } else {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) < 0) {
            return 1;
        }
    }
    // CPU time, not wall time: the amount does not depend on the machine's load.
    const double until = OwnCpuMs() + burnMs;
    while (OwnCpuMs() < until) {
        Work();
    }
    return 0;
}

int ForkAndBurn(int argc, char** argv) {
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 1;
    unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1u;
    const std::time_t end = std::time(nullptr) + seconds;
    int running = 0;
    while (std::time(nullptr) < end || running > 0) {
        while (running < 3 && std::time(nullptr) < end) {
            const double burnMs = 50.0 + static_cast<double>(::rand_r(&seed) % 451);
            const pid_t pid = ::fork();
            if (pid == 0) {
                const double until = OwnCpuMs() + burnMs;
                while (OwnCpuMs() < until) {
                    Work();
                }
                ::_exit(0);
            }
            if (pid < 0) {
                return 1;
            }
            ++running;
        }
        int status = 0;
        if (::wait(&status) > 0) {
            --running;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int parked = argc > 1 ? std::atoi(argv[1]) : 0;
    const char* mode = argc > 2 ? argv[2] : "idle";
    if (std::strcmp(mode, "burn-exit") == 0) {
        return BurnAndExit(argc, argv);
    }
    if (std::strcmp(mode, "fork-burn") == 0) {
        return ForkAndBurn(argc, argv);
    }
    const bool spin = std::strcmp(mode, "spin") == 0;
    const bool leaderExits = std::strcmp(mode, "leader-exits") == 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < parked; ++i) {
        threads.emplace_back([] {
            while (!done.load()) {
                ::usleep(20000);
            }
        });
    }
    if (leaderExits) {
        // The process ends when this thread sees the end of its input; the
        // parked threads are left to the exit.
        std::thread([] {
            while (!InputEnded(0)) {
                Work();
            }
            std::_Exit(0);
        }).detach();
        for (auto& thread : threads) {
            thread.detach();
        }
        if (!TellReady()) {
            return 1;
        }
        ::pthread_exit(nullptr);
    }
    // Tells the parent that every thread is running.
    if (!TellReady()) {
        return 1;
    }
    while (!InputEnded(spin ? 0 : 200)) {
        if (spin) {
            Work();
        }
    }
    done = true;
    for (auto& thread : threads) {
        thread.join();
    }
    return 0;
}
