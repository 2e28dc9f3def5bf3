// Thread names for the metrics server.
#include "os/tool_os.h"

#include <pthread.h>

namespace status_host::os {

void NameThisThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

}  // namespace status_host::os
