// The contracts of the two channel kinds, and the unit in which the channels
// deliver byte counts. Each module prepares its channels once per run and asks
// them to measure on each of its samples.
#pragma once

#include <rix/rix_api.h>

class IStatusModule;

// A system-wide channel, made by the general module.
class CStatusChannelGeneral : public CRixPacket {
public:
    ~CStatusChannelGeneral() override = default;

    // Once per run, before acquisition starts. Returns 0.
    virtual HRESULT Prepare() = 0;
    // Measures once and delivers one value stamped `timeStamp`. `module` is
    // the general module that owns the channel. Returns 0.
    virtual HRESULT Acquire(LONGLONG timeStamp, IStatusModule* module) = 0;
};

// A per-process channel, made by the process module.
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

// Byte counts as the channels deliver them: whole MB of 2^20 bytes. The
// remainder is dropped and the count cut to 32 bits.
constexpr DWORD MegabytesFromBytes(ULONGLONG bytes) {
    return static_cast<DWORD>(bytes >> 20);
}
