#include "wmi/process_table.h"

#include <unordered_set>

namespace platform::wmi {

void ProcessTable::Reset(const std::vector<ProcessRecord>& processes) {
    std::lock_guard lock(mutex_);
    entries_.clear();
    endedSinceScan_.clear();
    for (const ProcessRecord& process : processes) {
        entries_[process.pid] = {process, 0};
    }
}

uint64_t ProcessTable::BeginScan() {
    std::lock_guard lock(mutex_);
    scanOpen_ = true;
    return mark_;
}

void ProcessTable::Replace(Entry& entry, const ProcessRecord& process, std::vector<ProcessEvent>& events) {
    const bool sameProcess = SameStart(entry.process, process);
    // An ending process loses its executable link before it becomes a zombie;
    // it keeps the name it was known by.
    if (sameProcess && process.path.empty() && !entry.process.path.empty()) {
        return;
    }
    if (sameProcess && entry.process.name == process.name) {
        entry.process = process;  // same name: only the details may have changed
        return;
    }
    events.push_back({ProcessEventKind::Deletion, entry.process});
    events.push_back({ProcessEventKind::Creation, process});
    entry.process = process;
}

void ProcessTable::ApplyScan(uint64_t scanMark, const std::vector<ProcessRecord>& scan,
                             std::vector<ProcessEvent>& events) {
    std::lock_guard lock(mutex_);
    std::unordered_set<uint32_t> present;
    present.reserve(scan.size());
    for (const ProcessRecord& process : scan) {
        present.insert(process.pid);
        auto it = entries_.find(process.pid);
        if (it == entries_.end()) {
            const auto ended = endedSinceScan_.find(process.pid);
            if (ended != endedSinceScan_.end() && ended->second > scanMark) {
                continue;  // ended during the scan
            }
            entries_[process.pid] = {process, scanMark};
            events.push_back({ProcessEventKind::Creation, process});
        } else if (it->second.mark <= scanMark) {
            Replace(it->second, process, events);
            it->second.doubted = false;
        }
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (present.count(it->first) == 0 && it->second.mark <= scanMark) {
            events.push_back({ProcessEventKind::Deletion, it->second.process});
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // Only the scan in progress needed them; the next one begins after now.
    endedSinceScan_.clear();
    scanOpen_ = false;
}

void ProcessTable::Seen(const ProcessRecord& process, std::vector<ProcessEvent>& events) {
    std::lock_guard lock(mutex_);
    const uint64_t mark = ++mark_;
    endedSinceScan_.erase(process.pid);
    auto it = entries_.find(process.pid);
    if (it == entries_.end()) {
        entries_[process.pid] = {process, mark};
        events.push_back({ProcessEventKind::Creation, process});
        return;
    }
    Replace(it->second, process, events);
    it->second.mark = mark;
    it->second.doubted = false;
}

void ProcessTable::Ended(uint32_t pid, std::vector<ProcessEvent>& events) {
    std::lock_guard lock(mutex_);
    const uint64_t mark = ++mark_;
    // Only a scan under way, which may have listed the process, needs to know
    // of its end; between scans the connector's storms of short-lived
    // processes would fill the record for nothing.
    if (scanOpen_) {
        endedSinceScan_[pid] = mark;
    }
    auto it = entries_.find(pid);
    if (it == entries_.end()) {
        return;
    }
    events.push_back({ProcessEventKind::Deletion, it->second.process});
    entries_.erase(it);
}

void ProcessTable::Doubt(uint32_t pid) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    if (it == entries_.end()) {
        return;
    }
    // Newer than a scan under way, which may have read the process before
    // the news: only a later scan settles it.
    it->second.mark = ++mark_;
    it->second.doubted = true;
}

bool ProcessTable::FindUpToDate(uint32_t pid, ProcessRecord& process) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(pid);
    if (it == entries_.end() || it->second.doubted) {
        return false;
    }
    process = it->second.process;
    return true;
}

bool ProcessTable::Find(uint32_t pid, ProcessRecord& process) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(pid);
    if (it == entries_.end()) {
        return false;
    }
    process = it->second.process;
    return true;
}

size_t ProcessTable::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace platform::wmi
