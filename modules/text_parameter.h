// Reading a text parameter of a node into one of the plug-in's fixed buffers.
#pragma once

#include <rix/rix_api.h>

// Copies the parameter `name` of `node` into `destination` (room for
// `capacity` characters, terminator included) when it exists as a non-empty
// text, and returns true; otherwise leaves `destination` alone and returns
// false. A text too long for the buffer is cut, with a warning in the trace
// naming the parameter and the part that was kept.
bool ReadTextParameter(CRixNode& node, LPCWSTR name, LPWSTR destination, DWORD capacity);
