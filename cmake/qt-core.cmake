# Qt Core for every build, as one imported target named after what it is: Qt4::QtCore or
# Qt5::Core. QUORVEL_QT_CORE holds its name and QUORVEL_QT_MAJOR the major version.
#
#  - QUORVEL_QT4_PREFIX=DIR: a Qt 4 install (scripts/qt4 prints one), the host's Qt major version.
#  - QUORVEL_QT_SDK=DIR (Windows): the host's own Qt 4 SDK for MinGW, with include/ and lib/.
#  - neither: Debian's Qt 5 (native builds, sanitizers, fuzzer, benchmarks, scripts/serve).
set(QUORVEL_QT4_PREFIX "" CACHE PATH "Qt 4 install prefix to build against instead of Qt 5")
set(QUORVEL_QT_SDK "" CACHE PATH "The host's Qt 4 SDK for Windows (include/ and lib/)")

# A QtCore4.dll built by a MinGW older than GCC 4.7 (it imports that runtime's mingwm10.dll)
# expects `this` on the stack in member calls; a DLL from this compiler passes it in ECX and would
# crash in the host's first QByteArray call. Stop instead of building one.
function(quorvel_refuse_old_mingw_abi dll)
  find_program(QUORVEL_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump objdump REQUIRED)
  execute_process(COMMAND ${QUORVEL_OBJDUMP} -p "${dll}" OUTPUT_VARIABLE dump ERROR_QUIET)
  if(dump MATCHES "DLL Name: mingwm10\\.dll")
    message(FATAL_ERROR "${dll} was built by a MinGW older than GCC 4.7 (it imports "
      "mingwm10.dll): its C++ ABI passes `this` on the stack, this compiler's passes it in ECX "
      "(thiscall), so a Quorvel.dll built here would crash in that host. Build the plug-in with "
      "the host's own compiler and Qt instead: qmake Quorvel.pro (see \"Host toolchains\" in "
      "README.md).")
  endif()
endfunction()

function(quorvel_import_qt4 root)
  if(NOT EXISTS "${root}/include/QtCore/qglobal.h")
    message(FATAL_ERROR "No Qt 4 headers under ${root}/include")
  endif()
  # Search only the given folder: a cross toolchain's root path must not hide it. Nothing is
  # cached, so a rebuilt Qt in a new folder is found on the next configure.
  if(WIN32)
    find_library(QUORVEL_QT4_IMPLIB NAMES QtCore4 PATHS "${root}/lib"
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
    find_file(QUORVEL_QT4_DLL NAMES QtCore4.dll PATHS "${root}/bin" "${root}/lib"
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
    quorvel_refuse_old_mingw_abi("${QUORVEL_QT4_DLL}")
    add_library(Qt4::QtCore SHARED IMPORTED GLOBAL)
    set_target_properties(Qt4::QtCore PROPERTIES
      IMPORTED_IMPLIB "${QUORVEL_QT4_IMPLIB}" IMPORTED_LOCATION "${QUORVEL_QT4_DLL}"
      # Qt's headers mark the API dllimport only with QT_DLL.
      INTERFACE_COMPILE_DEFINITIONS "QT_DLL;$<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>")
  else()
    find_library(QUORVEL_QT4_LIBRARY NAMES QtCore PATHS "${root}/lib"
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
    add_library(Qt4::QtCore SHARED IMPORTED GLOBAL)
    set_target_properties(Qt4::QtCore PROPERTIES
      IMPORTED_LOCATION "${QUORVEL_QT4_LIBRARY}" IMPORTED_SONAME "libQtCore.so.4"
      INTERFACE_COMPILE_DEFINITIONS "$<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>")
  endif()
  set_property(TARGET Qt4::QtCore PROPERTY
    INTERFACE_INCLUDE_DIRECTORIES "${root}/include;${root}/include/QtCore")
endfunction()

if(QUORVEL_QT_SDK)
  if(NOT WIN32)
    message(FATAL_ERROR "QUORVEL_QT_SDK is for the Windows cross-build; use QUORVEL_QT4_PREFIX")
  endif()
  quorvel_import_qt4("${QUORVEL_QT_SDK}")
  set(QUORVEL_QT_CORE Qt4::QtCore)
  set(QUORVEL_QT_MAJOR 4)
elseif(QUORVEL_QT4_PREFIX)
  quorvel_import_qt4("${QUORVEL_QT4_PREFIX}")
  set(QUORVEL_QT_CORE Qt4::QtCore)
  set(QUORVEL_QT_MAJOR 4)
elseif(WIN32)
  message(FATAL_ERROR "The Windows build needs a Qt 4 for Windows: QUORVEL_QT4_PREFIX (from "
                      "scripts/qt4 windows-i686) or QUORVEL_QT_SDK (the host's SDK)")
else()
  find_package(Qt5Core REQUIRED)
  set(QUORVEL_QT_CORE Qt5::Core)
  set(QUORVEL_QT_MAJOR 5)
endif()
message(STATUS "Qt Core: ${QUORVEL_QT_CORE}")
