#include <modules/period_rules.h>

double FasterRate(double fastest, double candidate) {
    return candidate > fastest ? candidate : fastest;
}

DWORD BasePeriodMs(double fastestRate) {
    const DWORD period = PeriodMsFromDouble(1000.0 / fastestRate);
    return period > kLongestBasePeriodMs ? kLongestBasePeriodMs : period;
}

DWORD DecimationFor(DWORD basePeriodMs, DWORD modulePeriodMs) {
    if (basePeriodMs == 0 || basePeriodMs >= modulePeriodMs) {
        return 1;
    }
    return modulePeriodMs / basePeriodMs;
}
