#include "private_folder.h"

#include <rix/unique_fd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace status_host {
namespace {

std::string Reason(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

std::string TemporaryRoot() {
    const char* root = std::getenv("TMPDIR");
    return (root != nullptr && root[0] != '\0') ? root : "/tmp";
}

}  // namespace

std::unique_ptr<PrivateFolder> PrivateFolder::Create(std::string& error) {
    std::string pattern = TemporaryRoot() + "/status-host.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {  // mkdtemp creates the folder with mode 0700
        // The pattern's XXXXXX would name no file: say the folder it was to be made in.
        error =
            "cannot create a private temporary folder in " + TemporaryRoot() + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<PrivateFolder>(new PrivateFolder(buffer.data()));
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool WriteNewFile(const std::string& path, const std::string& content, std::string& error) {
    rix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid() || !rix::WriteAll(fd.Get(), content) || fd.Reset() != 0) {
        error = Reason(path);
        return false;
    }
    return true;
}

}  // namespace status_host
