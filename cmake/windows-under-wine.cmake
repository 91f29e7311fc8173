# The Windows build beside a Linux one (the `windows` preset): the programs,
# their unit tests and packages cross-compiled with mingw-w64 as a project of
# their own in windows/, then run under Wine by the tests in tests/windows.
# Debian's hardening flags are for ELF; the PE linker already makes the
# programs relocatable at random (DYNAMIC_BASE, HIGH_ENTROPY_VA) with data
# that never runs (NX_COMPAT).
include(ExternalProject)
set(ZIMBREL_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)
ExternalProject_Add(windows_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${ZIMBREL_WINDOWS_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DZIMBREL_HARDENING=OFF
    -DZIMBREL_BUILD_BENCHMARKS=OFF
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
