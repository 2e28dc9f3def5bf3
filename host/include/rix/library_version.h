// The version of this build of the host library (the project's version; the
// interface it implements is V05.02).
#pragma once

#include <rix/export.h>

namespace rix {

RIX_API const char* LibraryVersion();

}  // namespace rix
