#include "procfs/procfs.h"

#include <platform/unique_any.h>
#include <platform/unique_fd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::procfs {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr ULONGLONG kMaxBytes = std::numeric_limits<SIZE_T>::max();

struct dir_traits {
    using type = DIR*;
    static DIR* Invalid() noexcept { return nullptr; }
    static void Close(DIR* dir) noexcept { ::closedir(dir); }
};
using unique_dir = unique_any<dir_traits>;

// Fields after the closing ')' of the name, counted from 0 at field 3.
enum StatIndex : size_t {
    kState = 0,        // field 3
    kPpid = 1,         // field 4
    kFlags = 6,        // field 9
    kUtime = 11,       // field 14
    kStime = 12,       // field 15
    kNumThreads = 17,  // field 20
    kStartTime = 19,   // field 22
    kFieldsNeeded = 20,
};

thread_local std::string tLastProblem;

}  // namespace

ULONGLONG ClockTicksPerSecond() {
    static const ULONGLONG ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<ULONGLONG>(value) : 100ULL;
    }();
    return ticks;
}

std::string Root() {
    const char* value = std::getenv(kRootVariable);
    if (value != nullptr && value[0] != '\0') {
        return value;
    }
    return "/proc";
}

bool IsLiveRoot(const std::string& root) {
    return root == "/proc" || root == "/proc/";
}

std::optional<PidStat> ParsePidStat(std::string_view content) {
    const size_t open = content.find('(');
    const size_t close = content.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    PidStat stat;
    stat.comm.assign(content.substr(open + 1, close - open - 1));

    std::string_view fields[kFieldsNeeded];
    size_t count = 0;
    std::string_view rest = content.substr(close + 1);
    size_t pos = 0;
    while (count < kFieldsNeeded) {
        while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\n')) {
            ++pos;
        }
        if (pos >= rest.size()) {
            break;
        }
        const size_t end = rest.find_first_of(" \n", pos);
        const size_t stop = end == std::string_view::npos ? rest.size() : end;
        fields[count++] = rest.substr(pos, stop - pos);
        pos = stop;
    }
    if (count < kFieldsNeeded || fields[kState].size() != 1) {
        return std::nullopt;
    }
    stat.state = fields[kState][0];
    if (!ParseNumber(fields[kFlags], stat.flags)) {
        stat.flags = 0;  // informative only: a record is not refused for it
    }
    if (!ParseNumber(fields[kPpid], stat.ppid) || !ParseNumber(fields[kUtime], stat.utimeTicks) ||
        !ParseNumber(fields[kStime], stat.stimeTicks) || !ParseNumber(fields[kNumThreads], stat.numThreads) ||
        !ParseNumber(fields[kStartTime], stat.startTimeTicks)) {
        return std::nullopt;
    }
    // Counts that no kernel can hold are refused: times must convert to
    // FILETIME units and thread counts be summed without wrapping.
    if (stat.utimeTicks > kMaxTicks || stat.stimeTicks > kMaxTicks || stat.startTimeTicks > kMaxTicks ||
        stat.numThreads > kMaxThreadsPerProcess) {
        return std::nullopt;
    }
    return stat;
}

std::optional<ULONGLONG> ParseStatmResidentBytes(std::string_view content, ULONGLONG pageSize) {
    // "size resident shared text lib data dt", in pages.
    const size_t first = content.find(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = content.substr(first + 1);
    const size_t end = rest.find_first_of(" \n");
    ULONGLONG pages = 0;
    if (!ParseNumber(rest.substr(0, end), pages) || (pageSize != 0 && pages > kMaxBytes / pageSize)) {
        return std::nullopt;
    }
    return pages * pageSize;
}

std::optional<PidStat> ReadPidStat(DWORD pid) {
    return ReadPidStat(Root(), pid);
}

std::optional<PidStat> ReadPidStat(const std::string& root, DWORD pid) {
    std::string content;
    const std::string path = PidPath(root, pid, "stat");
    // The kernel's own stat is a regular one-record file: no type check, one read.
    bool read = false;
    if (IsLiveRoot(root)) {
        const unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        read = file && ReadLiveRecord(file.get(), content);
    } else {
        read = ReadWholeFile(path, content);
    }
    if (!read) {
        return std::nullopt;
    }
    auto stat = ParsePidStat(content);
    if (!stat) {
        SetLastProblem(path + ": line 1: malformed stat record '" + content.substr(0, 200) + "'");
    }
    return stat;
}

std::vector<DWORD> ListPids() {
    return ListPids(Root());
}

std::vector<DWORD> ListPids(const std::string& root, bool* listed) {
    std::vector<DWORD> pids;
    const unique_dir dir(::opendir(root.c_str()));
    if (listed != nullptr) {
        *listed = static_cast<bool>(dir);
    }
    if (!dir) {
        return pids;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        DWORD pid = 0;
        if (ParseNumber(std::string_view(entry->d_name), pid)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::optional<std::string> ReadExePath(DWORD pid) {
    return ReadExePath(Root(), pid);
}

std::optional<std::string> ReadExePath(const std::string& root, DWORD pid) {
    return ReadLink(PidPath(root, pid, "exe"));
}

std::optional<std::string> ReadGroupExePath(const std::string& root, DWORD pid) {
    auto exe = ReadExePath(root, pid);
    if (exe || errno != ENOENT) {
        return exe;
    }
    const int leaderError = errno;
    if (auto threadExe = ReadLiveThreadExePath(root, pid)) {
        return threadExe;
    }
    errno = leaderError;
    return std::nullopt;
}

std::optional<std::string> ReadLiveThreadExePath(const std::string& root, DWORD pid) {
    if (const DWORD thread = LiveThreadOf(root, pid); thread != 0) {
        const std::string taskFolder = PidPath(root, pid, "task");
        return ReadLink(PidPath(taskFolder, thread, "exe"));
    }
    return std::nullopt;
}

std::optional<std::string> ReadLink(const std::string& link) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            break;
        }
        // A full buffer may mean truncation: grow and read again.
        target.resize(target.size() * 2);
    }
    if (StripDeletedSuffix(target).size() == target.size()) {
        return target;
    }
    // The suffix is the kernel's mark only when the file is gone: a file that
    // is really named so is still there, and it is the one the link leads to.
    struct stat linked {};
    struct stat named {};
    const int savedErrno = errno;
    const bool realName = ::stat(link.c_str(), &linked) == 0 && ::stat(target.c_str(), &named) == 0 &&
                          linked.st_dev == named.st_dev && linked.st_ino == named.st_ino;
    errno = savedErrno;
    if (!realName) {
        target.resize(StripDeletedSuffix(target).size());
    }
    return target;
}

std::string_view StripDeletedSuffix(std::string_view path) {
    if (path.size() >= kDeletedSuffix.size() &&
        path.substr(path.size() - kDeletedSuffix.size()) == kDeletedSuffix) {
        path.remove_suffix(kDeletedSuffix.size());
    }
    return path;
}

bool IsEndedState(char state) {
    return state == 'Z' || state == 'X' || state == 'x';
}

DWORD LiveThreadIn(int processFolder, DWORD leader) {
    const int taskFd = ::openat(processFolder, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskFd < 0) {
        return 0;
    }
    DIR* tasks = ::fdopendir(taskFd);
    if (tasks == nullptr) {
        ::close(taskFd);
        return 0;
    }
    std::string content;
    std::vector<DWORD> threads;
    while (const dirent* entry = ::readdir(tasks)) {
        DWORD tid = 0;
        if (ParseNumber(std::string_view(entry->d_name), tid)) {
            threads.push_back(tid);
        }
    }
    DWORD live = 0;
    for (const DWORD tid : threads) {
        if (tid == leader) {
            continue;
        }
        const std::string leaf = std::to_string(tid) + "/stat";
        if (!ReadWholeFileAt(::dirfd(tasks), leaf.c_str(), content)) {
            continue;  // ended since the listing
        }
        const auto stat = ParsePidStat(content);
        if (stat && !IsEndedState(stat->state)) {
            live = tid;
            break;
        }
    }
    ::closedir(tasks);
    return live;
}

DWORD LiveThreadOf(const std::string& root, DWORD pid) {
    const int folder = ::open(PidPath(root, pid, "").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return 0;
    }
    const DWORD live = LiveThreadIn(folder, pid);
    ::close(folder);
    return live;
}

std::string NameWithoutExe(const std::string& root, DWORD pid, const std::string& comm) {
    constexpr size_t kCommLength = 15;  // TASK_COMM_LEN less its terminator
    if (comm.size() < kCommLength) {
        return comm;
    }
    std::string commandLine;
    if (!ReadWholeFile(PidPath(root, pid, "cmdline"), commandLine)) {
        return comm;
    }
    const std::string_view program = BaseName(std::string_view(commandLine.c_str()));
    return program.size() > comm.size() && program.substr(0, comm.size()) == comm ? std::string(program)
                                                                                  : comm;
}

bool GroupIsRunning(const std::string& root, DWORD pid, const PidStat& stat) {
    if (!IsEndedState(stat.state)) {
        return true;
    }
    // A zombie leader counts among its group's threads until it is reaped:
    // with a count of one, no other thread runs on and the task list need not be read.
    return stat.state == 'Z' && stat.numThreads > 1 && LiveThreadOf(root, pid) != 0;
}

DWORD RunnableThreadCount(const PidStat& stat) {
    return IsEndedState(stat.state) && stat.numThreads > 1 ? stat.numThreads - 1 : stat.numThreads;
}

std::string_view BaseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string PidPath(const std::string& root, DWORD pid, std::string_view leaf) {
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), pid);
    (void)ec;
    std::string path;
    path.reserve(root.size() + 12 + leaf.size());
    path.append(root);
    path.push_back('/');
    path.append(digits, end);
    path.push_back('/');
    path.append(leaf);
    return path;
}

namespace {

// Reads `file` to its end into `out`. With `wholeRecord`, a read that
// returns less than it was offered and ends a line ends the file too (see
// ReadLiveRecord). False, with `out` empty, when a read fails.
bool ReadToEnd(int file, std::string& out, bool wholeRecord) {
    out.resize(out.capacity() < 4096 ? 4096 : out.capacity());
    size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            out.resize(out.size() * 2);
        }
        const size_t offered = out.size() - used;
        const ssize_t n = ::read(file, out.data() + used, offered);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            out.clear();
            return false;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
        if (wholeRecord && static_cast<size_t>(n) < offered && out[used - 1] == '\n') {
            break;
        }
    }
    out.resize(used);
    return true;
}

// Reads `file` to its end into `out` and closes it; errno survives the close.
bool ReadToEndAndClose(unique_fd file, std::string& out) {
    const bool ok = ReadToEnd(file.get(), out, false);
    const int savedErrno = errno;
    file.reset();
    errno = savedErrno;
    return ok;
}

// Opens `path` (relative to `folder`) for reading only if it is a regular
// file. A FIFO or device placed under the root must not block the caller:
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and anything
// but a regular file is refused before it is read (EINVAL).
unique_fd OpenRegularFile(int folder, const char* path) {
    unique_fd file(::openat(folder, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) {
        return file;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        const int savedErrno = errno;
        file.reset();
        errno = savedErrno;
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.reset();
        errno = EINVAL;
    }
    return file;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
    unique_fd file = OpenRegularFile(AT_FDCWD, path.c_str());
    return file && ReadToEndAndClose(std::move(file), out);
}

bool ReadWholeFileAt(int folder, const char* leaf, std::string& out) {
    unique_fd file = OpenRegularFile(folder, leaf);
    return file && ReadToEndAndClose(std::move(file), out);
}

bool ReadLiveRecord(int file, std::string& out) {
    return ReadToEnd(file, out, true);
}

const std::string& LastProblem() {
    return tLastProblem;
}

void SetLastProblem(std::string problem) {
    tLastProblem = std::move(problem);
}

}  // namespace platform::procfs
