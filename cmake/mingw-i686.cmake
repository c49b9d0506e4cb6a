# Cross-build for the real host's platform: 32-bit Windows, with Debian's MinGW-w64 compilers
# (g++-mingw-w64-i686-win32; scripts/windows-dll installs them). Only the plug-in is built.
# Qt Core 4 is linked through an import library made from plugin/QtCore4.def, or the host's own
# Qt 4 SDK's with QUORVEL_QT_SDK (see cmake/qt-core4.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# libgcc and libstdc++ go into the DLL, so it needs no MinGW runtime DLL beside it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
