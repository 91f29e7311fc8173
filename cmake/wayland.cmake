# The Wayland layer: libwayland-client and libwayland-cursor, the protocol
# code that wayland-scanner generates from the XML of wayland-protocols and
# from protocols/, as the library wayland_protocols (which the launch
# benchmark's own clients link too), and libxkbcommon for the keyboard's
# keymap. Sets ZIMBREL_WAYLAND_SOURCES, ZIMBREL_WAYLAND_INCLUDE_DIRS and
# ZIMBREL_WAYLAND_LIBRARIES for the program and the keymap's tests.
enable_language(C)  # wayland-scanner writes C
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZIMBREL_WAYLAND REQUIRED IMPORTED_TARGET wayland-client wayland-cursor)
pkg_check_modules(ZIMBREL_XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_get_variable(ZIMBREL_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
pkg_get_variable(ZIMBREL_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT ZIMBREL_WAYLAND_PROTOCOLS OR NOT ZIMBREL_WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner are needed (Debian: "
                      "wayland-protocols, libwayland-bin, libwayland-dev)")
endif()

set(ZIMBREL_WAYLAND_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/wayland-generated)
file(MAKE_DIRECTORY ${ZIMBREL_WAYLAND_GENERATED})
set(ZIMBREL_WAYLAND_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/wayland/display.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/wayland/surface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/wayland/buffers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/wayland/input.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/wayland/keymap.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/wayland/idle.cpp)

# Generates NAME-client-protocol.h and NAME-protocol.c from XML into the
# generated folder and adds them to ZIMBREL_WAYLAND_PROTOCOL_CODE.
set(ZIMBREL_WAYLAND_PROTOCOL_CODE)
function(zimbrel_wayland_protocol name xml)
  set(base ${ZIMBREL_WAYLAND_GENERATED}/${name})
  add_custom_command(
    OUTPUT ${base}-client-protocol.h ${base}-protocol.c
    COMMAND ${ZIMBREL_WAYLAND_SCANNER} client-header ${xml} ${base}-client-protocol.h
    COMMAND ${ZIMBREL_WAYLAND_SCANNER} private-code ${xml} ${base}-protocol.c
    DEPENDS ${xml}
    COMMENT "Generating the ${name} protocol code")
  set(ZIMBREL_WAYLAND_PROTOCOL_CODE ${ZIMBREL_WAYLAND_PROTOCOL_CODE}
      ${base}-client-protocol.h ${base}-protocol.c PARENT_SCOPE)
endfunction()

zimbrel_wayland_protocol(xdg-shell
  ${ZIMBREL_WAYLAND_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml)
zimbrel_wayland_protocol(viewporter
  ${ZIMBREL_WAYLAND_PROTOCOLS}/stable/viewporter/viewporter.xml)
zimbrel_wayland_protocol(xdg-output
  ${ZIMBREL_WAYLAND_PROTOCOLS}/unstable/xdg-output/xdg-output-unstable-v1.xml)
zimbrel_wayland_protocol(fractional-scale
  ${ZIMBREL_WAYLAND_PROTOCOLS}/staging/fractional-scale/fractional-scale-v1.xml)
zimbrel_wayland_protocol(wlr-layer-shell
  ${CMAKE_CURRENT_SOURCE_DIR}/protocols/wlr-layer-shell-unstable-v1.xml)
zimbrel_wayland_protocol(ext-idle-notify
  ${ZIMBREL_WAYLAND_PROTOCOLS}/staging/ext-idle-notify/ext-idle-notify-v1.xml)
zimbrel_wayland_protocol(kde-idle
  ${CMAKE_CURRENT_SOURCE_DIR}/protocols/kde-idle.xml)
# Not the program's: the tests' player that holds idleness off.
zimbrel_wayland_protocol(idle-inhibit
  ${ZIMBREL_WAYLAND_PROTOCOLS}/unstable/idle-inhibit/idle-inhibit-unstable-v1.xml)

add_library(wayland_protocols STATIC ${ZIMBREL_WAYLAND_PROTOCOL_CODE})
target_include_directories(wayland_protocols PUBLIC ${ZIMBREL_WAYLAND_GENERATED})
target_link_libraries(wayland_protocols PUBLIC PkgConfig::ZIMBREL_WAYLAND)

set(ZIMBREL_WAYLAND_INCLUDE_DIRS ${ZIMBREL_WAYLAND_GENERATED})
set(ZIMBREL_WAYLAND_LIBRARIES wayland_protocols PkgConfig::ZIMBREL_XKBCOMMON)
