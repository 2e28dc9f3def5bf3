// The number of threads of an open process, as the tool-help process snapshot
// reports it, and the reading of a process module's figures on a tick. The
// Windows provider finds a process's thread count in a TH32CS_SNAPPROCESS
// snapshot; the Linux provider answers from the process's own procfs entry
// with the same result, so the cost does not grow with the number of processes.
#pragma once

#include <platform/windows_api.h>

#include <utility>
#include <vector>

// TRUE with the count (0 for a process that has ended or a handle that names
// no process); FALSE when the process table cannot be read at all.
extern "C" BOOL WINAPI PlatformGetProcessThreadCount(HANDLE process, DWORD* threadCount);

// What a reading takes besides the CPU times.
constexpr DWORD PLATFORM_READ_MEMORY = 0x1;   // the working set
constexpr DWORD PLATFORM_READ_THREADS = 0x2;  // the thread count

// What a process module reads of each listed process on a tick, in one
// reading: on Linux one read of the process's stat gives the CPU times and
// the thread count alike, and with the memory its statm is read through the
// same opened procfs folder. `timesRead`, `threadsRead` and `memoryRead` say
// what GetProcessTimes, PlatformGetProcessThreadCount and
// GetProcessMemoryInfo would have returned (a part not asked for reads as
// FALSE, 0); `memoryError` is the last error of a memory read that failed.
struct PLATFORM_PROCESS_COUNTERS {
    BOOL timesRead;
    FILETIME kernelTime;
    FILETIME userTime;
    BOOL threadsRead;
    DWORD threadCount;
    BOOL memoryRead;
    SIZE_T workingSetSize;
    DWORD memoryError;
};

namespace platform {

// The thread counts that the readings of one tick share, so that a tick costs
// at most one process snapshot however many processes and modules read
// threads. The Windows provider fills it at the first reading of a tick that
// asks for a thread count, from one reading of the system's process list (the
// list that a TH32CS_SNAPPROCESS snapshot is made from), and the tick's later
// readings look their process's id up in it (a Windows process
// id is not reused while a handle to the process is open). The Linux provider
// takes the count from the stat entry that the reading reads for the times,
// which costs nothing more and does not grow with the number of processes, so
// it leaves the table alone. Each system owns one, used only by its
// acquisition thread, and begins every tick with NewTick().
class TickThreadCounts {
public:
    // The next reading that asks for a thread count takes a new snapshot.
    void NewTick() { taken_ = false; }

    // The provider's side. Whether this tick's snapshot is taken, and then
    // whether it could be read (else the last error it failed with).
    bool Taken() const { return taken_; }
    bool Read() const { return read_; }
    DWORD Error() const { return error_; }
    // (process id, thread count) of every process of the snapshot, by id.
    const std::vector<std::pair<DWORD, DWORD>>& ById() const { return byId_; }
    // Fills the table through `take(entries, scratch)`, which appends the
    // snapshot's entries and returns whether it could be read. The table counts as
    // taken only once `take` has returned, so a take that throws is tried
    // again by the next reading.
    template <typename Take>
    void Fill(Take take) {
        byId_.clear();  // keeps its storage for the next tick
        const bool read = take(byId_, scratch_);
        error_ = read ? 0 : GetLastError();
        read_ = read;
        taken_ = true;
    }

private:
    bool taken_ = false;
    bool read_ = false;
    DWORD error_ = 0;
    std::vector<std::pair<DWORD, DWORD>> byId_;
    std::vector<BYTE> scratch_;  // the provider's storage for its reading, kept from tick to tick
};

}  // namespace platform

// Whether a working set read through PROCESS_MEMORY_COUNTERS is whole. A
// 32-bit process reading a 64-bit one gets a working set of 4 GiB or more cut
// to the largest SIZE_T, which is no reading: such a value counts as
// unreadable (ERROR_ARITHMETIC_OVERFLOW) rather than as 4 GiB.
constexpr bool WorkingSetFits(SIZE_T bytes) {
    return sizeof(SIZE_T) > 4 || bytes != static_cast<SIZE_T>(~SIZE_T{0});
}

// Reads the CPU times of `process` and the parts named by `parts`
// (PLATFORM_READ_*). A thread count is taken from `tick`'s table where the
// provider uses one (a null `tick` gives the reading a snapshot of its own).
extern "C" void WINAPI PlatformReadProcessCounters(HANDLE process, DWORD parts,
                                                   platform::TickThreadCounts* tick,
                                                   PLATFORM_PROCESS_COUNTERS* counters);
