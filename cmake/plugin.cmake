# The plug-in Status.Acquisition: context/, modules/ and driver/, each compiled
# once into objects that both the shared plug-in and the unit tests' static
# library use.
#
# The layers are held by the build: each layer's target sees only the include
# roots of the layers at or below it (platform/ and host/ at the bottom, then
# context/, modules/, driver/), so an upward include does not compile. A layer
# is included as <layer/file.h>; its root is a folder in the build tree that
# holds one link, named after the layer, to its source folder.
set(STATUS_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
set(STATUS_PLUGIN_LAYERS context modules driver)
foreach(layer ${STATUS_PLUGIN_LAYERS})
  file(MAKE_DIRECTORY ${STATUS_LAYER_ROOTS}/${layer})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${STATUS_LAYER_ROOTS}/${layer}/${layer} SYMBOLIC)
endforeach()

# status_add_plugin_layer(LAYER): the object library status_LAYER, from
# LAYER/*.cpp, seeing LAYER and the layers below it. STATUS_LAYER_INCLUDES_<LAYER>
# keeps the include roots that the layer may use.
set(layers_below "")
function(status_add_plugin_layer layer)
  list(APPEND layers_below ${STATUS_LAYER_ROOTS}/${layer})
  set(layers_below ${layers_below} PARENT_SCOPE)
  set(STATUS_LAYER_INCLUDES_${layer} ${layers_below} CACHE INTERNAL "include roots of the ${layer} layer")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/*.cpp)
  add_library(status_${layer} OBJECT ${sources})
  set_target_properties(status_${layer} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(status_${layer} PRIVATE ${layers_below})
  target_link_libraries(status_${layer} PUBLIC RtRixApi status_platform Threads::Threads)
  target_link_libraries(status_${layer} PRIVATE status_product_warnings)
endfunction()
foreach(layer ${STATUS_PLUGIN_LAYERS})
  status_add_plugin_layer(${layer})
endforeach()
set(STATUS_PLUGIN_OBJECTS $<TARGET_OBJECTS:status_context> $<TARGET_OBJECTS:status_modules>
                          $<TARGET_OBJECTS:status_driver>)

# The plug-in as the host loads it: exactly the fourteen entry points exported.
add_library(status_acquisition SHARED ${STATUS_PLUGIN_OBJECTS})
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
target_link_libraries(status_acquisition PRIVATE RtRixApi status_platform status_product_warnings Threads::Threads
                                                 ${CMAKE_DL_LIBS})
if(WIN32)
  status_windows_image(status_acquisition VFT_DLL "Status acquisition plug-in")
endif()

# The same code as a static library, for unit tests of its classes, which may
# include any layer.
add_library(status_plugin_core STATIC ${STATUS_PLUGIN_OBJECTS})
target_include_directories(status_plugin_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(status_plugin_core PUBLIC RtRixApi status_platform Threads::Threads)
