// Small plug-in outlines for the tests: one channel node, and a catalog of one
// system holding one module with the given channels.
#pragma once

#include "run/channel_catalog.h"

#include <string>
#include <utility>
#include <vector>

namespace status_host_test {

inline rix::OutlineNode ChannelNode(WORD type, DWORD id, const std::string& name) {
    rix::OutlineNode node;
    node.element = "channel";
    node.type = type;
    node.id = id;
    node.hasId = true;
    node.name = name;
    return node;
}

inline status_host::ChannelCatalog OneModuleCatalog(WORD moduleType, std::vector<rix::OutlineNode> channels) {
    rix::OutlineNode module;
    module.element = "module";
    module.type = moduleType;
    module.children = std::move(channels);
    rix::OutlineNode system;
    system.element = "system";
    system.type = 1;
    system.children = {module};
    rix::Outline outline;
    outline.systems = {system};
    return status_host::ChannelCatalog(outline);
}

}  // namespace status_host_test
