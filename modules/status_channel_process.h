// The contract of the per-process channels: the process module prepares them
// once per run and asks them to measure on each of its samples.
#pragma once

#include <rix/rix_api.h>

class IStatusModule;

class CStatusChannelProcess : public CRixPacket {
public:
    ~CStatusChannelProcess() override = default;

    // Once per run, before acquisition starts. Returns 0.
    virtual HRESULT Prepare() = 0;
    // Measures the module's listed processes once and delivers one value
    // stamped `timeStamp`. `module` is the process module that owns the
    // channel. Returns 0.
    virtual HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) = 0;
};
