#include <driver/status_configuration.h>

#include <driver/node_type_codes.h>
#include <driver/status_system.h>

namespace {

// Constructed at library load, before any entry point can run. The shared
// context is created later, on first use, so it is destroyed before this.
CStatusConfiguration configurationRoot;

}  // namespace

CNode* CStatusConfiguration::CreateChildNode(WORD, WORD typeCode) {
    if (typeCode == kSystemTypeCode) {
        return new CStatusSystem();
    }
    return nullptr;
}

CStatusConfiguration& ConfigurationRoot() {
    return configurationRoot;
}
