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

# pugixml: the source package of the version installed for Linux, so both
# builds parse with the same library.
function(status_fetch_pugixml_source out_dir)
  file(GLOB found LIST_DIRECTORIES true ${STATUS_THIRD_PARTY_DIR}/pugixml-*/src/pugixml.cpp)
  if(NOT found)
    find_program(APT_GET apt-get REQUIRED)
    execute_process(
      COMMAND dpkg-query -W "-f=\${Version}" libpugixml-dev
      OUTPUT_VARIABLE version RESULT_VARIABLE version_status)
    set(request pugixml)
    if(version_status EQUAL 0 AND version)
      set(request "pugixml=${version}")
    endif()
    message(STATUS "Fetching the Debian source package ${request}")
    execute_process(
      COMMAND ${APT_GET} source -qq ${request}
      WORKING_DIRECTORY ${STATUS_THIRD_PARTY_DIR}
      RESULT_VARIABLE fetched
      OUTPUT_VARIABLE fetch_output ERROR_VARIABLE fetch_output)
    file(GLOB found LIST_DIRECTORIES true ${STATUS_THIRD_PARTY_DIR}/pugixml-*/src/pugixml.cpp)
    if(NOT fetched EQUAL 0 OR NOT found)
      message(FATAL_ERROR
        "Cannot fetch the pugixml source package with 'apt-get source ${request}' "
        "(needs a deb-src entry for this machine's suites; './dev build windows' adds one):\n"
        "${fetch_output}")
    endif()
  endif()
  list(GET found 0 source_file)
  get_filename_component(source_dir ${source_file} DIRECTORY)
  set(${out_dir} ${source_dir} PARENT_SCOPE)
endfunction()

status_fetch_pugixml_source(PUGIXML_SOURCE_DIR)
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
  foreach(lib gtest gtest_main gmock gmock_main)
    target_compile_options(${lib} PRIVATE -w)
    add_library(GTest::${lib} ALIAS ${lib})
  endforeach()
endfunction()
