// What status-host knows about each configured channel: built once from the
// configuration's outline before acquisition starts, read-only afterwards (the
// data callback looks channels up in it on the acquisition threads).
#pragma once

#include "run/channel_kinds.h"

#include <rix/configuration_outline.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace status_host {

// The channel kind of a type code; nullopt for codes that are not channels.
std::optional<ChannelKind> ChannelKindFromType(WORD typeCode);
constexpr const char* KindName(ChannelKind kind) {
    return KindInfo(kind).name;
}
constexpr const char* KindUnit(ChannelKind kind) {
    return KindInfo(kind).unit;
}
// Size in bytes of the value the plug-in passes to the data callback.
constexpr unsigned KindValueSize(ChannelKind kind) {
    return KindInfo(kind).valueSize;
}
constexpr bool KindIsProcess(ChannelKind kind) {
    return KindInfo(kind).process;
}

struct ChannelInfo {
    DWORD id = 0;
    WORD typeCode = 0;
    ChannelKind kind = ChannelKind::CpuLoad;
    std::string name;         // as configured (valid UTF-8)
    std::string processName;  // process channels: the watched executable
    std::string diskPath;     // disk channels: the configured path, may be empty
    double sampleRate = 0.0;  // Hz as configured (process channels: the module's rate)
    bool active = true;       // system, module and channel all active
};

class ChannelCatalog {
public:
    ChannelCatalog() = default;
    explicit ChannelCatalog(const rix::Outline& outline);

    // Channels in configuration order.
    const std::vector<ChannelInfo>& Channels() const { return channels_; }
    // Null for an id the configuration does not name. Safe on any thread.
    const ChannelInfo* Find(DWORD id) const;
    // Index in Channels(), or -1.
    int IndexOf(DWORD id) const;
    std::vector<const ChannelInfo*> ActiveChannels() const;

private:
    std::vector<ChannelInfo> channels_;
    std::vector<std::pair<DWORD, int>> byId_;  // sorted by id
};

// The parameters that the plug-in reads: a process module's watched name and
// a disk channel's path. It reads no other.
inline constexpr const char* kProcessNameParameter = "processName";
inline constexpr const char* kDiskPathParameter = "diskPath";
// The module type codes.
inline constexpr WORD kGeneralModuleType = 256;
inline constexpr WORD kProcessModuleType = 512;

// Value of a node parameter, or "" when absent.
std::string ParameterValue(const rix::OutlineNode& node, const std::string& name);

}  // namespace status_host
