// Interlocked counting as sequentially consistent atomics, so that reference
// counts shared between COM threads are race-free (and visible to ThreadSanitizer).
#include <platform/windows_api.h>

#include <atomic>

namespace {

std::atomic_ref<LONG> AsAtomic(LONG volatile* addend) {
    // The volatile qualifier is Windows' spelling of "shared"; the atomic
    // operations below are what make the access safe.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(addend));
}

}  // namespace

extern "C" LONG InterlockedIncrement(LONG volatile* addend) {
    return AsAtomic(addend).fetch_add(1) + 1;
}

extern "C" LONG InterlockedDecrement(LONG volatile* addend) {
    return AsAtomic(addend).fetch_sub(1) - 1;
}
