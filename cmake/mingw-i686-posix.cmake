# The Windows test programs: the same 32-bit MinGW-w64 cross-build, with the posix-thread-model
# compilers (g++-mingw-w64-i686-posix) that GoogleTest's threading needs. The plug-in itself is
# built with cmake/mingw-i686.cmake; these programs load that Quorvel.dll.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
# The runtime libraries linked in, so the programs need no MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
