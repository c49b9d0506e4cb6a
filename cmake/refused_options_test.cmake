# Run by CTest (cmake -P): configures the sources SOURCE in a scratch folder named after FOLDER with ARGS
# (arguments a space apart) and passes only when the configuration fails with a message matching EXPECT, the one
# that names what cannot go together.
separate_arguments(arguments UNIX_COMMAND "${ARGS}")
# A folder of this run's own beside FOLDER's name, so that two runs of the suite at once do not
# configure into each other.
get_filename_component(parent "${FOLDER}" DIRECTORY)
file(MAKE_DIRECTORY "${parent}")
execute_process(COMMAND mktemp -d "${FOLDER}.XXXXXX" OUTPUT_VARIABLE scratch
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not make a scratch folder beside ${FOLDER}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${scratch} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${scratch}")
# CMake wraps its messages: the expectation is matched against the words, whatever the breaks.
string(REGEX REPLACE "[ \t\r\n]+" " " said "${errors}")
if(status EQUAL 0)
  message(FATAL_ERROR "configured with ${ARGS}, which must be refused")
endif()
if(NOT said MATCHES "${EXPECT}")
  message(FATAL_ERROR "refused ${ARGS}, but not saying '${EXPECT}':\n${errors}")
endif()
