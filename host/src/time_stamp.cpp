// Time stamps: 100-ns units since 1970-01-01T00:00:00Z. The wall clock is read
// once; after that the monotonic clock advances the stamp, so a clock change
// never makes it go backwards within a run.
#include <rix/nodes.h>

#include <chrono>

namespace {

struct TimeAnchor {
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point monotonic = std::chrono::steady_clock::now();
};

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;

}  // namespace

HRESULT CRixNode::GetTimeStamp(LONGLONG* timeStamp) {
    if (timeStamp == nullptr) {
        return E_POINTER;
    }
    static const TimeAnchor anchor;
    const auto wall = std::chrono::duration_cast<Ticks>(anchor.wall.time_since_epoch());
    const auto elapsed =
        std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now() - anchor.monotonic);
    *timeStamp = static_cast<LONGLONG>((wall + elapsed).count());
    return S_OK;
}
