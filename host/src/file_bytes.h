// Reads a whole configuration file, telling a missing file from an unreadable one.
#pragma once

#include <platform/windows_api.h>

#include <string>
#include <vector>

namespace rix {

struct FileBytes {
    HRESULT result = S_OK;  // RIX_E_FILE_NOT_FOUND, RIX_E_FILE_UNREADABLE or S_OK
    std::string error;      // why, when result is a failure
    std::vector<char> bytes;
};

FileBytes ReadFileBytes(const std::string& path);

}  // namespace rix
