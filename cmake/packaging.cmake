# The Debian package, made by CPack as Debian's own tools would make it:
# the copyright and changelog every package carries, AppStream metadata for
# software centres, dependencies read from the binaries by dpkg-shlibdeps,
# stripped programs and compressed manual pages (cmake/debian-tree.cmake),
# and the same bytes from every build of one commit (cmake/cpack-options.cmake
# dates every file at that commit; scripts/package fixes the umask, whose
# modes CPack gives the package's members). Included after the install rules.

set(ZIMBREL_CONTACT "The Zimbrel developers <zimbrel@example.org>")

# The licence, as Debian's machine-readable copyright file: the notice and
# the text come from LICENSE, so the two cannot disagree.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE zimbrel_license)
if(NOT zimbrel_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission .*)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the permission notice")
endif()
set(ZIMBREL_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" zimbrel_license)
string(REPLACE "\n\n" "\n.\n" zimbrel_license "${zimbrel_license}")
string(REPLACE "\n" "\n " ZIMBREL_LICENSE_TEXT " ${zimbrel_license}")
configure_file(${PROJECT_SOURCE_DIR}/data/copyright.in copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright data/changelog
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(ZIMBREL_BUILD_PROGRAM)
  install(FILES data/org.example.zimbrel.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zimbrel)
set(CPACK_PACKAGE_VENDOR "The Zimbrel developers")
set(CPACK_PACKAGE_CONTACT "${ZIMBREL_CONTACT}")
# CPack puts the summary first, as the synopsis, and indents the paragraphs.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "full-screen drawing of a circle cut into chessboard cells by chords")
set(CPACK_PACKAGE_DESCRIPTION
"Zimbrel covers the screen with one borderless window and draws a circle
of 57 points, two of which send chords to all the others; the chords cut
the disc into cells shaded white and black like a chessboard. The picture
grows column by column, and a key or a left click ends the program. It
runs on X11 and on Wayland, and also as a screen saver: on its own, on
every output once the session is idle (GNOME included), or in the window
another saver gives it.

zimbrel-still renders the same figure, at any size, to a PNG or PPM file.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# xz as dpkg-deb uses it; one thread, whose output never depends on the
# machine.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 1)
# Folders the staging install makes on its own get Debian's permissions,
# whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-tree.cmake)
set(CPACK_ZIMBREL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
find_program(ZIMBREL_GZIP gzip REQUIRED)
set(CPACK_ZIMBREL_GZIP ${ZIMBREL_GZIP})
set(CPACK_ZIMBREL_STRIP ${CMAKE_STRIP})
include(CPack)
