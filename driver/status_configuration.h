// The plug-in's configuration root: the top of the node tree, whose children
// are the systems.
#pragma once

#include <rix/rix_api.h>

class CStatusConfiguration : public CRixConfiguration {
public:
    CStatusConfiguration() = default;
    ~CStatusConfiguration() override = default;

    // Type code 1 makes a CStatusSystem; any other code makes nothing.
    CNode* CreateChildNode(WORD reserved, WORD typeCode) override;
};

// The library's one configuration root, constructed when the library is loaded.
CStatusConfiguration& ConfigurationRoot();
