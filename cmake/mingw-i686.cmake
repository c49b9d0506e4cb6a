# Cross-build for the real host's platform: 32-bit Windows, with Debian's MinGW-w64 compilers
# (g++-mingw-w64-i686-win32; scripts/windows-dll installs them). Only the plug-in is built.
#
# Qt: by default the plug-in compiles against Debian's 32-bit Qt 5 headers and links against an
# import library for Qt5Core.dll made from the symbols its objects import (cmake/windows-qt.cmake).
# That library only lets the DLL link and be checked. To build the DLL the host loads, point
# QUORVEL_QT_SDK at the host's Qt Core SDK for Windows (a folder with include/ and lib/), e.g.
#   -DQUORVEL_QT_SDK=/path/to/qt-4.8-mingw
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_NM i686-w64-mingw32-nm)
set(CMAKE_DLLTOOL i686-w64-mingw32-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# libgcc and libstdc++ go into the DLL, so it needs no MinGW runtime DLL beside it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
