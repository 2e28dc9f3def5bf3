#include <modules/decimation.h>

DWORD DecimationFor(DWORD basePeriodMs, DWORD modulePeriodMs) {
    if (basePeriodMs == 0 || basePeriodMs >= modulePeriodMs) {
        return 1;
    }
    return modulePeriodMs / basePeriodMs;
}
