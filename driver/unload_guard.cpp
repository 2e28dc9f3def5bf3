#include <driver/unload_guard.h>

#include <driver/acquisition.h>
#include <driver/status_configuration.h>

namespace {

// The configuration root outlives the context (it is constructed first), but
// its nodes call the context when they are destroyed: a process module takes
// its watch entries out of the list. A host that unloads without ExitDriver
// would otherwise have the root drop them after the context is gone, with
// acquisition threads possibly still ticking.
struct TreeDropper {
    ~TreeDropper() {
        StopSystemsStillRunning(ConfigurationRoot());
        ConfigurationRoot().Clear();
    }
};

}  // namespace

void DropTreeBeforeContextAtUnload() {
    static TreeDropper dropper;
}
