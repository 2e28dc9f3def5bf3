# Third-party code for the Windows cross-build, built from Debian packages:
# Debian ships no mingw builds of pugixml or GoogleTest.
#   pugixml     its Debian source package (apt-get source, needs a deb-src entry;
#               ./dev adds one for this machine's suites)
#   GoogleTest  /usr/src/googletest (package googletest)
#   {fmt}       header-only from /usr/include/fmt (libfmt-dev)
#   CLI11       header-only from /usr/include/CLI (libcli11-dev)
# Nothing of it is committed; it is fetched into and built in the build folder.

set(STATUS_THIRD_PARTY_DIR ${CMAKE_BINARY_DIR}/third_party)
file(MAKE_DIRECTORY ${STATUS_THIRD_PARTY_DIR})

# A Debian source package of the version installed for Linux (so both builds
# use the same code), unpacked once into the build folder. `marker` is a file
# of the unpacked tree; `out_dir` gets the folder that holds it.
function(status_fetch_debian_source package binary_package marker out_dir)
  file(GLOB found ${STATUS_THIRD_PARTY_DIR}/${package}-*/${marker})
  if(NOT found)
    find_program(APT_GET apt-get REQUIRED)
    execute_process(
      COMMAND dpkg-query -W "-f=\${source:Version}" ${binary_package}
      OUTPUT_VARIABLE version RESULT_VARIABLE version_status)
    set(request ${package})
    if(version_status EQUAL 0 AND version)
      set(request "${package}=${version}")
    endif()
    message(STATUS "Fetching the Debian source package ${request}")
    execute_process(
      COMMAND ${APT_GET} source -qq ${request}
      WORKING_DIRECTORY ${STATUS_THIRD_PARTY_DIR}
      RESULT_VARIABLE fetched
      OUTPUT_VARIABLE fetch_output ERROR_VARIABLE fetch_output)
    file(GLOB found ${STATUS_THIRD_PARTY_DIR}/${package}-*/${marker})
    if(NOT fetched EQUAL 0 OR NOT found)
      message(FATAL_ERROR
        "Cannot fetch the ${package} source package with 'apt-get source ${request}' "
        "(needs a deb-src entry for this machine's suites; './dev build windows' adds one):\n"
        "${fetch_output}")
    endif()
  endif()
  list(GET found 0 marker_file)
  get_filename_component(folder ${marker_file} DIRECTORY)
  set(${out_dir} ${folder} PARENT_SCOPE)
endfunction()

status_fetch_debian_source(pugixml libpugixml-dev src/pugixml.cpp PUGIXML_SOURCE_DIR)
add_library(status_pugixml STATIC ${PUGIXML_SOURCE_DIR}/pugixml.cpp)
target_include_directories(status_pugixml SYSTEM PUBLIC ${PUGIXML_SOURCE_DIR})
target_compile_options(status_pugixml PRIVATE -w)
add_library(pugixml::pugixml ALIAS status_pugixml)

# Header-only libraries: their folders are linked into a private include root,
# so that no other Linux header becomes visible to the cross-compiler.
set(STATUS_HEADER_ROOT ${STATUS_THIRD_PARTY_DIR}/include)
file(MAKE_DIRECTORY ${STATUS_HEADER_ROOT})
foreach(folder fmt CLI)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing (Debian packages libfmt-dev, libcli11-dev)")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${STATUS_HEADER_ROOT}/${folder} SYMBOLIC)
endforeach()

add_library(status_fmt INTERFACE)
target_include_directories(status_fmt SYSTEM INTERFACE ${STATUS_HEADER_ROOT})
target_compile_definitions(status_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS status_fmt)

add_library(status_cli11 INTERFACE)
target_include_directories(status_cli11 SYSTEM INTERFACE ${STATUS_HEADER_ROOT})
add_library(CLI11::CLI11 ALIAS status_cli11)

# GoogleTest: only when the tests are built.
function(status_add_googletest)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${STATUS_THIRD_PARTY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)  # GoogleTest names them GTest::<lib> itself
    target_compile_options(${lib} PRIVATE -w)
  endforeach()
endfunction()
