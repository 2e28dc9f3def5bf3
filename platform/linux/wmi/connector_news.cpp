#include "wmi/connector_news.h"

#include "procfs/procfs.h"
#include "wmi/process_scan.h"

#include <platform/unique_fd.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform::wmi {

std::optional<ProcessRecord> ProcfsReads::Read(uint32_t pid, const ProcessRecord* sameExecutableAs) {
    return ReadProcess(root_, pid, sameExecutableAs);
}

bool ProcfsReads::Runs(uint32_t pid) {
    return ProcessRuns(root_, pid);
}

std::optional<std::string> ProcfsReads::ExePath(uint32_t pid) {
    return procfs::ReadGroupExePath(root_, pid);
}

bool ProcfsReads::Reaped(uint32_t pid) {
    // The null signal tells a reaped process most cheaply (EPERM: it exists
    // and is someone else's).
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool ProcfsReads::GroupMayRun(uint32_t pid) {
    // A pidfd polls readable once every thread of the group has exited, even
    // while its leader waits to be reaped; a pid that is gone has none.
    const unique_fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (!pidfd) {
        return errno != ESRCH;  // other failures (no pidfds here, no descriptor left) tell nothing
    }
    pollfd p{pidfd.get(), POLLIN, 0};
    return !(poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0);
}

// `news` begins with `heldOver` events held over from the window before.
void ConnectorNews::Fold(const std::vector<ConnectorEvent>& news, size_t heldOver) {
    items_.clear();
    bornItems_.clear();
    knownExitItems_.clear();
    for (size_t i = 0; i < news.size(); ++i) {
        const ConnectorEvent& event = news[i];
        const auto found = bornItems_.find(event.pid);
        Item* life = found != bornItems_.end() ? &items_[found->second] : nullptr;
        switch (event.type) {
        case ConnectorEvent::Type::NewProcess: {
            // A pid is taken again only after its process was reaped.
            if (life != nullptr) {
                life->pidReused = true;
            }
            const auto exited = knownExitItems_.find(event.pid);
            if (exited != knownExitItems_.end()) {
                items_[exited->second].pidReused = true;
                knownExitItems_.erase(exited);
            }
            bornItems_[event.pid] = items_.size();
            items_.push_back({event, true});
            items_.back().heldOver = i < heldOver;
            continue;
        }
        case ConnectorEvent::Type::Exec:
            if (life != nullptr && !life->ended) {
                life->execed = true;
                continue;
            }
            break;
        case ConnectorEvent::Type::Exit:
            if (life != nullptr && !life->ended) {
                life->ended = true;
                continue;
            }
            knownExitItems_[event.pid] = items_.size();
            break;
        case ConnectorEvent::Type::ThreadExit:
            // Another thread of a process born here: whether the group still
            // runs is asked when the window is handled.
            if (life != nullptr) {
                continue;
            }
            break;
        }
        items_.push_back({event});
        items_.back().heldOver = i < heldOver;
    }
}

void ConnectorNews::HandleWindow(std::vector<ConnectorEvent>& news, std::vector<ProcessEvent>& events,
                                 bool thick, uint64_t oldEnoughNs) {
    // Holding a new process over saves a read that scan mode does not make;
    // holding an end saves a look at its group in either mode.
    const bool holdNewborns = thick && !scanMode_;
    window_.swap(held_);
    const size_t heldOver = window_.size();
    window_.insert(window_.end(), news.begin(), news.end());
    news.clear();
    held_.clear();
    Fold(window_, heldOver);
    window_.clear();
    for (const Item& item : items_) {
        // Gone for certain: reaped, or its pid taken again.
        const bool gone = item.bornHere && item.ended && (item.pidReused || reads_.Reaped(item.event.pid));
        const bool young = item.event.stampNs == 0 || item.event.stampNs > oldEnoughNs;
        if (holdNewborns && item.bornHere && !item.heldOver && !gone && (item.ended || young)) {
            // Its news, as far as it matters for a process that runs or for
            // one whose parent has not reaped it yet: whether a thread of
            // that one runs on costs three system calls more, which a
            // window's wait mostly saves, since by then most parents have
            // reaped.
            held_.push_back(item.event);
            if (item.execed) {
                held_.push_back({ConnectorEvent::Type::Exec, item.event.pid});
            }
            if (item.ended) {
                held_.push_back({ConnectorEvent::Type::Exit, item.event.pid});
            }
        } else if (item.bornHere) {
            HandleBorn(item, gone, events);
        } else if (item.event.type == ConnectorEvent::Type::Exit) {
            const bool reaped = item.pidReused || reads_.Reaped(item.event.pid);
            if (thick && !item.heldOver && !reaped) {
                // As for a process born here: its parent mostly reaps it
                // within a window, and then its end costs no look at its group.
                held_.push_back(item.event);
            } else {
                HandleKnown(item.event, reaped, events);
            }
        } else {
            HandleKnown(item.event, false, events);
        }
    }
    items_.clear();
}

// A process born in the window: read once if it may still run, not at all
// when it was reaped (or its pid taken again) before the window was handled.
void ConnectorNews::HandleBorn(const Item& item, bool gone, std::vector<ProcessEvent>& events) {
    const uint32_t pid = item.event.pid;
    ForgetLeaderless(pid);  // the pid names a new process
    if (item.ended) {
        // The table learns of the end all the same: a scan under way may have
        // listed the process while it lived.
        if (gone || !reads_.GroupMayRun(pid)) {
            table_.Ended(pid, events);
            return;
        }
        // A group whose leader went first and whose other threads run on: a
        // running process until its last thread ends.
        if (auto process = reads_.Read(pid, nullptr)) {
            AddLeaderless(pid);
            table_.Seen(*process, events);
        } else {
            table_.Ended(pid, events);
        }
        return;
    }
    ++outlivers_;
    // A pid the table still knows was taken by this process: it is read now,
    // since the scan would take the old record as up to date.
    ProcessRecord previous;
    if (scanMode_ && !table_.Find(pid, previous)) {
        scanDue_ = true;  // the scan reads it if it still runs then
        return;
    }
    if (auto process = ReadBorn(item)) {
        table_.Seen(*process, events);
    }
}

// The fork's news tells what stat would (the pid, the parent, the start), so
// a new process costs one read of its exe link, or none when it has not run
// exec and the table knows its parent, whose program it runs. Now and then
// the start is checked against stat; should the clocks ever disagree (a time
// namespace, say), stat is read from then on. A process whose link cannot be
// read (gone, or another user's) is read as a scan reads it.
std::optional<ProcessRecord> ConnectorNews::ReadBorn(const Item& item) {
    const ConnectorEvent& fork = item.event;
    ProcessRecord parent;
    const bool known = !item.execed && fork.parent != 0 && table_.Find(fork.parent, parent);
    const bool check = bornSinceCheck_++ % kCheckStartEvery == 0;
    if (fork.startTime != 0 && startsAgree_ && !check) {
        ProcessRecord process{fork.pid, fork.parent, fork.startTime, {}, {}, true};
        if (known) {
            process.name = parent.name;
            process.path = parent.path;
            return process;
        }
        if (auto exe = reads_.ExePath(fork.pid)) {
            process.name = std::string(procfs::BaseName(*exe));
            process.path = std::move(*exe);
            return process;
        }
    }
    auto read = reads_.Read(fork.pid, known ? &parent : nullptr);
    if (read && fork.startTime != 0 &&
        !SameStart(*read, {fork.pid, fork.parent, fork.startTime, {}, {}, true})) {
        startsAgree_ = false;
    }
    return read;
}

// A leader's exit ends its process only when no thread of the group runs
// on; such a group ends with the exit of its last thread.
void ConnectorNews::HandleKnown(const ConnectorEvent& item, bool reaped, std::vector<ProcessEvent>& events) {
    switch (item.type) {
    case ConnectorEvent::Type::Exit:
        // A group whose threads have all exited needs no read to be known as ended.
        if (!reaped && reads_.GroupMayRun(item.pid) && reads_.Runs(item.pid)) {
            AddLeaderless(item.pid);
        } else {
            table_.Ended(item.pid, events);
        }
        break;
    case ConnectorEvent::Type::ThreadExit:
        // Only the last thread of a leaderless group ends a process.
        if (leaderless_.count(item.pid) != 0 && !reads_.Runs(item.pid)) {
            ForgetLeaderless(item.pid);
            table_.Ended(item.pid, events);
        }
        break;
    case ConnectorEvent::Type::NewProcess: break;  // folded as born in the window
    case ConnectorEvent::Type::Exec: {
        ForgetLeaderless(item.pid);
        // An exec keeps the pid, start time and parent of the process the
        // table knows from its fork: only the new program is read.
        ProcessRecord process;
        if (table_.Find(item.pid, process)) {
            if (auto exe = reads_.ExePath(item.pid)) {
                process.name = std::string(procfs::BaseName(*exe));
                process.path = std::move(*exe);
                table_.Seen(process, events);
                break;
            }
        } else if (scanMode_) {
            // A process born in an earlier window and left to the scan.
            scanDue_ = true;
            break;
        }
        if (auto read = reads_.Read(item.pid, nullptr)) {
            table_.Seen(*read, events);
        } else {
            table_.Doubt(item.pid);  // it may run on under its new program
        }
        break;
    }
    }
}

void ConnectorNews::AddLeaderless(uint32_t pid) {
    if (leaderless_.insert(pid).second) {
        leaderlessChanged_ = true;
        leaderlessAdded_ = true;
    }
}

void ConnectorNews::ForgetLeaderless(uint32_t pid) {
    if (leaderless_.erase(pid) != 0) {
        leaderlessChanged_ = true;
    }
}

std::optional<std::vector<uint32_t>> ConnectorNews::TakeLeaderlessChange() {
    if (!std::exchange(leaderlessChanged_, false)) {
        return std::nullopt;
    }
    return std::vector<uint32_t>(leaderless_.begin(), leaderless_.end());
}

void ConnectorNews::RecheckLeaderless(std::vector<ProcessEvent>& events) {
    if (!std::exchange(leaderlessAdded_, false)) {
        return;
    }
    for (auto it = leaderless_.begin(); it != leaderless_.end();) {
        if (reads_.Runs(*it)) {
            ++it;
            continue;
        }
        table_.Ended(*it, events);
        it = leaderless_.erase(it);
        leaderlessChanged_ = true;
    }
}

bool ScanModeSwitch::Update(size_t outlivers, Clock::time_point now) {
    if (now - secondStart_ >= std::chrono::seconds(1)) {
        // A second without windows counts as one without news.
        const bool calm = now - secondStart_ >= std::chrono::seconds(2);
        const size_t last = calm ? 0 : thisSecond_;
        if (last >= kScanFromOutliversPerSecond) {
            scanning_ = true;
        } else if (last < kScanFromOutliversPerSecond / 2) {
            scanning_ = false;
        }
        secondStart_ = now;
        thisSecond_ = 0;
    }
    thisSecond_ += outlivers;
    return scanning_;
}

}  // namespace platform::wmi
