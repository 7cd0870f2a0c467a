# The Debian package (make deb): CPack's DEB generator packs what the install
# rules put under /usr. Debian's rules for a package's files are met here: a
# stripped program, a compressed manual page and changelog, the copyright
# file beside the documentation, root-owned files with the usual modes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vadizod)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VADIZOD developers <vadizod@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "nightly message-base upkeep of a multi-node BBS")
set(CPACK_PACKAGE_DESCRIPTION
  "VADIZOD loads FidoNet stored messages (*.MSG) into each message area's
dBASE III message base, can delete them unloaded, trims every base to its
area's maximum and compacts it, keeps the users' and the area's last-read
pointers in step, and appends dated lines to the shared activity log. It
runs beside the system's other nodes and shares their byte-range locks.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
