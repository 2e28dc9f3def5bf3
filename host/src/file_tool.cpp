// The public file services, on top of the system interface.
#include "os/host_os.h"

#include <rix/file_tool.h>

namespace rix {
namespace {

#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
    const os::FileBytes file = os::ReadFileBytes(path);
    if (file.result != S_OK) {
        error = path + ": " + file.error;
        return false;
    }
    content.assign(file.bytes.begin(), file.bytes.end());
    return true;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::string& error) {
    const std::string reason = os::ReplaceFileAtomically(path, content);
    if (!reason.empty()) {
        error = path + ": " + reason;
        return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t separator = path.find_last_of(kSeparators);
    if (separator == std::string::npos) {
        return ".";
    }
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

std::string BaseName(const std::string& path) {
    const size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace rix
