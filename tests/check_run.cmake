# One run of quorvel-check.exe as an integrator makes it: copies FILES (quorvel-check.exe, a
# Quorvel.dll, and a QtCore4.dll unless the case is a folder without one; separated by |) into
# FOLDER, runs the check there under WINE with no argument, and holds it to the exit status
# STATUS, to its output matching EXPECT, to the places its convention lines say `this` goes
# being THIS_GOES in order (ECX or stack, separated by ","; none: no such line), and to ending on
# its verdict line, whatever the case.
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
# The convention lines: the host's Qt Core's, then the constructor's, which names the host's too
# when they differ ("takes it ...").
string(REGEX MATCHALL "takes (`this`|it) (in ECX|on the stack)" places "${output}")
list(TRANSFORM places REPLACE ".* in ECX$" "ECX")
list(TRANSFORM places REPLACE ".* on the stack$" "stack")
string(REPLACE ";" "," places "${places}")
if(places STREQUAL "")
  set(places none)
endif()
if(NOT places STREQUAL THIS_GOES)
  message(FATAL_ERROR "quorvel-check's convention lines put `this` at '${places}', not '${THIS_GOES}'")
endif()
string(STRIP "${output}" last)
string(REGEX REPLACE ".*\n" "" last "${last}")
if(NOT last MATCHES "^quorvel-check: ")
  message(FATAL_ERROR "quorvel-check's last line is not its verdict: '${last}'")
endif()
