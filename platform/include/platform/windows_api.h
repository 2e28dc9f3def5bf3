// The slice of the Windows interface that the plug-in and the host library use.
//
// On Windows this is the SDK itself. Everywhere else the declarations below are
// our own, written from the documented contracts, and implemented by the
// platform library from the live machine (procfs, statvfs, netlink).
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <oleauto.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <wbemidl.h>

// Wide string literal in the platform's WCHAR type.
#define WSTR(s) L##s

// Marks a function exported by the plug-in under its plain name. The 32-bit
// Windows build undecorates the stdcall names through a module definition file.
#define STATUS_EXPORT extern "C"

#else

#include <platform/linux/types.h>
#include <platform/linux/kernel.h>
#include <platform/linux/oleauto.h>
#include <platform/linux/com.h>
#include <platform/linux/wbem.h>

#endif
