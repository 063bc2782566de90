# The installed program and its Debian package (`./dev package`, that is `cpack -G DEB` in the
# release build).
#
# Layout: the program and its assets stay together in /opt/kelvane, exactly as in the build tree,
# and /usr/bin/kelvane links to it (absolute, as between two top-level folders; a relative link
# would also make CPack count the program twice in the package's Installed-Size). The program finds its assets beside its own
# executable (read through /proc/self/exe, so through the link too), and the runtime probe writes
# its marker there, so the program needs no second idea of where it is installed. The menu
# entry, the icon, the AppStream record and the scheduler's units go where the desktop and
# systemd look for them.
#
# Every destination is relative to the install prefix, which is "/" unless one is given: then
# `cmake --install build/release --prefix /tmp/root` lays out the same tree as the package.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix: the root of the tree the package lays out" FORCE)
endif()

set(KELVANE_ID example.tavro.kelvane)  # names the menu entry and the AppStream record
set(KELVANE_HOME opt/kelvane)
# The day this version was released; goes with project(VERSION) into the AppStream record.
set(KELVANE_RELEASE_DATE 2026-12-21)
set(KELVANE_SUPPORT_URL https://support.tavro.example/kelvane)

set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(gen ${PROJECT_BINARY_DIR}/packaging)
configure_file(${pkg}/${KELVANE_ID}.metainfo.xml.in ${gen}/${KELVANE_ID}.metainfo.xml @ONLY)
file(CREATE_LINK /${KELVANE_HOME}/kelvane ${gen}/kelvane SYMBOLIC)

install(TARGETS kelvane RUNTIME DESTINATION ${KELVANE_HOME})
install(FILES ${PROJECT_SOURCE_DIR}/assets/tavro-kelvane-icon.png ${PROJECT_SOURCE_DIR}/assets/tavro-brand-logo.png
  DESTINATION ${KELVANE_HOME}/assets)
install(FILES ${gen}/kelvane DESTINATION usr/bin)
install(FILES ${pkg}/${KELVANE_ID}.desktop DESTINATION usr/share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/tavro-kelvane-icon.png
  DESTINATION usr/share/icons/hicolor/256x256/apps RENAME kelvane.png)
install(FILES ${gen}/${KELVANE_ID}.metainfo.xml DESTINATION usr/share/metainfo)
install(FILES ${pkg}/kelvane-backup.service ${pkg}/kelvane-backup.timer DESTINATION usr/lib/systemd/user)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR TAVRO)
set(CPACK_PACKAGE_CONTACT "TAVRO Universal Support <kelvane@tavro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "front desk and back office of a radiology centre")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TAVRO Kelvane keeps patients, a catalogue of tests and rates, invoices with \
payments, the radiology report of every billed test and its delivery to the patient, the centre's \
accounts and stock, and its backups.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KELVANE_SUPPORT_URL})
set(CPACK_STRIP_FILES ON)
# The libraries linked in are found by dpkg-shlibdeps; what the program opens at run time is
# named here: the toolkit's platform and print plugins come with the libraries above, but the
# fonts (those the build and the tests use, taken from the set-up's list so the two cannot
# drift apart), the X cursor library the toolkit loads for the pointer's theme, xdg-open for
# "Open" and "Print Preview", the CUPS client, and the system's certificate authorities that
# every HTTPS and SMTP connection checks against (libcurl only recommends them) do not.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/packages.txt kelvane_fonts REGEX "^fonts-")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/packages.txt)
list(JOIN kelvane_fonts ", " kelvane_fonts)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client, xdg-utils, libxcursor1, ca-certificates, ${kelvane_fonts}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups")
include(CPack)
