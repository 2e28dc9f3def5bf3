#include <driver/status_configuration.h>

#include <context/status_context.h>
#include <driver/acquisition.h>
#include <driver/status_system.h>
#include <modules/status_module.h>

namespace {

// Constructed at library load, before any entry point can run. The shared
// context is created later, on first use, so it is destroyed before this.
CStatusConfiguration configurationRoot;

// The configuration root outlives the context (it is constructed first), but
// its nodes call the context when they are destroyed: a process module takes
// its watch entries out of the list. A host that unloads without ExitDriver
// would otherwise have the root drop them after the context is gone, with
// acquisition threads possibly still ticking.
// While the process ends, its other threads are already gone: nothing is
// stopped or dropped then.
struct TreeDropper {
    ~TreeDropper() {
        if (CStatusContext::ProcessIsTerminating()) {
            return;
        }
        StopSystemsStillRunning(ConfigurationRoot());
        ConfigurationRoot().Clear();
    }
};

}  // namespace

CNode* CStatusConfiguration::CreateChildNode(WORD, WORD typeCode) {
    return CreateOrReportFailure(*this, [typeCode]() -> CNode* {
        if (typeCode == kSystemTypeCode) {
            return new CStatusSystem();
        }
        return nullptr;
    });
}

CStatusConfiguration& ConfigurationRoot() {
    return configurationRoot;
}

void DropTreeBeforeContextAtUnload() {
    static TreeDropper dropper;
}
