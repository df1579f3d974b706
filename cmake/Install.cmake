# Installation and the Debian package. `cmake --install` puts the binary, the
# man page, the bash and zsh completions, the systemd units and the examples
# in the standard places under the prefix; `cpack` (scripts/package) turns the
# same files into a .deb. Files that name installed paths (the units, the man
# page) are configured for the prefix they are built for.
include(GNUInstallDirs)

set(FERROW_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Folder of the systemd units, under the prefix")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ferrow_zsh_default "share/zsh/vendor-completions")
else()
  set(ferrow_zsh_default "share/zsh/site-functions")
endif()
set(FERROW_ZSH_COMPLETION_DIR "${ferrow_zsh_default}" CACHE STRING "Folder of the zsh completions, under the prefix")
set(FERROW_SYSTEMD_UNIT_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${FERROW_SYSTEMD_UNIT_DIR}")

set(ferrow_dist ${PROJECT_SOURCE_DIR}/dist)
set(ferrow_out ${PROJECT_BINARY_DIR}/dist)

# The man page, from its scdoc source, into man/man1 of the build tree (so
# MANPATH can point there before installing).
find_program(SCDOC_EXECUTABLE scdoc)
if(SCDOC_EXECUTABLE)
  configure_file(${ferrow_dist}/man/ferrow.1.scd ${ferrow_out}/ferrow.1.scd @ONLY)
  set(ferrow_man ${PROJECT_BINARY_DIR}/man/man1/ferrow.1)
  add_custom_command(
    OUTPUT ${ferrow_man} ${ferrow_man}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man1
    COMMAND sh -c "'${SCDOC_EXECUTABLE}' < '${ferrow_out}/ferrow.1.scd' > '${ferrow_man}'"
    COMMAND sh -c "gzip -9 -n -c '${ferrow_man}' > '${ferrow_man}.gz'"
    DEPENDS ${ferrow_out}/ferrow.1.scd
    COMMENT "Generating the man page ferrow(1)"
    VERBATIM)
  add_custom_target(ferrow_man ALL DEPENDS ${ferrow_man} ${ferrow_man}.gz)
  install(FILES ${ferrow_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "scdoc not found: the man page is neither built nor installed (scripts/install-deps installs it)")
endif()

foreach(unit ferrow@.service ferrow@.timer)
  configure_file(${ferrow_dist}/systemd/${unit}.in ${ferrow_out}/systemd/${unit} @ONLY)
  install(FILES ${ferrow_out}/systemd/${unit} DESTINATION ${FERROW_SYSTEMD_UNIT_DIR})
endforeach()

install(TARGETS ferrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ferrow_dist}/completion/ferrow.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ferrow)
install(FILES ${ferrow_dist}/completion/_ferrow DESTINATION ${FERROW_ZSH_COMPLETION_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/ferrow.conf ${PROJECT_SOURCE_DIR}/examples/sample.ics
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# The Debian package: ferrow_VERSION_ARCH.deb, depending on the shared
# libraries the binary links (dpkg-shlibdeps) and nothing else.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${FERROW_PUBLISHER_DOMAIN})
set(CPACK_PACKAGE_CONTACT "ferrow maintainers <ferrow@${FERROW_PUBLISHER_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mirror an iCalendar feed into a CalDAV calendar")
set(CPACK_PACKAGE_DESCRIPTION "ferrow reads a published iCalendar feed (RFC 5545) and makes one named \
calendar on a CalDAV server (RFC 4791) hold the same events. Each run deletes what no longer belongs \
there, writes what is new or changed, and ends; errors show up as events in the calendar. It keeps no \
state of its own and is meant to run from cron or the systemd timer it ships.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${FERROW_PUBLISHER_DOMAIN}/ferrow")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ferrow_dist}/debian/postinst ${ferrow_dist}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
include(CPack)
