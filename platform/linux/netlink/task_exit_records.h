// The final CPU times of processes, from the kernel's taskstats exit records.
//
// When a thread ends the kernel sends a record with its CPU times to every
// listener on the TASKSTATS generic netlink family (registering needs
// CAP_NET_ADMIN, as the process connector does); the record of a group's last
// thread carries the AGROUP flag. A process handle that has been reaped can no
// longer read its stat, so its last window would be lost; summing the records
// of its group gives the times it ended with, as a Windows handle keeps them.
//
// Only groups that a handle watches are kept. The records of threads that
// ended before the watch began are not summed, so the sum is never taken as
// less than what the handle read itself (see MergeFinalTimes).
#pragma once

#include <platform/linux/types.h>

#include <linux/filter.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// One thread's exit, as the kernel reported it.
struct TaskExitRecord {
    uint32_t pid = 0;   // the thread
    uint32_t tgid = 0;  // its group (the process)
    uint64_t userMicroseconds = 0;
    uint64_t systemMicroseconds = 0;
    bool groupEnded = false;  // the last thread of its group
};

// Appends the thread exit records in one datagram of the TASKSTATS family
// `family`; other messages, the group summaries (which carry no CPU times)
// and malformed or truncated parts are skipped.
void ParseTaskstatsDatagram(const void* data, size_t length, uint16_t family,
                            std::vector<TaskExitRecord>& out);

// A socket filter that the kernel runs on each message for the listener: a
// thread exit record passes only when its group is one of `groups`; every
// other message (answers, records of a layout it does not know) passes too.
// At most kMostFilteredGroups groups; beyond that no filter is attached.
constexpr size_t kMostFilteredGroups = 256;
std::vector<sock_filter> TaskExitFilter(uint16_t family, const std::vector<uint32_t>& groups);

// The times of an ended process: the group's records where they add up to
// more than the handle's last reading, else that reading. Neither part ever
// goes below the last reading (a module counts each part's growth).
struct CpuTimes {
    ULONGLONG kernel = 0;  // 100-ns units
    ULONGLONG user = 0;
};
CpuTimes MergeFinalTimes(const CpuTimes& lastRead, const CpuTimes& recorded);

namespace task_exit {

// Starts summing the exit records of the group `tgid` that started at
// `startTicks` (stat field 22). False when exit records cannot be had here;
// then nothing is kept and FinalTimes has nothing to give.
bool Watch(uint32_t tgid, uint64_t startTicks);
void Unwatch(uint32_t tgid, uint64_t startTicks);

// The summed times of a watched group whose last thread has ended, once its
// record has arrived; nothing while it runs, when records were lost, or
// without exit records. Call it after the end was seen: the kernel sends a
// record before the thread's end shows in procfs.
std::optional<CpuTimes> FinalTimes(uint32_t tgid, uint64_t startTicks);

// Whether records are being received (the listener could register).
bool Active();

// How long the listener's thread lets records gather after a drain before it
// waits for the next one: the time in which a receive buffer of
// `receiveBufferBytes` fills at a hundred thousand thread exits a second
// (about 2.3 KB of buffer each), held to 1..100 ms. With the usual 16 MB of
// a privileged socket that is 72 ms, so a machine where threads end at any
// rate drains at most about 14 times a second (waking the thread at most
// twice a drain: at the end of its sleep, and at the first record when none
// was waiting), and an idle machine not at all (it waits for readability
// without a timeout). Records beyond
// that rate are dropped by the kernel, and the groups watched then keep their
// last reading (see FinalTimes).
std::chrono::milliseconds DrainInterval(int receiveBufferBytes);

}  // namespace task_exit
}  // namespace platform
