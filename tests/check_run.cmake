# One run of quorvel-check.exe as an integrator makes it: copies FILES (quorvel-check.exe, a
# Quorvel.dll, and a QtCore4.dll unless the case is a folder without one; separated by |) into
# FOLDER, runs the check there under WINE with no argument, and holds it to the exit status
# STATUS, to its output matching EXPECT, and to ending on its verdict line, whatever the case.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
string(REPLACE "|" ";" files "${FILES}")
file(COPY ${files} DESTINATION ${FOLDER})
execute_process(COMMAND ${WINE} ${FOLDER}/quorvel-check.exe WORKING_DIRECTORY ${FOLDER}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "quorvel-check exited with '${status}', not ${STATUS}")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "quorvel-check's output does not say '${EXPECT}'")
endif()
string(STRIP "${output}" last)
string(REGEX REPLACE ".*\n" "" last "${last}")
if(NOT last MATCHES "^quorvel-check: ")
  message(FATAL_ERROR "quorvel-check's last line is not its verdict: '${last}'")
endif()
