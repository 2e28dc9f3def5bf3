#include "recording/recording_file.h"

#include <fmt/format.h>

#include <cstring>

namespace status_host {
namespace {

using Clock = std::chrono::steady_clock;

// What the run and its writer process say to each other on the socket: a
// request is a header and its lines; a report a header and its error text.
struct RequestHeader {
    uint64_t bytes = 0;
    uint64_t samples = 0;
};

enum ReportState : uint32_t { kWritten = 0, kFailed = 1, kClosed = 2 };

struct ReportHeader {
    uint64_t samplesWritten = 0;
    uint32_t state = kWritten;
    uint32_t errorBytes = 0;
};

// What the run keeps for a writer that takes nothing (a file system that has
// stopped answering): past it the recording fails rather than the run's
// memory growing without bound.
constexpr size_t kMaxUnsentBytes = 64u << 20;

}  // namespace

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
    if (writer_) {
        if (unsent_.size() + lines.size() > kMaxUnsentBytes) {
            Fail(
                fmt::format("{}: the file system has taken no write for the last {} MB ({} samples "
                            "were not written)",
                            label_, kMaxUnsentBytes >> 20, samplesHanded_ + samples - samplesWritten_));
            return false;
        }
        const RequestHeader header{lines.size(), samples};
        unsent_.append(reinterpret_cast<const char*>(&header), sizeof header);
        unsent_ += lines;
        samplesHanded_ += samples;
        return TalkToWriter() && error_.empty();
    }
    std::string reason;
    if (!output_->Write(lines, reason)) {
        error_ = label_ + ": " + reason;
        CutBackAfterFailure();
        Fail(error_);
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

void RecordingFile::Fail(std::string error) {
    if (error_.empty() || error_ == error) {
        error_ = std::move(error);
    }
    failed_.store(true, std::memory_order_release);
}

bool RecordingFile::WriteFromOwnProcess(const std::string& writer, std::string& error) {
    if (writer_ || !wholeSize_ || !error_.empty()) {
        return false;
    }
    writer_ = WriterProcess::Start({writer, label_}, output_->Descriptor(), error);
    if (!writer_) {
        return false;
    }
    // Ours is closed now, while the file system still answers: a close at
    // the end of the run would wait for it as a write does.
    std::string reason;
    output_->Close(reason);
    return true;
}

bool RecordingFile::TalkToWriter() {
    bool alive = true;
    while (!unsent_.empty()) {
        const long sent = writer_->SendSome(unsent_);
        if (sent <= 0) {
            alive = sent == 0;
            break;
        }
        unsent_.erase(0, static_cast<size_t>(sent));
    }
    alive = writer_->ReceiveSome(reports_) && alive;
    size_t at = 0;
    ReportHeader report;
    while (reports_.size() - at >= sizeof report) {
        std::memcpy(&report, reports_.data() + at, sizeof report);
        if (reports_.size() - at - sizeof report < report.errorBytes) {
            break;
        }
        const std::string error = reports_.substr(at + sizeof report, report.errorBytes);
        at += sizeof report + report.errorBytes;
        samplesWritten_ = report.samplesWritten;
        if (!error.empty()) {
            Fail(error);
        }
        writerClosed_ = writerClosed_ || report.state == kClosed;
    }
    reports_.erase(0, at);
    if (!alive && !writerClosed_) {
        Fail(fmt::format("{}: the writer process ended ({} samples were not written)", label_,
                         samplesHanded_ - samplesWritten_));
    }
    return alive || writerClosed_;
}

// The writer is given what is still unsent and the end of the input, then
// at most kWriterStopLimit to write it all and close the file.
bool RecordingFile::CloseWriter() {
    const Clock::time_point deadline = Clock::now() + kWriterStopLimit;
    bool inputEnded = false;
    while (!writerClosed_ && TalkToWriter() && !writerClosed_) {
        if (unsent_.empty() && !inputEnded) {
            writer_->EndInput();
            inputEnded = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            const std::string notWritten = fmt::format(
                "{}: the file system has not answered a write within {} s of the stop: {} samples "
                "were not written (writer process {} still waits for it and ends once it answers)",
                label_, kWriterStopLimit.count(), samplesHanded_ - samplesWritten_, writer_->Pid());
            error_ = error_.empty() ? notWritten : error_ + "; " + notWritten.substr(label_.size() + 2);
            failed_.store(true, std::memory_order_release);
            break;
        }
        writer_->Wait(!unsent_.empty(), std::min(left, std::chrono::milliseconds(100)));
    }
    writer_.reset();
    return error_.empty();
}

void RecordingFile::ServeWriterRequests(int socket, int descriptor, const std::string& label) {
    std::unique_ptr<OutputFile> output = OutputFile::FromDescriptor(descriptor);
    RecordingFile file(std::move(output), label, RecordFormat::Csv);
    auto report = [&](ReportState state) {
        ReportHeader header{file.samplesWritten_, state, static_cast<uint32_t>(file.error_.size())};
        std::string message(reinterpret_cast<const char*>(&header), sizeof header);
        message += file.error_;
        return WriterProcess::WriteAll(socket, message);
    };
    RequestHeader header;
    std::string lines;
    while (WriterProcess::ReadExactly(socket, &header, sizeof header)) {
        if (header.bytes > kMaxUnsentBytes) {
            break;  // never sent by the run: the stream is not ours
        }
        lines.resize(static_cast<size_t>(header.bytes));
        if (!WriterProcess::ReadExactly(socket, lines.data(), lines.size())) {
            break;
        }
        const bool written = file.Append(lines, header.samples);
        if (!report(written ? kWritten : kFailed)) {
            return;
        }
    }
    file.Close();
    report(kClosed);
}

bool RecordingFile::Close() {
    if (writer_) {
        return CloseWriter();
    }
    std::string reason;
    if (!output_->Close(reason) && error_.empty()) {
        error_ = label_ + ": " + reason;
    }
    return error_.empty();
}

}  // namespace status_host
