#include "os/output_file.h"

namespace status_host {

bool WriteNewFile(const std::string& path, const std::string& content, std::string& error) {
    std::unique_ptr<OutputFile> file = OutputFile::Create(path, OutputFile::Readers::OwnerOnly, error);
    if (!file) {
        return false;
    }
    std::string reason;
    if (!file->Write(content, reason) || !file->Close(reason)) {
        error = path + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace status_host
