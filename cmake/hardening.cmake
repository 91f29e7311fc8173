# The build flags a Debian package gets from dpkg-buildflags with every
# hardening feature on, for every build type: stack protector and stack clash
# protection, control-flow protection (x86) or branch protection (arm64)
# where the target has it, fortified libc calls when the compiler optimises,
# format string checks, read-only relocations bound at start-up, and
# position-independent executables.
# Build paths are mapped out of the objects, so that two checkouts build the
# same bytes. Included before any target is made: the flags reach them all.
#
# Sanitizers intercept libc themselves and do not know its fortified
# variants (__memcpy_chk and the like), so _FORTIFY_SOURCE is left out when
# CMAKE_CXX_FLAGS asks for ASan, TSan or MSan; everything else stays.

option(ZIMBREL_HARDENING "Build with Debian's hardening flags" ON)

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

# Paths in __FILE__ and in debug information start at the source folder.
check_cxx_compiler_flag(-ffile-prefix-map=a=b ZIMBREL_HAVE_FILE_PREFIX_MAP)
if(ZIMBREL_HAVE_FILE_PREFIX_MAP)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

if(NOT ZIMBREL_HARDENING)
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)

set(zimbrel_hardening_flags)
set(CMAKE_REQUIRED_FLAGS -Wformat) # which -Werror=format-security needs
foreach(flag -fstack-protector-strong -fstack-clash-protection
    -fcf-protection -mbranch-protection=standard -Wformat -Werror=format-security)
  string(MAKE_C_IDENTIFIER "ZIMBREL_HAVE${flag}" zimbrel_have)
  check_cxx_compiler_flag(${flag} ${zimbrel_have})
  if(${zimbrel_have})
    list(APPEND zimbrel_hardening_flags ${flag})
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)
add_compile_options(${zimbrel_hardening_flags})

string(TOUPPER "${CMAKE_BUILD_TYPE}" zimbrel_build_type)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${zimbrel_build_type}}"
    MATCHES "-fsanitize=[^ ]*(address|thread|memory)")
  message(STATUS "Hardening: no _FORTIFY_SOURCE under ${CMAKE_MATCH_1} sanitizer")
else()
  # Level 3 checks the sizes known only at run time too; it needs the
  # compiler's dynamic object size.
  check_cxx_source_compiles([[
    int main(int argc, char**) { char b[8]; return (int)__builtin_dynamic_object_size(b + argc, 0); }]]
    ZIMBREL_HAVE_DYNAMIC_OBJECT_SIZE)
  if(ZIMBREL_HAVE_DYNAMIC_OBJECT_SIZE)
    set(zimbrel_fortify -D_FORTIFY_SOURCE=3)
  else()
    set(zimbrel_fortify -D_FORTIFY_SOURCE=2)
  endif()
  # Only where the compiler optimises: glibc ignores it, with a warning, at
  # -O0. Undefined first, for compilers that define a level of their own.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
    $<$<NOT:$<CONFIG:Debug>>:${zimbrel_fortify}>)
  list(APPEND zimbrel_hardening_flags ${zimbrel_fortify})
endif()

foreach(flag -Wl,-z,relro -Wl,-z,now)
  string(MAKE_C_IDENTIFIER "ZIMBREL_HAVE${flag}" zimbrel_have)
  check_linker_flag(CXX ${flag} ${zimbrel_have})
  if(${zimbrel_have})
    add_link_options(${flag})
    list(APPEND zimbrel_hardening_flags ${flag})
  endif()
endforeach()
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  list(APPEND zimbrel_hardening_flags -pie)
endif()
list(JOIN zimbrel_hardening_flags " " zimbrel_hardening_flags)
message(STATUS "Hardening: ${zimbrel_hardening_flags}")
