#include "run/channel_catalog.h"

#include <platform/text.h>

#include <algorithm>

namespace status_host {
namespace {

// Names end up in JSON and SVG, which need valid UTF-8.
std::string ValidUtf8(const std::string& text) {
    return platform::Utf8FromWide(platform::WideFromUtf8(text));
}

double EffectiveRate(const rix::OutlineNode& module, const rix::OutlineNode& channel, ChannelKind kind) {
    // A process module samples all its channels at the module's own rate.
    if (KindIsProcess(kind) && module.hasSampleRate) {
        return module.sampleRate;
    }
    return channel.hasSampleRate ? channel.sampleRate : 0.0;
}

}  // namespace

std::optional<ChannelKind> ChannelKindFromType(WORD typeCode) {
    for (const ChannelKindInfo& row : kChannelKinds) {
        for (const uint16_t code : row.typeCodes) {
            if (code != 0 && code == typeCode) {
                return row.kind;
            }
        }
    }
    return std::nullopt;
}

std::string ParameterValue(const rix::OutlineNode& node, const std::string& name) {
    for (const auto& [key, value] : node.parameters) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

ChannelCatalog::ChannelCatalog(const rix::Outline& outline) {
    for (const auto& system : outline.systems) {
        for (const auto& module : system.children) {
            for (const auto& channel : module.children) {
                const auto kind = ChannelKindFromType(channel.type);
                if (!kind || !channel.hasId) {
                    continue;
                }
                ChannelInfo info;
                info.id = channel.id;
                info.typeCode = channel.type;
                info.kind = *kind;
                info.name = ValidUtf8(channel.name.empty() ? KindName(*kind) : channel.name);
                if (KindIsProcess(*kind)) {
                    info.processName = ValidUtf8(ParameterValue(module, kProcessNameParameter));
                }
                if (*kind == ChannelKind::FreeDiskSpace) {
                    info.diskPath = ValidUtf8(ParameterValue(channel, kDiskPathParameter));
                }
                info.sampleRate = EffectiveRate(module, channel, *kind);
                info.active = system.active && module.active && channel.active;
                channels_.push_back(std::move(info));
            }
        }
    }
    for (int i = 0; i < static_cast<int>(channels_.size()); ++i) {
        byId_.emplace_back(channels_[static_cast<size_t>(i)].id, i);
    }
    std::sort(byId_.begin(), byId_.end());
}

int ChannelCatalog::IndexOf(DWORD id) const {
    const auto it = std::lower_bound(byId_.begin(), byId_.end(), std::make_pair(id, -1));
    return (it != byId_.end() && it->first == id) ? it->second : -1;
}

const ChannelInfo* ChannelCatalog::Find(DWORD id) const {
    const int index = IndexOf(id);
    return index < 0 ? nullptr : &channels_[static_cast<size_t>(index)];
}

std::vector<const ChannelInfo*> ChannelCatalog::ActiveChannels() const {
    std::vector<const ChannelInfo*> active;
    for (const auto& channel : channels_) {
        if (channel.active) {
            active.push_back(&channel);
        }
    }
    return active;
}

}  // namespace status_host
