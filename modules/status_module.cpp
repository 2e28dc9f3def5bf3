#include <modules/status_module.h>

#include <modules/period_rules.h>

double IStatusModule::GetMaxSampleRate() {
    // A module without an active channel samples once an hour.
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
