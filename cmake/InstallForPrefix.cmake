# Run at install time, by `cmake --install` and by CPack alike, with
# CMAKE_INSTALL_PREFIX the prefix installed into (CPack's is the package's,
# /usr, whatever the build's is): the files that name installed paths or
# whose place depends on the prefix. The systemd units and the man page are
# configured for that prefix; the zsh completion goes where zsh looks under
# it. Set by the build: ferrow_dist, ferrow_out, ferrow_unit_dir,
# ferrow_zsh_dir (empty: by the prefix), ferrow_bindir, ferrow_sysconfdir,
# ferrow_docdir, ferrow_mandir (each relative to the prefix, or absolute),
# ferrow_scdoc (empty: no man page), PROJECT_VERSION and
# FERROW_PUBLISHER_DOMAIN.

# A folder as GNUInstallDirs makes it full: an absolute one as it is, etc
# under /usr as /etc, any other under the prefix.
function(ferrow_full_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND dir STREQUAL "etc")
    set(${out} "/etc" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

ferrow_full_dir(CMAKE_INSTALL_FULL_BINDIR "${ferrow_bindir}")
ferrow_full_dir(CMAKE_INSTALL_FULL_SYSCONFDIR "${ferrow_sysconfdir}")
ferrow_full_dir(CMAKE_INSTALL_FULL_DOCDIR "${ferrow_docdir}")
ferrow_full_dir(unit_dir "${ferrow_unit_dir}")
foreach(unit ferrow@.service ferrow@.timer)
  configure_file("${ferrow_dist}/systemd/${unit}.in" "${ferrow_out}/installed/systemd/${unit}" @ONLY)
  file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES "${ferrow_out}/installed/systemd/${unit}")
endforeach()

set(zsh_dir "${ferrow_zsh_dir}")
if(zsh_dir STREQUAL "")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(zsh_dir "share/zsh/vendor-completions")
  else()
    set(zsh_dir "share/zsh/site-functions")
  endif()
endif()
ferrow_full_dir(zsh_dir "${zsh_dir}")
file(INSTALL DESTINATION "${zsh_dir}" TYPE FILE FILES "${ferrow_dist}/completion/_ferrow")

if(NOT ferrow_scdoc STREQUAL "")
  set(FERROW_SYSTEMD_UNIT_FULL_DIR "${unit_dir}")
  set(page "${ferrow_out}/installed/ferrow.1")
  configure_file("${ferrow_dist}/man/ferrow.1.scd" "${page}.scd" @ONLY)
  execute_process(COMMAND sh -c "'${ferrow_scdoc}' < '${page}.scd' > '${page}' && gzip -9 -n -f '${page}'"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "scdoc could not make the man page")
  endif()
  ferrow_full_dir(man_dir "${ferrow_mandir}/man1")
  file(INSTALL DESTINATION "${man_dir}" TYPE FILE FILES "${page}.gz")
endif()
