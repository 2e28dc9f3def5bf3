// status-host-writer LABEL: writes a recording for status-host, so that a
// file system that stops answering holds this process and not the run.
// Standard input is a socket to the run, descriptor 3 the recording; see
// RecordingFile::WriteFromOwnProcess.
#include "os/writer_process.h"
#include "recording/recording_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    status_host::RecordingFile::ServeWriterRequests(0, status_host::WriterProcess::kFileDescriptor, argv[1]);
    return 0;
}
