# The 32-bit Windows build (preset "windows", toolchain
# cmake/toolchains/i686-w64-mingw32.cmake): settings for every target, the
# third-party libraries, and Wine as the emulator that runs the tests.

# Each DLL and program carries its own copy of the C++ runtime, libgcc and
# winpthread, so a plug-in folder needs nothing beside the two DLLs but
# Windows' own libraries. No exception may therefore cross a DLL boundary:
# each image has its own unwinder.
add_link_options(-static -Wl,--exclude-libs,ALL)
# Windows 7 is the oldest target: SetThreadDescription is looked up at run time.
# WIN32_LEAN_AND_MEAN keeps the old winsock.h out of windows.h, so that the
# metrics server's winsock2.h can follow it.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN)

include(${CMAKE_CURRENT_LIST_DIR}/windows_third_party.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/windows_image.cmake)
# The images' version resources: windres takes the definitions and include
# folders, not the compilers' options (-Wall and the like, which it refuses).
set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> <DEFINES> <INCLUDES> -O coff <SOURCE> <OBJECT>")

if(CMAKE_CROSSCOMPILING)
  find_program(STATUS_WINE wine)
  find_program(STATUS_WINESERVER wineserver)
  # The 64-bit loader and server, for the 64-bit (WOW64) prefix.
  find_program(STATUS_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(STATUS_WINESERVER64 wineserver64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT STATUS_WINE OR NOT STATUS_WINESERVER)
    message(WARNING "wine is not installed (Debian packages wine, wine32:i386): the tests cannot run")
  endif()
  if(NOT STATUS_WINE64 OR NOT STATUS_WINESERVER64)
    message(WARNING "wine64 is not installed (Debian package wine64): the tests cannot run in a 64-bit prefix")
  endif()
  # The build's own Wine prefixes (wine-prefix, and wine-prefix64 for WOW64);
  # ./dev starts a persistent wineserver for the one in use around the test run.
  set(STATUS_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
