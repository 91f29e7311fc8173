# Read by cpack before it packages. Every file in the package, and the
# package's own members, are dated at the commit the build comes from, so that
# two builds of one commit give the same bytes: CPack's archives take their
# times from SOURCE_DATE_EPOCH. A date already in the environment wins; out
# of a git checkout (a source tarball), the date of the latest changelog entry
# stands in, as dpkg-buildpackage would take it.

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  # The sources' own checkout, not one they were unpacked into.
  execute_process(
    COMMAND git -C "${CPACK_ZIMBREL_SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE zimbrel_top
    RESULT_VARIABLE zimbrel_failed
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${CPACK_ZIMBREL_SOURCE_DIR}" zimbrel_source)
  if(NOT zimbrel_failed AND zimbrel_top STREQUAL zimbrel_source)
    execute_process(
      COMMAND git -C "${CPACK_ZIMBREL_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE zimbrel_epoch
      RESULT_VARIABLE zimbrel_failed
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(zimbrel_failed OR NOT zimbrel_epoch MATCHES "^[0-9]+$")
    execute_process(
      COMMAND dpkg-parsechangelog -l "${CPACK_ZIMBREL_SOURCE_DIR}/data/changelog"
              -S Timestamp
      OUTPUT_VARIABLE zimbrel_epoch
      RESULT_VARIABLE zimbrel_failed
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(zimbrel_failed OR NOT zimbrel_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No date for the package: neither a git commit nor "
      "a readable data/changelog (set SOURCE_DATE_EPOCH)")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${zimbrel_epoch}")
endif()
