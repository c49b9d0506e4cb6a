# Qt Core 4 for the plug-in to link against: target quorvel_qtcore4. The plug-in imports only the
# six symbols of plugin/QtCore4.def and includes no Qt header, so it links by name alone:
#
#  - Linux: the project's stand-in for the host's Qt Core 4 (common/qt_standin), whose file name
#    and soname are libQtCore.so.4, so the plug-in needs libQtCore.so.4 by that name.
#  - Windows: an import library for QtCore4.dll made by dlltool from plugin/QtCore4.def, or with
#    QUORVEL_QT_SDK=DIR the host's own SDK's import library (DIR/lib/libQtCore4.a).
#
# The stand-in itself (target quorvel_qt_standin) is built wherever tests run; the Windows test
# build adds the variants that quorvel-check is run against.
set(QUORVEL_QT_SDK "" CACHE PATH "The host's Qt 4 SDK for Windows, to link against its lib/libQtCore4.a")

# A library `name` in `directory` from the stand-in's `sources`, under Qt Core 4's file name.
function(quorvel_qt_core_file name directory sources)
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/common/qt_standin/)
  add_library(${name} SHARED ${sources})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${directory} RUNTIME_OUTPUT_DIRECTORY ${directory}
    ARCHIVE_OUTPUT_DIRECTORY ${directory})  # each its own import library
  if(WIN32)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME QtCore4 PREFIX "")
  else()
    set_target_properties(${name} PROPERTIES OUTPUT_NAME QtCore SOVERSION 4)
  endif()
endfunction()

# One build of the stand-in, as target `name` in `directory`, with the given defines.
function(quorvel_qt_standin_library name directory)
  quorvel_qt_core_file(${name} ${directory} "qtcore4.cpp;members.cpp")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QUORVEL_QT_STANDIN ${ARGN})
endfunction()

function(quorvel_qt_standin)
  quorvel_qt_standin_library(quorvel_qt_standin ${PROJECT_BINARY_DIR})
  if(WIN32)
    # For quorvel-check's runs: a Qt Core whose member functions take `this` on the stack, as
    # one built by MinGW before GCC 4.7 (the default build passes it in ECX), one that lacks an
    # import of the plug-in's, one whose member function faults, and one that exports its names
    # as MSVC decorates them.
    quorvel_qt_standin_library(quorvel_qt_standin_cdecl_members
      ${PROJECT_BINARY_DIR}/qt-standin-cdecl-members QUORVEL_STANDIN_CDECL_MEMBERS)
    quorvel_qt_standin_library(quorvel_qt_standin_without_string_free
      ${PROJECT_BINARY_DIR}/qt-standin-without-string-free QUORVEL_STANDIN_WITHOUT_STRING_FREE)
    quorvel_qt_standin_library(quorvel_qt_standin_faulting_member
      ${PROJECT_BINARY_DIR}/qt-standin-faulting-member QUORVEL_STANDIN_FAULTING_MEMBER)
    quorvel_qt_core_file(quorvel_qt_standin_msvc_names ${PROJECT_BINARY_DIR}/qt-standin-msvc-names
      "msvc_names.cpp;msvc_names.def")
  endif()
endfunction()

add_library(quorvel_qtcore4 INTERFACE)
if(WIN32 AND QUORVEL_QT_SDK)
  find_library(QUORVEL_QT4_IMPLIB NAMES QtCore4 PATHS "${QUORVEL_QT_SDK}/lib"
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
  target_link_libraries(quorvel_qtcore4 INTERFACE "${QUORVEL_QT4_IMPLIB}")
elseif(WIN32)
  find_program(QUORVEL_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool REQUIRED)
  set(implib ${PROJECT_BINARY_DIR}/libQtCore4.a)
  # Run in the build folder on a relative name: dlltool names the library's symbols after it, and
  # a folder in them would follow into every DLL linked against it.
  add_custom_command(OUTPUT ${implib}
    COMMAND ${QUORVEL_DLLTOOL} --input-def ${PROJECT_SOURCE_DIR}/plugin/QtCore4.def
            --output-lib libQtCore4.a
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/plugin/QtCore4.def
    COMMENT "Import library for QtCore4.dll from plugin/QtCore4.def")
  add_custom_target(quorvel_qtcore4_implib DEPENDS ${implib})
  add_dependencies(quorvel_qtcore4 quorvel_qtcore4_implib)
  target_link_libraries(quorvel_qtcore4 INTERFACE ${implib})
else()
  quorvel_qt_standin()
  target_link_libraries(quorvel_qtcore4 INTERFACE quorvel_qt_standin)
endif()
if(WIN32)
  # A data symbol must come through its import slot (dllimport); a plain reference that ld would
  # patch at load fails the link instead.
  target_link_options(quorvel_qtcore4 INTERFACE -Wl,--disable-auto-import)
endif()
