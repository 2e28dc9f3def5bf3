// A child process started by a live test: the spinner helper, ended and
// reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace test {

class ChildProcess {
public:
    // Starts the spinner with `extraThreads` parked threads; `spin` makes its
    // main thread burn CPU.
    ChildProcess(int extraThreads, bool spin);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Ends the child and waits until it has been reaped.
    void Stop();

private:
    pid_t pid_ = -1;
    int stdinWrite_ = -1;
};

// Calls `condition` until it holds or `timeout` passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Base name of the spinner executable.
std::string SpinnerName();

}  // namespace test
