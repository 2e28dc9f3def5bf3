#include "os/writer_process.h"

namespace status_host {

// No process of our own writes on Windows: the recording is written in-process.
struct WriterProcess::State {};

std::unique_ptr<WriterProcess> WriterProcess::Start(const std::vector<std::string>&, int,
                                                    std::string& error) {
    error = "not available on Windows";
    return nullptr;
}

WriterProcess::~WriterProcess() {
    delete state_;
}

int WriterProcess::Pid() const {
    return 0;
}

long WriterProcess::SendSome(std::string_view) {
    return -1;
}

bool WriterProcess::ReceiveSome(std::string&) {
    return false;
}

void WriterProcess::EndInput() {}

void WriterProcess::Wait(bool, std::chrono::milliseconds) {}

bool WriterProcess::ReadExactly(int, void*, size_t) {
    return false;
}

bool WriterProcess::WriteAll(int, std::string_view) {
    return false;
}

}  // namespace status_host
