// The plug-in's own module handle, as the loader gave it to DllMain.
#pragma once

#include <platform/windows_api.h>

HINSTANCE PluginModuleHandle();
