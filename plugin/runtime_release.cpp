// A C++ runtime linked into the DLL (MinGW's libstdc++, -static-libstdc++) allocates an emergency
// buffer for exceptions thrown when memory runs out as soon as the DLL is loaded, and never frees
// it: each load and unload of the plug-in would leave about 19 KB behind in the host's heap. The
// runtime's own release function gives it back when the library is unloaded. Where the runtime
// is a shared library of its own, it is the process's, and the plug-in leaves it alone. The
// release function came with GCC 5's libstdc++.
#include "runtime_release.h"

#if defined(QUORVEL_STATIC_CXX_RUNTIME) && defined(__GNUC__) && __GNUC__ >= 5

namespace __gnu_cxx {
void __freeres() throw();
}

RuntimeRelease::~RuntimeRelease() { __gnu_cxx::__freeres(); }

#else

RuntimeRelease::~RuntimeRelease() {}

#endif
