// The services object of the namespace ROOT\CIMV2.
#pragma once

#include <platform/windows_api.h>

namespace platform::wmi {

// A new services object with the creator's reference; null when out of memory.
IWbemServices* NewWbemServices();

}  // namespace platform::wmi
