// The contract through which a system's acquisition drives each of its
// modules, and the walk over a module's active children.
#pragma once

#include <rix/rix_api.h>

#include <exception>

class IStatusModule : public CRixModule {
public:
    ~IStatusModule() override = default;

    CNode* CreateChildNode(WORD reserved, WORD typeCode) override = 0;
    HRESULT ReadParameterList(RixXmlNode* element) override = 0;

    // Once per run, before the thread starts, with the system's base period.
    virtual HRESULT Prepare(DWORD periodMs) = 0;
    // Once per base tick, on the system's acquisition thread.
    virtual HRESULT Acquire(LONGLONG timeStamp) = 0;
    // Between ticks, on the acquisition thread (process modules only do work).
    virtual HRESULT Refresh(BOOL flag) = 0;
    // The highest sample rate of the active channels, at least 1/3600 Hz.
    virtual double GetMaxSampleRate();
};

// Calls `visit(child)` for every active child in index order: the walk that
// GetMaxSampleRate, Prepare and Acquire share. The count is read again after
// every child, as the host's list is the authority.
template <typename Visit>
void ForEachActiveChild(CNode& node, Visit visit) {
    for (WORD index = 0; index < node.GetChildNodeCount(); ++index) {
        CNode* child = node.GetChildNode(index);
        if (child != nullptr && child->IsActive() != 0) {
            visit(*child);
        }
    }
}

// What every factory of the plug-in runs its construction through: no
// exception may leave a CreateChildNode, since on Windows the host library
// has a runtime of its own and cannot catch it. An allocation, mutex or event
// failure is reported to the host library instead, which refuses the load.
template <typename Make>
CNode* CreateOrReportFailure(CNode& parent, Make make) noexcept {
    try {
        return make();
    } catch (const std::exception& error) {
        parent.ReportCreationFailure(error.what());
    } catch (...) {
        parent.ReportCreationFailure("an exception of unknown type");
    }
    return nullptr;
}
