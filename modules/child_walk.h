// The walk over a module's active children that GetMaxSampleRate, Prepare and
// Acquire share.
#pragma once

#include <rix/rix_api.h>

// Calls `visit(child)` for every active child in index order. The count is
// read again after every child, as the host's list is the authority.
template <typename Visit>
void ForEachActiveChild(CNode& node, Visit visit) {
    for (WORD index = 0; index < node.GetChildNodeCount(); ++index) {
        CNode* child = node.GetChildNode(index);
        if (child != nullptr && child->IsActive() != 0) {
            visit(*child);
        }
    }
}
