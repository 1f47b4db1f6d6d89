# Lints the man pages with `mandoc -T lint` at the style level: every style
# message, warning and error fails the test.
#
#   cmake -DMANDOC=<mandoc> -DMAKEWHATIS=<makewhatis or empty> -DMANPATH=<scratch folder>
#         -DPAGES=<page;page...> -P lint_man_pages.cmake
#
# The pages name each other (SEE ALSO), and mandoc looks such references up
# in a manual tree: a scratch one holds the pages, and -M makes it the only
# one searched. (mandoc's "base" level, which -T lint adds by default, checks
# the conventions of the BSD base systems and looks references up in
# /usr/share/man only.)
if(NOT MANDOC)
  message("SKIPPED: mandoc is not installed")
  return()
endif()
file(REMOVE_RECURSE "${MANPATH}")
file(MAKE_DIRECTORY "${MANPATH}/man1")
file(COPY ${PAGES} DESTINATION "${MANPATH}/man1")
if(MAKEWHATIS)
  execute_process(COMMAND "${MAKEWHATIS}" "${MANPATH}" RESULT_VARIABLE indexed)
  if(NOT indexed EQUAL 0)
    message(FATAL_ERROR "makewhatis ${MANPATH} failed: ${indexed}")
  endif()
endif()
execute_process(COMMAND "${MANDOC}" -T lint -W style -M "${MANPATH}" ${PAGES}
                OUTPUT_VARIABLE messages ERROR_VARIABLE messages RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT messages STREQUAL "")
  message(FATAL_ERROR "mandoc -T lint (exit code ${result}):\n${messages}")
endif()
message("mandoc -T lint: no messages for ${PAGES}")
