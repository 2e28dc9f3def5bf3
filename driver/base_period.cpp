#include <driver/base_period.h>

#include <driver/period_conversion.h>

double FasterRate(double fastest, double candidate) {
    return candidate > fastest ? candidate : fastest;
}

DWORD BasePeriodMs(double fastestRate) {
    const DWORD period = PeriodMsFromDouble(1000.0 / fastestRate);
    return period > kLongestBasePeriodMs ? kLongestBasePeriodMs : period;
}
