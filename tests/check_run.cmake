# One run of quorvel-check.exe as an integrator makes it: copies FILES (quorvel-check.exe and a
# QtCore4.dll unless the case is a folder without one; separated by |) into FOLDER and the DLL
# (none: no Quorvel.dll) into FOLDER's DLL_FOLDER, runs the check there under WINE with
# ARGUMENTS (separated by ","; none: no argument), and holds it to the exit status STATUS, to
# its output matching EXPECT, to the places its convention lines say `this` goes being THIS_GOES
# in order (ECX or stack, separated by ","; none: no such line), and to ending on its verdict
# line, or on its usage when it was asked for it or refused its arguments.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
string(REPLACE "|" ";" files "${FILES}")
file(COPY ${files} DESTINATION ${FOLDER})
if(NOT DLL STREQUAL none)
  file(COPY ${DLL} DESTINATION ${FOLDER}/${DLL_FOLDER})
endif()
set(arguments)
if(NOT ARGUMENTS STREQUAL none)
  string(REPLACE "," ";" arguments "${ARGUMENTS}")
endif()
execute_process(COMMAND ${WINE} ${FOLDER}/quorvel-check.exe ${arguments}
  WORKING_DIRECTORY ${FOLDER}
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
if(NOT last MATCHES "^quorvel-check: " AND
   NOT (output MATCHES "usage: quorvel-check" AND last MATCHES "3 stopped by a fault$"))
  message(FATAL_ERROR "quorvel-check's last line is neither its verdict nor its usage: '${last}'")
endif()
