// The classes that the runtime serves itself, by their creation functions.
#pragma once

#include <platform/windows_api.h>

namespace platform::com {

HRESULT CreateWbemLocator(REFIID riid, void** object);
HRESULT CreateUnsecuredApartment(REFIID riid, void** object);

}  // namespace platform::com
