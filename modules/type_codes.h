// Type codes of the modules that a system creates and of the channels that
// the two module kinds create. The high byte names the module kind (1 general,
// 2 process); the low byte is 0 for the module itself and numbers its channels.
#pragma once

#include <platform/windows_api.h>

constexpr WORD kGeneralModuleTypeCode = 0x0100;
constexpr WORD kProcessModuleTypeCode = 0x0200;

constexpr WORD kCpuLoadTypeCode = 0x0101;
constexpr WORD kFreeDiskSpaceTypeCode = 0x0102;
constexpr WORD kUsedMemoryTypeCode = 0x0103;
constexpr WORD kFreeDiskSpaceAltTypeCode = 0x0104;  // the same channel under a second code

constexpr WORD kProcessCpuLoadTypeCode = 0x0201;
constexpr WORD kProcessMemoryTypeCode = 0x0202;
constexpr WORD kProcessThreadCountTypeCode = 0x0203;
