// Working-set bytes summed in 32 bits: wraps at 4 GiB.
#include <platform/windows_api.h>

#include <vector>

DWORD SumWorkingSets(const std::vector<PROCESS_MEMORY_COUNTERS>& counters);

DWORD SumWorkingSets(const std::vector<PROCESS_MEMORY_COUNTERS>& counters) {
    DWORD sum = 0;
    for (const PROCESS_MEMORY_COUNTERS& c : counters) {
        sum += c.WorkingSetSize;
    }
    return sum;
}
