# Installation with the usual layout, and the Debian package (./dev package):
#   bin/status-host, bin/status-host-writer (the recording's writer)
#   lib/status-host/     the plug-in, the host library and the platform library (status-host's RPATH finds them there),
#                        the web security module and status-statvfs, the platform library's free-space helper
#   share/doc/status-host/, share/doc/status-host/examples/, share/man/man1/status-host.1
#   share/status-host/monitoring/: the Prometheus rules with their tests and the Grafana dashboard
#   lib/systemd/system/status-host.service and /etc/default/status-host for --serve as a service
include(GNUInstallDirs)
set(STATUS_INSTALL_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/status-host)
set(STATUS_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/status-host)

# The installed binaries find each other by relative paths, wherever the tree is unpacked.
file(RELATIVE_PATH STATUS_PLUGIN_FROM_BIN ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${STATUS_INSTALL_PLUGIN_DIR})
set_target_properties(status-host status-host-writer PROPERTIES INSTALL_RPATH "$ORIGIN/${STATUS_PLUGIN_FROM_BIN}")
set_target_properties(status_acquisition RtRixApi status_platform PROPERTIES INSTALL_RPATH "$ORIGIN")
target_compile_definitions(status_host_core PRIVATE STATUS_PLUGIN_FROM_BIN="${STATUS_PLUGIN_FROM_BIN}")

# The recording's writer sits beside status-host, the free-space helper beside
# the platform library: each is looked for there.
install(TARGETS status-host status-host-writer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS status-statvfs RUNTIME DESTINATION ${STATUS_INSTALL_PLUGIN_DIR})
install(TARGETS status_acquisition RtRixApi status_platform LIBRARY DESTINATION ${STATUS_INSTALL_PLUGIN_DIR} NAMELINK_SKIP)
# TLS and bcrypt for --web.config.file, loaded from the plug-in's folder only when asked for;
# gzip for --serve, loaded from there by a run that serves.
install(TARGETS status_host_web status_host_gzip LIBRARY DESTINATION ${STATUS_INSTALL_PLUGIN_DIR})
install(FILES README.md DESTINATION ${STATUS_INSTALL_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${STATUS_INSTALL_DOC_DIR} FILES_MATCHING PATTERN "*.md")
install(DIRECTORY docs/examples/ DESTINATION ${STATUS_INSTALL_DOC_DIR}/examples)
install(FILES docs/status-host.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY monitoring/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/status-host/monitoring)
install(FILES packaging/status-host.service DESTINATION lib/systemd/system)
# Debian's place for a service's options, whatever the prefix (an install by a
# user without root sets STATUS_DEFAULTS_DIR to a folder of theirs).
set(STATUS_DEFAULTS_DIR /etc/default CACHE PATH "Folder of the status-host service's options file")
install(FILES packaging/status-host.default DESTINATION ${STATUS_DEFAULTS_DIR} RENAME status-host)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME status-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "status-host maintainers <status-host@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "this machine's CPU, memory, disk and watched processes: live view, recording, chart, Prometheus metrics")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The options file is the admin's: an upgrade keeps their changes.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/default/status-host\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
include(CPack)
