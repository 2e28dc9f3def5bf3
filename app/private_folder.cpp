#include "private_folder.h"

#include "unique_fd.h"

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
        error = "cannot create a private temporary folder: " + Reason(pattern);
        return nullptr;
    }
    return std::unique_ptr<PrivateFolder>(new PrivateFolder(buffer.data()));
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = Reason(path);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        error = Reason(path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    content.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = Reason(path);
            return false;
        }
        if (n == 0) {
            return true;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
}

bool WriteNewFile(const std::string& path, const std::string& content, std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid() || !WriteAll(fd.Get(), content.data(), content.size()) || fd.Reset() != 0) {
        error = Reason(path);
        return false;
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& target, const std::string& content, std::string& error) {
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + (slash == std::string::npos ? "/" : "") + "." + base + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    UniqueFd fd(::mkstemp(buffer.data()));
    if (!fd.Valid()) {
        error = Reason(pattern);
        return false;
    }
    const std::string temporary = buffer.data();
    struct stat original {};
    const mode_t mode = ::stat(target.c_str(), &original) == 0 ? (original.st_mode & 07777) : 0644;
    const bool written = WriteAll(fd.Get(), content.data(), content.size()) &&
                         ::fchmod(fd.Get(), mode) == 0 && ::fsync(fd.Get()) == 0;
    if (!written || fd.Reset() != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = Reason(target);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace status_host
