// Thread names for the metrics server.
#include "os/tool_os.h"

namespace status_host::os {

// Thread descriptions need Windows 10 and the debugger to show them; the
// names serve the Linux tools and the benchmark.
void NameThisThread(const char*) {}

}  // namespace status_host::os
