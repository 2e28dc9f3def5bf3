// Host-private state behind every CNode.
#pragma once

#include <rix/nodes.h>

#include <platform/text.h>

#include <memory>
#include <utility>
#include <vector>

namespace rix {

struct NodeState {
    WORD type = 0;
    platform::WideString name;
    bool active = true;
    // Set when the node's read hooks accepted its element during Load.
    bool valid = false;
    bool hasId = false;
    DWORD id = 0;
    double sampleRate = 0.0;
    std::vector<std::pair<platform::WideString, platform::WideString>> parameters;
    // Owned; destroyed children first, through the virtual destructor.
    std::vector<std::unique_ptr<CNode>> children;
    // The node's element while its document is loaded.
    RixXmlNode* element = nullptr;
};

// Destroys `nodes` bottom-up (children before their parent), last first.
void DestroyNodes(std::vector<std::unique_ptr<CNode>>& nodes);

}  // namespace rix
