// The one marker for what the library exports. Everything else is hidden (the build sets hidden
// visibility by default), so the host sees exactly the names that carry this marker.
#ifndef QUORVEL_EXPORT_MACROS_H
#define QUORVEL_EXPORT_MACROS_H

#if defined(_WIN32)
#define QUORVEL_EXPORT __declspec(dllexport)
#define QUORVEL_CDECL __cdecl
#else
#define QUORVEL_EXPORT __attribute__((visibility("default")))
#define QUORVEL_CDECL  // cdecl is the only convention of the Linux ABIs
#endif

// The exported constructor is the one member function at the boundary, and MinGW changed the
// convention of member functions in GCC 4.7: `this` in ECX (thiscall, as MSVC) from then on, on
// the stack (cdecl) before. The default is the compiler's own; QUORVEL_CONSTRUCTOR_CDECL builds
// the constructor for a host made by an older MinGW with today's compiler.
#if defined(QUORVEL_CONSTRUCTOR_CDECL) && defined(_WIN32) && defined(__i386__)
#define QUORVEL_CONSTRUCTOR_CONVENTION __attribute__((cdecl))
#elif defined(QUORVEL_CONSTRUCTOR_CDECL)
#error "QUORVEL_CONSTRUCTOR_CDECL is for the 32-bit Windows DLL only"
#else
#define QUORVEL_CONSTRUCTOR_CONVENTION
#endif

#endif  // QUORVEL_EXPORT_MACROS_H
