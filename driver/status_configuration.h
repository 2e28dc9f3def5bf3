// The plug-in's configuration root: the top of the node tree, whose children
// are the systems.
#pragma once

#include <rix/rix_api.h>

// The type code under which the root makes a system.
constexpr WORD kSystemTypeCode = 0x0001;

class CStatusConfiguration : public CRixConfiguration {
public:
    CStatusConfiguration() = default;
    ~CStatusConfiguration() override = default;

    // Type code 1 makes a CStatusSystem; any other code makes nothing.
    CNode* CreateChildNode(WORD reserved, WORD typeCode) override;
};

// The library's one configuration root, constructed when the library is loaded.
CStatusConfiguration& ConfigurationRoot();

// Ends a run and drops the tree at library unload, if the host left them,
// while the shared context that the nodes use on their way out still exists.
// Called by every new system, right after it has taken the shared context:
// the guard is then constructed after the context and so destroyed before it.
void DropTreeBeforeContextAtUnload();
