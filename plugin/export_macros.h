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

#endif  // QUORVEL_EXPORT_MACROS_H
