// The contract of the system-wide channels: the general module prepares them
// once per run and asks them to measure on each of its samples.
#pragma once

#include <rix/rix_api.h>

class IStatusModule;

class CStatusChannelGeneral : public CRixPacket {
public:
    ~CStatusChannelGeneral() override = default;

    // Once per run, before acquisition starts. Returns 0.
    virtual HRESULT Prepare() = 0;
    // Measures once and delivers one value stamped `timeStamp`. `module` is
    // the general module that owns the channel. Returns 0.
    virtual HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) = 0;
};
