// Apartment state shared by the COM functions of the runtime.
#pragma once

namespace platform::com {

// True when the calling thread may use COM objects: it entered an apartment
// itself, or some thread of the process entered the multithreaded apartment
// (which then holds every thread that did not choose otherwise).
bool ComUsableOnThisThread();

}  // namespace platform::com
