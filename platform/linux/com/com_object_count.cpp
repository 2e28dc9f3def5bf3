// The count of live runtime COM objects.
#include "com/com_object.h"

#include <platform/com_diagnostics.h>

namespace platform::com {

std::atomic<long>& LiveObjectCounter() {
    static std::atomic<long> live{0};
    return live;
}

}  // namespace platform::com

namespace platform::diagnostics {
long LiveComObjects() {
    return com::LiveObjectCounter().load();
}
}  // namespace platform::diagnostics
