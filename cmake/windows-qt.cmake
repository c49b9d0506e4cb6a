# Qt Core for the Windows cross-build: the target Qt5::Core, from the host's Qt SDK when
# QUORVEL_QT_SDK is set, otherwise from Debian's 32-bit Qt 5 headers and a generated import
# library (see quorvel_qt_import_library below).
set(QUORVEL_QT_SDK "" CACHE PATH "Qt Core SDK for Windows (include/ and lib/); empty: link-check only")
add_library(Qt5::Core INTERFACE IMPORTED)
if(QUORVEL_QT_SDK)
  find_library(QUORVEL_QT_CORE NAMES QtCore4 Qt5Core QtCore PATHS "${QUORVEL_QT_SDK}/lib" NO_DEFAULT_PATH REQUIRED)
  set_target_properties(Qt5::Core PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_QT_SDK}/include"
    INTERFACE_LINK_LIBRARIES "${QUORVEL_QT_CORE}")
else()
  set(QUORVEL_QT_HEADERS /usr/include/i386-linux-gnu/qt5)
  if(NOT EXISTS "${QUORVEL_QT_HEADERS}/QtCore/qglobal.h")
    message(FATAL_ERROR "Debian's 32-bit Qt 5 headers are missing (qtbase5-dev:i386)")
  endif()
  set_target_properties(Qt5::Core PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_QT_HEADERS}")
endif()

# Links target against an import library for Qt5Core.dll that names exactly the Qt symbols the
# given object libraries and static libraries import, read from them with nm once they are built.
function(quorvel_qt_import_library target)
  if(QUORVEL_QT_SDK)
    return()
  endif()
  set(inputs)
  foreach(dependency ${ARGN})
    get_target_property(type ${dependency} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      list(APPEND inputs "$<TARGET_OBJECTS:${dependency}>")
    else()
      list(APPEND inputs "$<TARGET_FILE:${dependency}>")
    endif()
  endforeach()
  set(library "${CMAKE_BINARY_DIR}/libQt5Core-import.a")
  add_custom_command(OUTPUT "${library}"
    COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/qt-import-library.sh" "${CMAKE_NM}" "${CMAKE_DLLTOOL}"
            "${library}" Qt5Core.dll ${inputs}
    DEPENDS ${inputs} "${PROJECT_SOURCE_DIR}/cmake/qt-import-library.sh"
    COMMAND_EXPAND_LISTS
    COMMENT "Import library for Qt5Core.dll from what the plug-in imports")
  add_custom_target(${target}_qt_import DEPENDS "${library}")
  add_dependencies(${target}_qt_import ${ARGN})
  add_dependencies(${target} ${target}_qt_import)
  target_link_libraries(${target} PRIVATE "${library}")
endfunction()
