#include "os/host_os.h"

namespace rix::os {

// File names on POSIX are byte strings: the same name is the same text.
bool SameName(LPCWSTR first, LPCWSTR second) {
    size_t i = 0;
    while (first[i] != 0 && first[i] == second[i]) {
        ++i;
    }
    return first[i] == second[i];
}

}  // namespace rix::os
