// CoInitializeEx and CoUninitialize: each thread is in no apartment, in a
// single-threaded one or in the process's multithreaded one, with a count of
// balanced initialisations.
#include "com/com_apartment.h"

#include <platform/windows_api.h>

#include <atomic>

namespace {

enum class Apartment { None, SingleThreaded, MultiThreaded };

struct ThreadApartment {
    Apartment kind = Apartment::None;
    unsigned count = 0;
};

thread_local ThreadApartment thisThread;

// Threads currently initialised in the multithreaded apartment. A thread that
// ends without CoUninitialize keeps its share, as on Windows, where the
// apartment then lives until the process ends.
std::atomic<long> multithreadedMembers{0};

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

namespace platform::com {

bool ComUsableOnThisThread() {
    return thisThread.count > 0 || multithreadedMembers.load() > 0;
}

}  // namespace platform::com

extern "C" {

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
    if (reserved != nullptr || (coInit & ~kKnownFlags) != 0) {
        return E_INVALIDARG;
    }
    const Apartment wanted =
        (coInit & COINIT_APARTMENTTHREADED) != 0 ? Apartment::SingleThreaded : Apartment::MultiThreaded;
    if (thisThread.count > 0) {
        if (thisThread.kind != wanted) {
            return RPC_E_CHANGED_MODE;
        }
        ++thisThread.count;
        return S_FALSE;
    }
    thisThread.kind = wanted;
    thisThread.count = 1;
    if (wanted == Apartment::MultiThreaded) {
        multithreadedMembers.fetch_add(1);
    }
    return S_OK;
}

void CoUninitialize(void) {
    if (thisThread.count == 0) {
        return;
    }
    if (--thisThread.count == 0) {
        if (thisThread.kind == Apartment::MultiThreaded) {
            multithreadedMembers.fetch_sub(1);
        }
        thisThread.kind = Apartment::None;
    }
}

}  // extern "C"
