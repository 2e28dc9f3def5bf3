#include "recording/recording_file.h"

namespace status_host {

// Standard output may be a file opened for appending: what was there before
// the recording stays, only a failed batch is cut off.
RecordingFile::RecordingFile(std::unique_ptr<OutputFile> output, std::string label, RecordFormat format)
    : output_(std::move(output)),
      label_(std::move(label)),
      format_(format),
      wholeSize_(output_->RegularFileSize()) {}

std::unique_ptr<RecordingFile> RecordingFile::Create(std::unique_ptr<OutputFile> output,
                                                     const std::string& label, RecordFormat format,
                                                     std::string& error) {
    std::unique_ptr<RecordingFile> file(new RecordingFile(std::move(output), label, format));
    if (!file->Append(RecordHeader(format), 0)) {
        error = file->Error();
        return nullptr;
    }
    return file;
}

std::unique_ptr<RecordingFile> RecordingFile::FromStandardOutput(std::unique_ptr<OutputFile> output,
                                                                 const std::string& label,
                                                                 RecordFormat format) {
    std::unique_ptr<RecordingFile> file(new RecordingFile(std::move(output), label, format));
    file->Append(RecordHeader(format), 0);
    return file;
}

bool RecordingFile::Append(const std::string& lines, uint64_t samples) {
    if (!error_.empty()) {
        return false;
    }
    std::string reason;
    if (!output_->Write(lines, reason)) {
        error_ = label_ + ": " + reason;
        CutBackAfterFailure();
        failed_.store(true, std::memory_order_release);
        return false;
    }
    samplesWritten_ += samples;
    if (wholeSize_) {
        *wholeSize_ += lines.size();
    }
    return true;
}

// A write that stopped part-way through the batch (the disk filled up) has
// left the start of it, usually ending in half a line: take it back.
void RecordingFile::CutBackAfterFailure() {
    std::string reason;
    if (wholeSize_ && !output_->Truncate(*wholeSize_, reason)) {
        error_ += " (a partial line may remain: " + reason + ")";
    }
}

bool RecordingFile::Close() {
    std::string reason;
    if (!output_->Close(reason) && error_.empty()) {
        error_ = label_ + ": " + reason;
    }
    return error_.empty();
}

}  // namespace status_host
