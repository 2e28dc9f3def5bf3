#include "os/host_os.h"

#include <rix/file_tool.h>
#include <rix/unique_fd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace rix::os {
namespace {

std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A temporary file beside the target, created exclusively with 0666 so that
// the umask applies as it would to a new file.
int CreateTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// A symbolic link stays a link: the file it points to is the one replaced.
std::string ResolvedTarget(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        return path;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;  // a dangling link is replaced by the file itself
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

}  // namespace

std::string ReplaceFileAtomically(const std::string& requestedPath, std::string_view content) {
    if (requestedPath.empty()) {
        return "no file name given";
    }
    const std::string path = ResolvedTarget(requestedPath);
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return "the target is a folder";
    }
    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    if (fd < 0) {
        return SystemError("cannot create a temporary file in the target's folder");
    }
    std::string error;
    if (!WriteAll(fd, content)) {
        error = SystemError("cannot write the temporary file");
    } else if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        error = SystemError("cannot give the temporary file the target's permissions");
    } else if (::fsync(fd) != 0) {
        error = SystemError("cannot flush the temporary file");
    }
    if (::close(fd) != 0 && error.empty()) {
        error = SystemError("cannot close the temporary file");
    }
    if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot replace the target");
    }
    if (!error.empty()) {
        ::unlink(temporary.c_str());
        return error;
    }
    // Make the rename itself durable; the new content is in place either way.
    const UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid()) {
        ::fsync(folder.Get());
    }
    return {};
}

}  // namespace rix::os
