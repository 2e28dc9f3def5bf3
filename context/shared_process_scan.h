// One reading of the process table shared by every process module that needs
// a full scan: the id and executable base name of each process that can be
// opened. A module asks for a scan that began after its request was made, so
// modules whose requests came before a scan began (in one system or in
// several) are served by that one scan instead of each reading the table.
#pragma once

#include <platform/windows_api.h>

#include <atomic>
#include <mutex>
#include <vector>

class SharedProcessScan {
public:
    // The mark of the newest scan begun. A request made now is served by any
    // scan whose mark is higher.
    ULONGLONG Mark() const { return begun_.load(); }

    // While a Preparation lives (the driver holds one while it prepares a
    // run's systems), PreparationMark is the mark taken when it began, so
    // every module prepared meanwhile is served by one scan that began after
    // the preparation did, instead of each reading the table. Without one it
    // is Mark(). Preparations are made on one thread at a time.
    class Preparation {
    public:
        explicit Preparation(SharedProcessScan& scan) : scan_(scan) {
            scan_.preparationMark_.store(scan_.Mark());
            scan_.preparing_.store(true);
        }
        ~Preparation() { scan_.preparing_.store(false); }
        Preparation(const Preparation&) = delete;
        Preparation& operator=(const Preparation&) = delete;

    private:
        SharedProcessScan& scan_;
    };
    ULONGLONG PreparationMark() const { return preparing_.load() ? preparationMark_.load() : Mark(); }

    // Calls visit(processId, baseName) for each process of a scan that began
    // after the mark `after`, reading the table anew unless the kept scan is
    // such a one; false when the table cannot be read. Other modules wait
    // meanwhile; `visit` must not request a scan itself.
    template <typename Visit>
    bool ForEachProcess(ULONGLONG after, Visit visit) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keptMark_ <= after) {
            const ULONGLONG mark = ++begun_;
            // Until the read has ended the kept lists serve no request: a
            // read cut short by a failed allocation leaves part of the table.
            keptMark_ = 0;
            keptRead_ = false;
            keptRead_ = ReadTableLocked();
            keptMark_ = mark;
        }
        if (!keptRead_) {
            return false;
        }
        for (size_t i = 0; i < processIds_.size(); ++i) {
            visit(processIds_[i], names_.data() + nameStarts_[i]);
        }
        return true;
    }

    // Calls visit(processId, exeFile) for each process of a tool-help
    // snapshot, which names also the processes that cannot be opened. Modules
    // whose full scan began after `after` share the snapshot taken for it;
    // a request with a newer mark gets a snapshot of its own. False when no
    // snapshot can be had.
    template <typename Visit>
    bool ForEachSnapshotProcess(ULONGLONG after, Visit visit) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!snapshotRead_ || snapshotMark_ <= after) {
            snapshotRead_ = false;  // as above: a walk cut short leaves part of the list
            snapshotRead_ = TakeSnapshotLocked();
            snapshotMark_ = keptMark_;
        }
        if (!snapshotRead_) {
            return false;
        }
        for (size_t i = 0; i < snapshotIds_.size(); ++i) {
            visit(snapshotIds_[i], snapshotNames_.data() + snapshotNameStarts_[i]);
        }
        return true;
    }

private:
    bool ReadTableLocked();
    bool TakeSnapshotLocked();

    std::mutex mutex_;
    std::atomic<ULONGLONG> begun_{0};
    std::atomic<bool> preparing_{false};
    std::atomic<ULONGLONG> preparationMark_{0};
    ULONGLONG keptMark_ = 0;
    bool keptRead_ = false;
    std::vector<DWORD> idBuffer_;     // EnumProcesses' buffer; keeps the size the largest table needed
    std::vector<DWORD> processIds_;   // the processes that could be opened and named
    std::vector<WCHAR> names_;        // their base names, each zero-terminated
    std::vector<size_t> nameStarts_;  // where each name starts in names_
    ULONGLONG snapshotMark_ = 0;      // the scan the snapshot was taken for
    bool snapshotRead_ = false;
    std::vector<DWORD> snapshotIds_;
    std::vector<WCHAR> snapshotNames_;
    std::vector<size_t> snapshotNameStarts_;
};
