// Child processes that tests start: the shared test child (test_child.cpp),
// copies of it or of another program under names of their own, and tools
// such as status-host. Every child is ended and reaped with its object.
#pragma once

#include <test_support/temp_folder.h>

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct ChildOptions {
    std::vector<std::string> arguments;  // arguments[0] is the program's path
    std::string workingFolder;           // empty: the test's own
    std::string stdinPath;               // empty: /dev/null
    std::string stdoutPath;              // empty: /dev/null
    std::string stderrPath;              // empty: the test's own
    // The test child's protocol: its standard input is a pipe whose end asks
    // it to return, and it writes one byte once its threads run.
    bool testChildProtocol = false;
};

class ChildProcess {
public:
    // Starts the program; throws when it cannot (or, with the test child's
    // protocol, when the child does not report that it runs).
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();  // kills a child that still runs
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal);
    // Running, and not yet a zombie (an ended child is reaped here).
    bool Running();
    // Exit status (128 + signal when a signal ended it), or -1 when the child
    // did not end within `limit`.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Asks the child to return (the end of its input), kills it when it has
    // not within 10 s, and reaps it.
    void Stop();
    // Kills the child and reaps it.
    void Kill();
    // Writes one byte to the input of a child with the test child's protocol.
    bool Send(char byte);
    // The resource use (CPU times) of the reaped child; zeros before.
    const rusage& Usage() const { return usage_; }

private:
    void CloseInput();
    pid_t pid_ = -1;
    int status_ = -1;
    int stdinWrite_ = -1;
    rusage usage_{};
};

// The built test child.
std::string TestChildPath();

// Starts `program` (the test child or a copy of it) with `parkedThreads`
// parked threads; `spin` makes its main thread burn CPU. Returns once every
// thread of the child runs.
ChildProcess StartTestChild(const std::string& program, int parkedThreads, bool spin);
inline ChildProcess StartTestChild(int parkedThreads, bool spin) {
    return StartTestChild(TestChildPath(), parkedThreads, spin);
}

// Starts the test child (or a copy) in one of its other shapes: `mode` and
// the arguments after it (see test_child.cpp); returns once it runs.
ChildProcess StartTestChildShape(const std::string& program, int parkedThreads, const std::string& mode,
                                 const std::vector<std::string>& arguments = {});

// Starts `arguments[0]` with the rest as its arguments, input and output on
// /dev/null.
ChildProcess StartProgram(const std::vector<std::string>& arguments);

// A copy of an executable under a file name no other process carries, in a
// folder of its own that goes with the object.
class ProgramCopy {
public:
    // `prefix` starts the name; the rest makes it unique.
    ProgramCopy(const std::string& source, const std::string& prefix);
    const std::string& Name() const { return name_; }
    const std::string& Path() const { return path_; }

private:
    TempFolder folder_;
    std::string name_;
    std::string path_;
};

}  // namespace test_support
