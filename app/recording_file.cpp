#include "recording_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace status_host {

RecordingFile::RecordingFile(rix::UniqueFd fd, std::string label, RecordFormat format)
    : fd_(std::move(fd)), label_(std::move(label)), format_(format) {}

std::unique_ptr<RecordingFile> RecordingFile::Create(const std::string& path, RecordFormat format,
                                                     std::string& error) {
    rix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<RecordingFile> file(new RecordingFile(std::move(fd), path, format));
    file->Append(RecordHeader(format));
    file->linesWritten_ = 0;  // the header is not a sample
    if (!file->Error().empty()) {
        error = file->Error();
        return nullptr;
    }
    return file;
}

std::unique_ptr<RecordingFile> RecordingFile::FromDescriptor(rix::UniqueFd fd, const std::string& label,
                                                             RecordFormat format) {
    std::unique_ptr<RecordingFile> file(new RecordingFile(std::move(fd), label, format));
    file->Append(RecordHeader(format));
    file->linesWritten_ = 0;
    return file;
}

bool RecordingFile::Append(const std::string& lines) {
    if (!error_.empty() || !fd_.Valid()) {
        return false;
    }
    if (!rix::WriteAll(fd_.Get(), lines)) {
        error_ = label_ + ": " + std::strerror(errno);
        failed_.store(true, std::memory_order_release);
        return false;
    }
    linesWritten_ += static_cast<uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
    return true;
}

bool RecordingFile::Close() {
    if (fd_.Valid() && fd_.Reset() != 0 && error_.empty()) {
        error_ = label_ + ": " + std::strerror(errno);
    }
    return error_.empty();
}

}  // namespace status_host
