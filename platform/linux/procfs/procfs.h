// Reading the process file system: the configurable root, the per-process
// `stat`, `statm` and `exe` entries, and the listing of process ids.
//
// Readers are kept apart from parsers so the parsers can be tested on strings.
// Every reader takes the root at the time of the call, so tests can switch
// between fixture trees and the live /proc by setting STATUS_PROCFS_ROOT.
#pragma once

#include <platform/linux/types.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::procfs {

// The whole of `text` as a decimal number of type T; false for an empty text,
// anything besides digits, or a value that does not fit T. The one number
// parser of the procfs readers.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Name of the environment variable that moves the procfs root.
inline constexpr const char* kRootVariable = "STATUS_PROCFS_ROOT";

// $STATUS_PROCFS_ROOT if set and non-empty, else "/proc"; read on every call.
std::string Root();

// True when `root` is the kernel's own /proc, whose process ids are the
// machine's (a fixture tree's are not).
bool IsLiveRoot(const std::string& root);

// The clock ticks a second in which procfs counts times (sysconf(_SC_CLK_TCK),
// 100 should it not answer), read once.
ULONGLONG ClockTicksPerSecond();

// The largest clock-tick count that converts to 100-ns units without overflow
// at any tick rate (sysconf(_SC_CLK_TCK) >= 1): about 58,000 years at 100 Hz.
inline constexpr ULONGLONG kMaxTicks = 0xFFFFFFFFFFFFFFFFULL / 10'000'000ULL;

// The kernel's limit of process ids (PID_MAX_LIMIT), and so of the threads
// that one process can have.
inline constexpr DWORD kMaxThreadsPerProcess = 4'194'304;

// The fields of /proc/<pid>/stat that the provider uses.
struct PidStat {
    std::string comm;              // field 2, without its parentheses
    char state = '?';              // field 3
    DWORD ppid = 0;                // field 4
    unsigned flags = 0;            // field 9, the kernel's PF_ bits
    ULONGLONG utimeTicks = 0;      // field 14, clock ticks
    ULONGLONG stimeTicks = 0;      // field 15, clock ticks
    ULONGLONG startTimeTicks = 0;  // field 22, clock ticks after boot
    DWORD numThreads = 0;          // field 20
};

// PF_EXITING: the process has begun to exit (its exe link is already gone).
inline constexpr unsigned kExitingFlag = 0x4;

// Parses the content of a stat file. The name runs from the first '(' to the
// LAST ')': it may hold spaces, parentheses and newlines, so the numbered
// fields are counted only after that last ')'. nullopt when a field is missing
// or not a number, a time exceeds kMaxTicks or the thread count
// kMaxThreadsPerProcess (counts that would wrap where they are converted or
// summed).
std::optional<PidStat> ParsePidStat(std::string_view content);

// The resident size in bytes: the second field of a statm file (pages) times
// `pageSize`. nullopt when it is missing, not a number, or the bytes do not
// fit a SIZE_T.
std::optional<ULONGLONG> ParseStatmResidentBytes(std::string_view content, ULONGLONG pageSize);

// <root>/<pid>/stat, read and parsed; nullopt when unreadable or malformed.
std::optional<PidStat> ReadPidStat(DWORD pid);
std::optional<PidStat> ReadPidStat(const std::string& root, DWORD pid);

// Numeric entries of the root, in listing order. Empty when the root cannot be
// listed; `listed` (if given) tells the two empty cases apart.
std::vector<DWORD> ListPids();
std::vector<DWORD> ListPids(const std::string& root, bool* listed = nullptr);

// readlink of <root>/<pid>/exe with the " (deleted)" of an unlinked file
// removed. nullopt when unreadable (a kernel thread, a process of another user
// without rights, a process that has gone); errno then tells why.
std::optional<std::string> ReadExePath(DWORD pid);
std::optional<std::string> ReadExePath(const std::string& root, DWORD pid);

// The executable of the thread group `pid`: its own exe link, or, when its
// leader has exited while other threads run on (the leader's link is gone
// then), the link of a live thread. nullopt with errno from the leader's link
// when neither can be read.
std::optional<std::string> ReadGroupExePath(const std::string& root, DWORD pid);
// The second half of that: the exe link of a live thread of the group `pid`
// other than its leader; nullopt when there is none or it cannot be read.
std::optional<std::string> ReadLiveThreadExePath(const std::string& root, DWORD pid);

// readlink of `path`, with a trailing " (deleted)" removed when the file it
// names is in fact gone (a file may really be named "x (deleted)"); nullopt
// with errno set when the link cannot be read.
std::optional<std::string> ReadLink(const std::string& path);

// Removes a trailing " (deleted)", the kernel's mark on the link of a file
// that has been unlinked.
std::string_view StripDeletedSuffix(std::string_view path);

// True for the stat states of a task that has ended (zombie or dead).
bool IsEndedState(char state);

// A thread of the thread group `leader` (whose procfs folder is open as
// `processFolder`) that has not ended, other than the leader; 0 when there is
// none. A leader that has exited (state Z) while such a thread runs leaves a
// running process.
DWORD LiveThreadIn(int processFolder, DWORD leader);
// The same for the group `pid` under `root`.
DWORD LiveThreadOf(const std::string& root, DWORD pid);

// The name of a process whose executable cannot be read (another user's):
// its stat name `comm`, which the kernel cuts to 15 bytes, or, where it was
// cut, the file name of the program in its command line that it begins.
std::string NameWithoutExe(const std::string& root, DWORD pid, const std::string& comm);

// A process whose stat reads `stat` is running: its leader runs, or the
// leader has exited and a thread of its group runs on.
bool GroupIsRunning(const std::string& root, DWORD pid, const PidStat& stat);

// The threads of a running process that can run, as Windows counts them:
// num_threads less a leader that has exited, which the kernel keeps counting
// (as a zombie) until the whole group is reaped.
DWORD RunnableThreadCount(const PidStat& stat);

// The part after the last '/'.
std::string_view BaseName(std::string_view path);

// <root>/<pid>/<leaf>.
std::string PidPath(const std::string& root, DWORD pid, std::string_view leaf);

// Reads a whole file into `out` (reusing its storage). procfs reports sizes of
// 0 or 4096, so this reads until end of file instead of trusting the size.
// Only a regular file is read: a FIFO or device is refused (EINVAL) without
// blocking. False with errno set when the file cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);
// The same for `leaf` inside the open folder `folder`.
bool ReadWholeFileAt(int folder, const char* leaf, std::string& out);

// Reads a one-record file of the kernel's own /proc (a process's stat or
// statm), open as `file`, into `out` (reusing its storage): the kernel writes
// such a record whole into a read that has room for it, so a read that
// returns less than it was offered and ends a line is the whole file, and
// the read that would meet its end is spared. Not for files of several
// records (maps, net/*), whose reads may stop short of their end. False with
// errno set when it cannot be read.
bool ReadLiveRecord(int file, std::string& out);

// Text of the last parse failure on this thread, naming the file, line and
// value, for diagnostics after a call failed with ERROR_INVALID_DATA.
const std::string& LastProblem();
void SetLastProblem(std::string problem);

}  // namespace platform::procfs
