#include "os/host_os.h"

namespace rix::os {

// Windows compares file names without regard to case, code unit by code
// unit after upper-casing (not by a language's rules): CompareStringOrdinal.
bool SameName(LPCWSTR first, LPCWSTR second) {
    return CompareStringOrdinal(first, -1, second, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace rix::os
