// Gives back what a C++ runtime linked into the library keeps for its whole life (see
// runtime_release.cpp). One object of this type is defined before the plug-in instance in the
// same file, so it is destroyed after the instance, when nothing of the plug-in can use the
// runtime any more.
#ifndef QUORVEL_PLUGIN_RUNTIME_RELEASE_H
#define QUORVEL_PLUGIN_RUNTIME_RELEASE_H

struct RuntimeRelease {
    ~RuntimeRelease();
};

#endif  // QUORVEL_PLUGIN_RUNTIME_RELEASE_H
