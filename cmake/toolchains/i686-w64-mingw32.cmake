# Cross-build for 32-bit Windows with mingw-w64 (Debian g++-mingw-w64-i686),
# posix threading flavour: the plug-in and the host library use std::thread
# and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(STATUS_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${STATUS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STATUS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${STATUS_MINGW_TRIPLET}-windres)

# Doubles in SSE2 registers, as Windows compilers do for 32-bit code (x87's
# excess precision would round periods differently: 1000 / (1/300 Hz) must be
# 300000 ms, not 299999), and no 16-byte stack alignment assumed of callers
# built by other compilers (the host, Windows' own thread starts).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")

set(CMAKE_FIND_ROOT_PATH /usr/${STATUS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
