# Makes a formatted copy of a file at build time (a man page as HTML, a
# compressed man page or changelog):
#
#   cmake -DFORMATTER=<program|its arguments> -DPAGE=<file> -DOUTPUT=<file> -P formatted_copy.cmake
#
# FORMATTER is the command before the file, its words separated by "|"
# (`mandoc|-T|html` or `gzip|-9|-n|-c`); what it prints becomes OUTPUT.
string(REPLACE "|" ";" command "${FORMATTER}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND ${command} "${PAGE}"
                OUTPUT_FILE "${OUTPUT}.part"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "${command} ${PAGE} failed: ${result}")
endif()
# Renamed only when complete, so that a failed run leaves no stale copy.
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
