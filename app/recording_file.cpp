#include "recording_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace status_host {

RecordingFile::RecordingFile(rix::UniqueFd fd, std::string label, RecordFormat format)
    : fd_(std::move(fd)), label_(std::move(label)), format_(format) {
    // Standard output may be a file opened for appending: what was there
    // before the recording stays, only a failed batch is cut off.
    struct stat info {};
    if (::fstat(fd_.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
        wholeSize_ = info.st_size;
    }
}

std::unique_ptr<RecordingFile> RecordingFile::Create(rix::UniqueFd fd, const std::string& label,
                                                     RecordFormat format, std::string& error) {
    std::unique_ptr<RecordingFile> file(new RecordingFile(std::move(fd), label, format));
    if (!file->Append(RecordHeader(format), 0)) {
        error = file->Error();
        return nullptr;
    }
    return file;
}

std::unique_ptr<RecordingFile> RecordingFile::FromDescriptor(rix::UniqueFd fd, const std::string& label,
                                                             RecordFormat format) {
    std::unique_ptr<RecordingFile> file(new RecordingFile(std::move(fd), label, format));
    file->Append(RecordHeader(format), 0);
    return file;
}

bool RecordingFile::Append(const std::string& lines, uint64_t samples) {
    if (!error_.empty() || !fd_.Valid()) {
        return false;
    }
    if (!rix::WriteAll(fd_.Get(), lines)) {
        error_ = label_ + ": " + std::strerror(errno);
        CutBackAfterFailure();
        failed_.store(true, std::memory_order_release);
        return false;
    }
    samplesWritten_ += samples;
    if (wholeSize_) {
        *wholeSize_ += static_cast<off_t>(lines.size());
    }
    return true;
}

// A write that stopped part-way through the batch (the disk filled up) has
// left the start of it, usually ending in half a line: take it back.
void RecordingFile::CutBackAfterFailure() {
    if (!wholeSize_) {
        return;
    }
    if (::ftruncate(fd_.Get(), *wholeSize_) != 0) {
        error_ += std::string(" (a partial line may remain: ") + std::strerror(errno) + ")";
    }
}

bool RecordingFile::Close() {
    if (fd_.Valid() && fd_.Reset() != 0 && error_.empty()) {
        error_ = label_ + ": " + std::strerror(errno);
    }
    return error_.empty();
}

}  // namespace status_host
