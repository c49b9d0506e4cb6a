# One run of quorvel-check.exe as an integrator makes it: copies FILES (quorvel-check.exe, a
# QtCore4.dll, a Quorvel.dll; separated by |) into FOLDER, runs the check there under WINE with
# no argument, and holds it to VERDICT (well: exit status 0; fails: any other) and to a line of
# its output matching EXPECT.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
string(REPLACE "|" ";" files "${FILES}")
file(COPY ${files} DESTINATION ${FOLDER})
execute_process(COMMAND ${WINE} ${FOLDER}/quorvel-check.exe WORKING_DIRECTORY ${FOLDER}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(VERDICT STREQUAL "well" AND NOT status EQUAL 0)
  message(FATAL_ERROR "quorvel-check exited with ${status}, not 0")
elseif(VERDICT STREQUAL "fails" AND (status EQUAL 0 OR NOT status MATCHES "^[0-9]+$"))
  message(FATAL_ERROR "quorvel-check exited with '${status}', not a failure status")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "quorvel-check's output does not say '${EXPECT}'")
endif()
