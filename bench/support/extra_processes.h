// Idle children that make the process table larger for a benchmark; the count
// follows the benchmark argument, and they end with the benchmark.
#pragma once

#include <cstddef>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

class ExtraProcesses {
public:
    static void Ensure(size_t count) {
        static ExtraProcesses extra;
        extra.Resize(count);
    }
    ~ExtraProcesses() { Resize(0); }

private:
    void Resize(size_t count) {
        while (pids_.size() < count) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
                for (;;) {
                    ::pause();
                }
            }
            if (pid < 0) {
                break;
            }
            pids_.push_back(pid);
        }
        while (pids_.size() > count) {
            ::kill(pids_.back(), SIGKILL);
            ::waitpid(pids_.back(), nullptr, 0);
            pids_.pop_back();
        }
    }
    std::vector<pid_t> pids_;
};

}  // namespace bench
