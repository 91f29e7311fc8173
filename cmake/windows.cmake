# The Windows programs, cross-compiled: zimbrel.exe (also installed as the
# screen saver zimbrel.scr), zimbrel-still.exe, the unit tests, and the
# installer's source.
enable_language(RC)

# The icon, when the build is given one (the windows preset renders it):
# copied beside the version, where the resource script finds it.
set(ZIMBREL_ICON "" CACHE FILEPATH "The programs' icon (.ico), if any")
set(icon_line "")
if(ZIMBREL_ICON)
  configure_file(${ZIMBREL_ICON} ${PROJECT_BINARY_DIR}/generated/zimbrel.ico COPYONLY)
  set(icon_line "#define ZIMBREL_HAS_ICON 1\n")
endif()

# The version for the resources, where Windows wants four numbers too.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/zimbrel_version.h CONTENT
  "#define ZIMBREL_VERSION_TEXT \"@PROJECT_VERSION@\"\n#define ZIMBREL_VERSION_NUMBERS \
@PROJECT_VERSION_MAJOR@,@PROJECT_VERSION_MINOR@,@PROJECT_VERSION_PATCH@,0\n${icon_line}")

if(ZIMBREL_BUILD_PROGRAM)
  add_library(shell_options STATIC shell/options.cpp shell/saver_args.cpp)
  target_include_directories(shell_options PUBLIC ${PROJECT_SOURCE_DIR})
  add_executable(zimbrel WIN32
    shell/win32/main.cpp
    shell/win32/display.cpp
    shell/win32/settings.cpp
    shell/win32/zimbrel.rc
    shell/run.cpp
    shell/window_proc.cpp
    shell/window_system.cpp)
  target_link_libraries(zimbrel PRIVATE figure shell_options user32 gdi32 advapi32)
  target_compile_definitions(zimbrel PRIVATE ZIMBREL_VERSION="${PROJECT_VERSION}"
    UNICODE _UNICODE)
  # windres: the resource script includes the program's own headers and the
  # version, and finds its manifest beside it.
  target_include_directories(zimbrel PRIVATE ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/shell/win32 ${PROJECT_BINARY_DIR}/generated)
  # The screen saver is the same program under the name Windows looks for.
  add_custom_command(TARGET zimbrel POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zimbrel>
            $<TARGET_FILE_DIR:zimbrel>/zimbrel.scr)
endif()

if(ZIMBREL_BUILD_TESTS)
  # GoogleTest from the sources Debian ships, built with this compiler.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(ZIMBREL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  add_subdirectory(${ZIMBREL_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
  add_executable(figure_tests
    tests/frame_buffer_test.cpp
    tests/geometry_test.cpp
    tests/circle_test.cpp
    tests/ring_test.cpp
    tests/worker_test.cpp
    tests/cell_pass_test.cpp
    tests/strip_renderer_test.cpp
    tests/sweep_clock_test.cpp)
  target_include_directories(figure_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(figure_tests PRIVATE figure gtest_main)
  add_executable(shell_tests
    tests/window_proc_test.cpp
    tests/options_test.cpp
    tests/saver_args_test.cpp
    shell/window_proc.cpp
    shell/window_system.cpp)
  target_include_directories(shell_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(shell_tests PRIVATE figure shell_options gtest_main)
  # The preview pane of the screen-saver settings, played by a test program.
  enable_language(C)
  add_executable(preview_pane tests/windows/preview_pane.c)
  # A program that changes the resolution, as the display settings do.
  add_executable(set_resolution tests/windows/set_resolution.c)
endif()

# The packages: an installer (an MSI made with wixl, from the WiX source in
# data/windows) and a zip of the same files for those who want none. The
# files are gathered in one folder first, as wixl reads its sources by names
# relative to its WiX file.
if(ZIMBREL_BUILD_PROGRAM)
  set(stage ${PROJECT_BINARY_DIR}/package)
  set(package_name zimbrel-${PROJECT_VERSION}-windows-x64)
  set(msi ${PROJECT_BINARY_DIR}/${package_name}.msi)
  set(zip ${PROJECT_BINARY_DIR}/${package_name}.zip)
  find_program(ZIMBREL_WIXL wixl)
  set(make_msi)
  if(ZIMBREL_WIXL)
    set(icon_define -D Icon=0)
    set(copy_icon)
    if(ZIMBREL_ICON)
      set(icon_define -D Icon=1)
      set(copy_icon COMMAND ${CMAKE_COMMAND} -E copy ${ZIMBREL_ICON} ${stage}/${package_name})
    endif()
    set(make_msi COMMAND ${CMAKE_COMMAND} -E chdir ${stage}/${package_name}
                         ${ZIMBREL_WIXL} -a x64 -D Version=${PROJECT_VERSION} -D Programs=.
                         ${icon_define} -o ${msi} zimbrel.wxs)
  else()
    message(STATUS "wixl not found: no MSI (Debian: wixl)")
  endif()
  add_custom_command(
    OUTPUT ${zip} ${msi}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${package_name}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zimbrel> $<TARGET_FILE:zimbrel-still>
            $<TARGET_FILE_DIR:zimbrel>/zimbrel.scr ${stage}/${package_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE
            ${stage}/${package_name}/LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/windows/zimbrel.wxs
            ${stage}/${package_name}
    ${copy_icon}
    ${make_msi}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${stage}/${package_name}/zimbrel.wxs
            ${stage}/${package_name}/zimbrel.ico
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
            ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${package_name}
    DEPENDS zimbrel zimbrel-still ${PROJECT_SOURCE_DIR}/data/windows/zimbrel.wxs
            ${PROJECT_SOURCE_DIR}/LICENSE ${ZIMBREL_ICON}
    COMMENT "Making the Windows installer and zip")
  add_custom_target(windows_packages ALL DEPENDS ${zip})
endif()

# The benchmark's own minimal Windows client, beside zimbrel.exe.
if(ZIMBREL_BUILD_PROGRAM)
  add_subdirectory(bench/windows)
endif()
