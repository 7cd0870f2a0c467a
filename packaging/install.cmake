# Install rules (make install, and the Debian package): the program, its
# manual page, the documentation and the examples of the nightly run in their
# usual places under the prefix. The manual page, the changelog and the
# documents over 4 KB (README.md, FORMAT.md, RECORDS.md) are installed compressed with
# gzip -9n, as Debian keeps them; the copyright file, NEWS and the examples
# are not (they are small, and a sysop copies the examples as they are).
include(GNUInstallDirs)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VADIZOD_MANPAGE_GZ ${CMAKE_BINARY_DIR}/vadizod.1.gz)
set(VADIZOD_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${VADIZOD_MANPAGE_GZ}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/man/vadizod.1 > ${VADIZOD_MANPAGE_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/man/vadizod.1)
add_custom_command(OUTPUT ${VADIZOD_CHANGELOG_GZ}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${VADIZOD_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
set(VADIZOD_DOCS_GZ)
foreach(doc README.md tables/FORMAT.md areas/RECORDS.md)
  get_filename_component(name ${doc} NAME)
  set(gz ${CMAKE_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/${doc} > ${gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/${doc})
  list(APPEND VADIZOD_DOCS_GZ ${gz})
endforeach()
add_custom_target(vadizod_docs ALL DEPENDS ${VADIZOD_MANPAGE_GZ} ${VADIZOD_CHANGELOG_GZ}
  ${VADIZOD_DOCS_GZ})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS vadizod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VADIZOD_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VADIZOD_DOCS_GZ} NEWS packaging/copyright ${VADIZOD_CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/vadizod.service examples/vadizod.timer examples/vadizod.crontab
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The example system of "Starting a new system": the three tables, one area
# with its SEEN-BY marker and a stored message (scripts/demo.py writes it).
install(DIRECTORY examples/system DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
