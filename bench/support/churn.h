// Process churn for the benchmarks: a copy of the benchmark binary, started as
// a child with --churn, that starts programs at a fixed rate on absolute
// deadlines and reaps them, so that its own CPU time is not the measured
// process's.
#pragma once

#include "spawned_child.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

inline volatile std::sig_atomic_t churnStop = 0;

// The child's side of a thread churn: `<binary> --churn <threads per second> threads`.
// Starts threads that end at once, one after the other, until SIGTERM, then
// prints how many it started.
inline void RunThreadChurn(double rate) {
    const auto step = std::chrono::nanoseconds(static_cast<long long>(1e9 / rate));
    auto next = std::chrono::steady_clock::now();
    unsigned long long started = 0;
    while (churnStop == 0) {
        std::thread([] {}).join();
        ++started;
        next += step;
        const auto wait = next - std::chrono::steady_clock::now();
        if (wait > std::chrono::nanoseconds(0)) {
            std::this_thread::sleep_for(wait);
        }
    }
    std::printf("%llu\n", started);
}

// The child's side: `<binary> --churn <starts per second> <argument> <program>...`,
// or the thread churn above.
// Starts the programs in turn, each with the one argument, until SIGTERM, then
// prints how many it started. True when `argv` asked for it and it ran (the
// caller then returns from main).
inline bool RunChurnIfAsked(int argc, char** argv) {
    const bool threadChurn = argc == 4 && std::strcmp(argv[3], "threads") == 0;
    if ((argc < 5 && !threadChurn) || std::strcmp(argv[1], "--churn") != 0) {
        return false;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGTERM, [](int) { churnStop = 1; });
    const double rate = std::atof(argv[2]);
    if (threadChurn) {
        RunThreadChurn(rate);
        return true;
    }
    const std::string argument = argv[3];
    const std::vector<std::string> programs(argv + 4, argv + argc);
    // A start waits for the child's exec; on a busy machine one thread cannot
    // keep a high rate, so each thread keeps a share of it (up to 250 a second).
    const int threads = std::max(1, static_cast<int>((rate + 249) / 250));
    std::atomic<unsigned long long> started{0};
    std::vector<std::thread> spawners;
    for (int t = 0; t < threads; ++t) {
        spawners.emplace_back([&, t] {
            const auto step = std::chrono::nanoseconds(static_cast<long long>(1e9 * threads / rate));
            auto next = std::chrono::steady_clock::now() + step * t / threads;
            std::vector<std::string> words = programs;
            std::string own = argument;
            for (size_t i = static_cast<size_t>(t); churnStop == 0; ++i) {
                std::string& program = words[i % words.size()];
                char* args[] = {program.data(), own.data(), nullptr};
                pid_t pid = 0;
                if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) == 0) {
                    ++started;
                }
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                next += step;
                const auto wait = next - std::chrono::steady_clock::now();
                if (wait > std::chrono::nanoseconds(0)) {
                    std::this_thread::sleep_for(wait);
                }
            }
        });
    }
    for (std::thread& spawner : spawners) {
        spawner.join();
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::printf("%llu\n", started.load());
    return true;
}

// A started churn child, stopped with the object; Stop() gives the rate.
class Churn {
public:
    // Starts `programs` in turn at `rate` a second, each given `argument`
    // (a sleep's lifetime, or anything for a program that ignores it); with
    // no programs, a process that starts `rate` threads a second that end at once.
    Churn(double rate, const std::string& argument, const std::vector<std::string>& programs) {
        std::vector<std::string> words = {"/proc/self/exe", "--churn", std::to_string(rate),
                                          programs.empty() ? "threads" : argument};
        words.insert(words.end(), programs.begin(), programs.end());
        const PipedChild child = SpawnWithOutputPipe(std::move(words));
        if (child.pid == -1) {
            throw std::runtime_error("the churn process did not start");
        }
        pid_ = child.pid;
        output_ = child.output;
        started_ = std::chrono::steady_clock::now();
    }
    ~Churn() { Stop(); }
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;

    // Starts per second over the churn's life.
    double Stop() {
        if (pid_ <= 0) {
            return rate_;
        }
        ::kill(pid_, SIGTERM);
        const std::string text = ReadToEnd(output_);
        output_ = -1;
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        rate_ = std::atof(text.c_str()) / seconds;
        return rate_;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::chrono::steady_clock::time_point started_;
    double rate_ = 0;
};

}  // namespace bench
