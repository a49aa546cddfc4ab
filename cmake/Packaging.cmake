# What `cmake --install` lays out below the prefix, and the Debian package `cpack -G DEB` makes of
# the same tree. The programs install themselves (src/qt, tools); the icons are drawn in src/qt.
#
#   bin/                              the programs
#   share/korvald-setup/              the help page and the icon (found from bin/ at run time), and
#                                     the demo's update file (made in src/qt)
#   share/applications/               the menu entry
#   share/icons/hicolor/              the icon, scalable and in pixel sizes
#   share/metainfo/                   the AppStream description
#   share/man/man1/                   the manual pages
#   share/doc/korvald-setup/          copyright and changelog

set(KORVALD_APP_ID de.korvald.pcsetup)
set(KORVALD_PACKAGE korvald-setup)
set(KORVALD_MAINTAINER "KORVALD-30 PC-Setup developers <korvald-setup@example.org>"
    CACHE STRING "The maintainer named in the Debian package")

# data_paths.cpp looks for the data in ../share/korvald-setup beside the program's folder.
install(FILES data/pc-setup.htm DESTINATION ${CMAKE_INSTALL_DATADIR}/korvald-setup)
install(FILES data/${KORVALD_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${KORVALD_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Lets the user at the seat open FTDI cables' USB devices for the bit-bang path.
install(FILES data/60-korvald-ftdi.rules DESTINATION lib/udev/rules.d)

# Manual pages and the changelog, compressed as Debian wants them (no name or time stamp inside,
# so a build gives the same bytes every time).
find_program(KORVALD_GZIP gzip REQUIRED)
set(gz_dir ${CMAKE_BINARY_DIR}/compressed)
set(gz_outputs)
function(korvald_gzip source name)
    add_custom_command(OUTPUT ${gz_dir}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${gz_dir}/${name}
        COMMAND ${KORVALD_GZIP} -9nf ${gz_dir}/${name}
        DEPENDS ${source}
        VERBATIM)
    set(gz_outputs ${gz_outputs} ${gz_dir}/${name}.gz PARENT_SCOPE)
endfunction()

set(KORVALD_MAN_PAGES korvald-setup korvald-cli korvald-upd korvald-script)
foreach(page ${KORVALD_MAN_PAGES})
    korvald_gzip(${CMAKE_CURRENT_SOURCE_DIR}/data/man/${page}.1 ${page}.1)
    install(FILES ${gz_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# The demo is described on the page of the program it simulates.
file(MAKE_DIRECTORY ${gz_dir})
file(CREATE_LINK korvald-setup.1.gz ${gz_dir}/korvald-setup-demo.1.gz SYMBOLIC)
install(FILES ${gz_dir}/korvald-setup-demo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(KORVALD_DEB_RELEASE 1)
set(PACKAGE_VERSION ${PROJECT_VERSION}-${KORVALD_DEB_RELEASE})
set(PACKAGE_MAINTAINER ${KORVALD_MAINTAINER})
configure_file(data/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
korvald_gzip(${CMAKE_BINARY_DIR}/debian/changelog.Debian changelog.Debian)
set(KORVALD_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KORVALD_PACKAGE})
install(FILES data/debian/copyright ${gz_dir}/changelog.Debian.gz DESTINATION ${KORVALD_DOC_DIR})

add_custom_target(korvald-compressed ALL DEPENDS ${gz_outputs})

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KORVALD_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Korvald Antriebstechnik")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KORVALD_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORVALD_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVALD_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt 6, libdbus and C++ runtime packages, as dpkg-shlibdeps finds them from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# "Help File" hands the help page to the desktop's launcher.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "setup tool for the KORVALD-30 brushless speed controller
Reads, checks and writes the settings and the two model memories of a
KORVALD-30 speed controller for RC planes and helicopters through its
programming adapter on a serial or parallel port, replaces its firmware,
sets the governor, shows the flight log and sets the lock functions and
the signal tolerance.
.
korvald-setup-demo runs the same program against a simulated controller;
korvald-script drives it from a script, korvald-upd handles firmware
update files.")
include(CPack)
