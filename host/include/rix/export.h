#pragma once

// The host library's public classes and functions. On Windows the library
// exports them (RIX_BUILDING_LIBRARY is set only when it is built) and its
// users import them from RtRixApiV05.02.dll; elsewhere they are the visible
// symbols of a library built with hidden visibility.
#if defined(_WIN32)
#if defined(RIX_BUILDING_LIBRARY)
#define RIX_API __declspec(dllexport)
#else
#define RIX_API __declspec(dllimport)
#endif
#else
#define RIX_API __attribute__((visibility("default")))
#endif
