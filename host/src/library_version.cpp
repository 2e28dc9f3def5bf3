#include <rix/library_version.h>

#include <status_version.h>

namespace rix {

const char* LibraryVersion() {
    return STATUS_VERSION;
}

}  // namespace rix
