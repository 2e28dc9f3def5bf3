#include "os/output_file.h"

#include <platform/system_error_text.h>
#include <platform/text.h>
#include <platform/unique_handle.h>
#include <platform/windows_api.h>

#include <cstdio>
#include <io.h>

namespace status_host {

// Handles are created not inheritable, so a child process never holds an output open.
struct OutputFile::State {
    platform::unique_hfile file;
};

// A synchronous WriteFile cannot be given a deadline; the limit is not kept.
void OutputFile::GiveUpWhenStalledFor(std::chrono::milliseconds) {}

// A named pipe's server end is waited for by CreateFileW itself only as long
// as the pipe is busy; there is no FIFO without a reader to wait for.
std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path, Readers, std::string& error,
                                               StopSignals*) {
    platform::unique_hfile file(CreateFileW(platform::WideFromUtf8(path).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
    if (!file) {
        // The file is shared for reading only: another run that writes it keeps this one out.
        const DWORD code = GetLastError();
        error = path + ": " +
                (code == ERROR_SHARING_VIOLATION
                     ? std::string("another program (another status-host run?) is writing it; it is locked")
                     : platform::SystemErrorText("cannot create the file", code));
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(new State{std::move(file)}));
}

std::unique_ptr<OutputFile> OutputFile::TakeStandardOutput(std::string& error) {
    std::fflush(stdout);
    const HANDLE process = GetCurrentProcess();
    platform::unique_hfile copy;
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        error = platform::SystemErrorText("standard output", GetLastError());
        return nullptr;
    }
    copy.reset(duplicate);
    // Both levels: the C runtime's descriptor 1 (printf, also the plug-in's,
    // which shares msvcrt.dll) and the process's standard handle.
    if (_dup2(_fileno(stderr), _fileno(stdout)) != 0 ||
        !SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE))) {
        error = "standard output: cannot point it at standard error";
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(new State{std::move(copy)}));
}

std::unique_ptr<OutputFile> OutputFile::FromDescriptor(int) {
    return nullptr;  // no writer process on Windows
}

OutputFile::~OutputFile() {
    delete state_;
}

bool OutputFile::Write(std::string_view content, std::string& reason) {
    if (!state_->file) {
        reason = "the file is closed";
        return false;
    }
    while (!content.empty()) {
        const DWORD chunk = content.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(state_->file.get(), content.data(), chunk, &written, nullptr)) {
            reason = platform::SystemErrorText("cannot write", GetLastError());
            return false;
        }
        content.remove_prefix(written);
    }
    return true;
}

int OutputFile::Descriptor() const {
    return -1;
}

std::optional<uint64_t> OutputFile::RegularFileSize() const {
    LARGE_INTEGER size{};
    if (state_->file && GetFileType(state_->file.get()) == FILE_TYPE_DISK &&
        GetFileSizeEx(state_->file.get(), &size)) {
        return static_cast<uint64_t>(size.QuadPart);
    }
    return std::nullopt;
}

bool OutputFile::Truncate(uint64_t size, std::string& reason) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(state_->file.get(), position, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(state_->file.get())) {
        reason = platform::SystemErrorText("cannot cut the file back", GetLastError());
        return false;
    }
    return true;
}

bool OutputFile::Close(std::string& reason) {
    if (state_->file && !CloseHandle(state_->file.release())) {
        reason = platform::SystemErrorText("cannot close", GetLastError());
        return false;
    }
    return true;
}

}  // namespace status_host
