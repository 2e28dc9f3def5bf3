# The plug-in Status.Acquisition: driver/, modules/ and context/ compiled once
# into objects that both the shared plug-in and the unit tests' static library use.
file(GLOB PLUGIN_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/driver/*.cpp
     ${CMAKE_SOURCE_DIR}/modules/*.cpp
     ${CMAKE_SOURCE_DIR}/context/*.cpp)

add_library(status_plugin_objects OBJECT ${PLUGIN_SOURCES})
set_target_properties(status_plugin_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(status_plugin_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(status_plugin_objects PUBLIC RtRixApi status_platform Threads::Threads)

# The plug-in as the host loads it: exactly the fourteen entry points exported.
add_library(status_acquisition SHARED $<TARGET_OBJECTS:status_plugin_objects>)
if(WIN32)
  # Windows' loader calls DllMain itself. The module definition file gives the
  # stdcall entry points their plain names (a version script means nothing to
  # the PE linker).
  target_sources(status_acquisition PRIVATE ${CMAKE_SOURCE_DIR}/cmake/plugin_exports.def)
else()
  # On Linux a constructor shim stands in for the loader's DllMain calls.
  target_sources(status_acquisition PRIVATE
    ${CMAKE_SOURCE_DIR}/platform/linux/plugin_entry/dll_entry.cpp)
  set_target_properties(status_acquisition PROPERTIES
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/plugin_exports.map)
  target_link_options(status_acquisition PRIVATE
    -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/plugin_exports.map)
endif()
set_target_properties(status_acquisition PROPERTIES
  OUTPUT_NAME "Status.Acquisition"
  PREFIX ""
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(status_acquisition PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(status_acquisition PRIVATE RtRixApi status_platform Threads::Threads ${CMAKE_DL_LIBS})

# The same code as a static library, for unit tests of its classes.
add_library(status_plugin_core STATIC $<TARGET_OBJECTS:status_plugin_objects>)
target_include_directories(status_plugin_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(status_plugin_core PUBLIC RtRixApi status_platform Threads::Threads)
