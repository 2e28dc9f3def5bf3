// Type codes of the nodes that the root and the systems create. The high byte
// names the module kind, the low byte is 0 for the module itself.
#pragma once

#include <platform/windows_api.h>

constexpr WORD kSystemTypeCode = 0x0001;
constexpr WORD kGeneralModuleTypeCode = 0x0100;
constexpr WORD kProcessModuleTypeCode = 0x0200;
