# status_windows_image(TARGET TYPE DESCRIPTION): makes a Windows image ready
# to ship, called where the target is defined (a post-build step must be).
#   - a VERSIONINFO resource with file and product version from
#     <status_version.h>, that is from project(VERSION); TYPE is VFT_DLL or
#     VFT_APP, DESCRIPTION its FileDescription;
#   - its DWARF kept in <image>.debug beside it and the image stripped; the
#     .gnu_debuglink section names the debug file with its CRC, so addr2line
#     and gdb find it in the image's folder (docs/windows.md, "Reading a crash
#     address").
function(status_windows_image target type description)
  set(STATUS_IMAGE_TYPE ${type})
  set(STATUS_IMAGE_DESCRIPTION ${description})
  get_target_property(STATUS_IMAGE_INTERNAL_NAME ${target} OUTPUT_NAME)
  if(NOT STATUS_IMAGE_INTERNAL_NAME)
    set(STATUS_IMAGE_INTERNAL_NAME ${target})
  endif()
  if(type STREQUAL "VFT_APP")
    set(STATUS_IMAGE_FILE ${STATUS_IMAGE_INTERNAL_NAME}.exe)
  else()
    set(STATUS_IMAGE_FILE ${STATUS_IMAGE_INTERNAL_NAME}.dll)
  endif()
  set(rc ${CMAKE_BINARY_DIR}/generated/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_resource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  target_link_libraries(${target} PRIVATE status_version)

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    COMMENT "Keeping the debug information of ${STATUS_IMAGE_FILE} in ${STATUS_IMAGE_FILE}.debug"
    VERBATIM)
endfunction()
