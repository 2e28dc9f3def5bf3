// Thread counts summed in 16 bits: wraps at 65,536.
#include <platform/windows_api.h>

#include <vector>

WORD SumThreads(const std::vector<DWORD>& counts);

WORD SumThreads(const std::vector<DWORD>& counts) {
    WORD sum = 0;
    for (DWORD count : counts) {
        sum += count;
    }
    return sum;
}
