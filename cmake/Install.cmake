# Installation and the Debian package. `cmake --install` puts the binary, the
# man page, the bash and zsh completions, the systemd units and the examples
# in the standard places under the prefix; `cpack` (scripts/package) turns the
# same files into a .deb, always under /usr. The units, which name installed
# paths, and the zsh completion, whose place depends on the prefix, are
# configured and placed at install time for the prefix installed into
# (InstallForPrefix.cmake); the units configured for the build's prefix stay
# in the build tree for the tests.
include(GNUInstallDirs)

set(FERROW_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Folder of the systemd units, under the prefix")
set(FERROW_ZSH_COMPLETION_DIR "" CACHE STRING
    "Folder of the zsh completions, under the prefix (empty: vendor-completions under /usr, else site-functions)")
# For the man page and units of the build tree: configured for the build's
# prefix.
set(FERROW_SYSTEMD_UNIT_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${FERROW_SYSTEMD_UNIT_DIR}")

set(ferrow_dist ${PROJECT_SOURCE_DIR}/dist)
set(ferrow_out ${PROJECT_BINARY_DIR}/dist)

# The man page, from its scdoc source, into man/man1 of the build tree (so
# MANPATH can point there before installing); the installed one is made
# again for the prefix installed into.
find_program(SCDOC_EXECUTABLE scdoc)
set(ferrow_scdoc "")
if(SCDOC_EXECUTABLE)
  set(ferrow_scdoc ${SCDOC_EXECUTABLE})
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
else()
  message(WARNING "scdoc not found: the man page is neither built nor installed (scripts/install-deps installs it)")
endif()

foreach(unit ferrow@.service ferrow@.timer)
  configure_file(${ferrow_dist}/systemd/${unit}.in ${ferrow_out}/systemd/${unit} @ONLY)
endforeach()
install(CODE "
  set(ferrow_dist \"${ferrow_dist}\")
  set(ferrow_out \"${ferrow_out}\")
  set(ferrow_unit_dir \"${FERROW_SYSTEMD_UNIT_DIR}\")
  set(ferrow_zsh_dir \"${FERROW_ZSH_COMPLETION_DIR}\")
  set(ferrow_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(ferrow_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
  set(ferrow_docdir \"${CMAKE_INSTALL_DOCDIR}\")
  set(ferrow_mandir \"${CMAKE_INSTALL_MANDIR}\")
  set(ferrow_scdoc \"${ferrow_scdoc}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(FERROW_PUBLISHER_DOMAIN \"${FERROW_PUBLISHER_DOMAIN}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallForPrefix.cmake\")")

# The Debian changelog (one entry for the version, dated when configured, or
# at SOURCE_DATE_EPOCH) and the machine-readable copyright file, which points
# at the license Debian ships.
string(TIMESTAMP ferrow_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${ferrow_dist}/debian/changelog.in ${ferrow_out}/changelog @ONLY)
configure_file(${ferrow_dist}/debian/copyright ${ferrow_out}/copyright @ONLY)
add_custom_command(
  OUTPUT ${ferrow_out}/changelog.gz
  COMMAND sh -c "gzip -9 -n -c '${ferrow_out}/changelog' > '${ferrow_out}/changelog.gz'"
  DEPENDS ${ferrow_out}/changelog
  VERBATIM)
add_custom_target(ferrow_changelog ALL DEPENDS ${ferrow_out}/changelog.gz)
install(FILES ${ferrow_out}/changelog.gz ${ferrow_out}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(TARGETS ferrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ferrow_dist}/completion/ferrow.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ferrow)
install(FILES ${PROJECT_SOURCE_DIR}/examples/ferrow.conf ${PROJECT_SOURCE_DIR}/examples/sample.ics
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: ferrow_VERSION_ARCH.deb, depending on the shared
# libraries the binary links (dpkg-shlibdeps) and nothing else.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${FERROW_PUBLISHER_DOMAIN})
set(CPACK_PACKAGE_CONTACT "ferrow maintainers <ferrow@${FERROW_PUBLISHER_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mirror an iCalendar feed into a CalDAV calendar")
# Lines of at most 80 characters, as Debian wants them.
set(CPACK_PACKAGE_DESCRIPTION "ferrow reads a published iCalendar feed (RFC 5545) and makes one named
calendar on a CalDAV server (RFC 4791) hold the same events. Each run deletes
what no longer belongs there, writes what is new or changed, and ends; errors
show up as events in the calendar. It keeps no state of its own and is meant
to run from cron or the systemd timer it ships.")
# A Debian package lives under /usr, whatever prefix the build has.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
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
