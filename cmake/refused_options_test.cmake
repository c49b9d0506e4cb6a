# Run by CTest (cmake -P): configures the sources SOURCE in a scratch folder FOLDER with ARGS
# (arguments a space apart) and passes only when the configuration fails with a message matching EXPECT, the one
# that names what cannot go together.
separate_arguments(arguments UNIX_COMMAND "${ARGS}")
file(REMOVE_RECURSE "${FOLDER}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${FOLDER} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${FOLDER}")
# CMake wraps its messages: the expectation is matched against the words, whatever the breaks.
string(REGEX REPLACE "[ \t\r\n]+" " " said "${errors}")
if(status EQUAL 0)
  message(FATAL_ERROR "configured with ${ARGS}, which must be refused")
endif()
if(NOT said MATCHES "${EXPECT}")
  message(FATAL_ERROR "refused ${ARGS}, but not saying '${EXPECT}':\n${errors}")
endif()
