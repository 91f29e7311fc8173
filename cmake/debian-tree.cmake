# Run by cpack on the staged tree, before it is packed: what dh_strip and
# dh_compress do for a Debian package. Programs lose their symbols and the
# .comment and .note sections, which nothing reads at run time; manual pages
# and the changelog are compressed with gzip -9n, which stores neither a name
# nor a date.

set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${tree}")
  message(FATAL_ERROR "No staged tree at '${tree}'")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "Failed: ${command}")
  endif()
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false "${tree}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    run("${CPACK_ZIMBREL_STRIP}" --remove-section=.comment
      --remove-section=.note "${file}")
  elseif(file MATCHES "/share/man/man[^/]+/[^/]+\\.[0-9][^/.]*$"
      OR file MATCHES "/share/doc/[^/]+/changelog$")
    run("${CPACK_ZIMBREL_GZIP}" -9nf "${file}")
  endif()
endforeach()
