# The Windows build beside a Linux one (the `windows` preset): the programs,
# their unit tests and packages cross-compiled with mingw-w64 as a project of
# their own in windows/, then run under Wine by the tests in tests/windows.
# Debian's hardening flags are for ELF; the PE linker already makes the
# programs relocatable at random (DYNAMIC_BASE, HIGH_ENTROPY_VA) with data
# that never runs (NX_COMPAT).
include(ExternalProject)
set(ZIMBREL_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)

# The programs' icon: the figure at the sizes Windows shows, rendered by the
# zimbrel-still built here and packed by a small tool of the build's own.
add_executable(windows-icon tools/windows_icon.cpp)
set(icon ${PROJECT_BINARY_DIR}/icon/zimbrel.ico)
set(icon_pngs)
foreach(size 16 24 32 48 64 256)
  set(png ${PROJECT_BINARY_DIR}/icon/${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icon
    COMMAND zimbrel-still --size ${size}x${size} ${png}
    DEPENDS zimbrel-still)
  list(APPEND icon_pngs ${png})
endforeach()
add_custom_command(
  OUTPUT ${icon}
  COMMAND windows-icon ${icon} ${icon_pngs}
  DEPENDS windows-icon ${icon_pngs}
  COMMENT "Making the Windows icon")
add_custom_target(windows_icon DEPENDS ${icon})

ExternalProject_Add(windows_build
  DEPENDS windows_icon
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${ZIMBREL_WINDOWS_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DZIMBREL_HARDENING=OFF
    -DZIMBREL_BUILD_BENCHMARKS=OFF
    -DZIMBREL_ICON=${icon}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  TEST_COMMAND "")
enable_testing()
add_subdirectory(tests/windows)

# Launch to picture under Wine, against a minimal Windows client of the
# benchmark's own (built in windows/ with the programs); not run by the tests.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_subdirectory(bench/windows)
endif()
