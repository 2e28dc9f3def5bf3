# The release archive of the Windows build (preset "windows"), made by CPack
# (./dev package windows); each image is made ready to ship where it is
# defined (status_windows_image, cmake/windows_image.cmake). The archive's
# top folder holds:
#   Status.Acquisition.dll, RtRixApiV05.02.dll, status-host.exe   stripped
#   <image>.debug                                                 DWARF of <image>, named by its .gnu_debuglink
#   README.md, docs/                                              the documentation
#   SHA256SUMS                                                    SHA-256 of every other file (sha256sum -c)
set(STATUS_SHIPPED_IMAGES status_acquisition RtRixApi status-host)

# The images beside their debug files, so that the debug link finds them.
foreach(target ${STATUS_SHIPPED_IMAGES})
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION .)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION .)
endforeach()
install(FILES README.md DESTINATION .)
install(DIRECTORY docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")
install(DIRECTORY docs/examples/ DESTINATION docs/examples)
# Last: the checksums of everything installed above, in sha256sum's format.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*")
  list(REMOVE_ITEM files SHA256SUMS)
  list(SORT files)
  set(sums "")
  foreach(file ${files})
    file(SHA256 "${root}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${root}/SHA256SUMS" "${sums}")
]])

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME status-acquisition)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME status-acquisition-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The archive's own checksum beside it: <archive>.zip.sha256.
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
