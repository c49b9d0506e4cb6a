// quorvel-host.exe serves only through a Quorvel.dll that fits its folder's Qt Core: before it
// serves, it checks which MinGW convention that Qt Core and the DLL's constructor take `this` in,
// as quorvel-check does and in its words (check/conventions.h), and refuses a DLL of the other
// convention with the check's advice. The constructor is run only as the check runs it, on two
// objects of its own in a way that is safe either way; no other function of a refused DLL is
// called.
#ifndef QUORVEL_HOST_DLL_FIT_H
#define QUORVEL_HOST_DLL_FIT_H

#include <string>

enum class DllFit {
    kFits,       // the same convention as the folder's Qt Core: served
    kRefused,    // the check's lines say why and what to do
    kNotLoaded,  // the DLL does not load as a plug-in: the loader says why when it is opened
};

// qtFolder holds the QtCore4.dll this program runs on; the check's lines go to standard output.
DllFit CheckDllFit(const std::string &qtFolder, const std::string &dll);

#endif  // QUORVEL_HOST_DLL_FIT_H
