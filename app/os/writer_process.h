// A process of our own that writes a file for us, so that a file system that
// stops answering holds that process and not ours: a write waiting there
// cannot be interrupted, not even by SIGKILL, and a process cannot end while
// one of its threads waits in one. The program is started without a shell;
// its input is a socket to us, descriptor 3 the file (with its lock, which it
// shares), its output and errors /dev/null (a stuck writer must not hold a
// pipe of ours, or a reader such as `tee` would wait for it), and it has none
// of our other descriptors. POSIX only: on Windows Start() gives null and the
// file is written in-process.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace status_host {

class WriterProcess {
public:
    // The file's descriptor in the writer.
    static constexpr int kFileDescriptor = 3;

    // Starts `arguments[0]` with `arguments` and the file `fileDescriptor`.
    // Null with `error` when it cannot be started.
    static std::unique_ptr<WriterProcess> Start(const std::vector<std::string>& arguments, int fileDescriptor,
                                                std::string& error);
    // Closes our end and kills the process: one waiting in the kernel ends
    // once its write returns. It is reaped when it has ended, else left (to
    // init, once we end).
    ~WriterProcess();
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    int Pid() const;
    // Without waiting: sends what the socket takes of `data`; the bytes taken,
    // or -1 when the process has ended.
    long SendSome(std::string_view data);
    // Without waiting: appends what has come to `into`; false once the
    // process has ended (and nothing more can come).
    bool ReceiveSome(std::string& into);
    // No more requests: the process reads the end of its input.
    void EndInput();
    // Waits at most `limit` until the socket can take more (`toSend`) or has
    // something to read.
    void Wait(bool toSend, std::chrono::milliseconds limit);

    // In the writer: reads exactly `size` bytes (false at the end of the
    // input) and writes all of `data` (false when we have gone).
    static bool ReadExactly(int socket, void* into, size_t size);
    static bool WriteAll(int socket, std::string_view data);

    struct State;  // each system's own

private:
    explicit WriterProcess(State* state) : state_(state) {}
    State* state_;
};

}  // namespace status_host
