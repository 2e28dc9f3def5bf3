#include <modules/status_module.h>

#include <modules/child_walk.h>

namespace {

// One sample an hour: the rate of a module without an active channel.
constexpr double kFloorSampleRate = 1.0 / 3600.0;

}  // namespace

double IStatusModule::GetMaxSampleRate() {
    double fastest = kFloorSampleRate;
    ForEachActiveChild(*this, [&fastest](CNode& child) {
        // Every child of a module is a channel, hence a host node with a rate.
        const double rate = static_cast<CRixNode&>(child).GetSampleRate();
        if (rate > fastest) {  // a rate that is not a number never wins
            fastest = rate;
        }
    });
    return fastest;
}
