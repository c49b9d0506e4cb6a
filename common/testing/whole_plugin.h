// The plug-in's whole interface, for the programs that call every export and not only those a
// host calls to set it up and for each frame: the tests and quorvel-check.
#ifndef QUORVEL_COMMON_TESTING_WHOLE_PLUGIN_H
#define QUORVEL_COMMON_TESTING_WHOLE_PLUGIN_H

#include <string>

#include "common/plugin_loader/plugin_library.h"

class WholePlugin : public PluginLibrary {
  public:
    // PluginLibrary::Open, then the rest of the interface resolved: Open found all of it.
    bool Open(const std::string &path, std::string *error);
    // Any other export by its (decorated) name, such as the class's constructor; null if absent.
    void *FindSymbol(const char *name) const { return Export(name); }

    int (*ReCreatReadVarList)(qt4::List<ReadVarRecord> *) = nullptr;
    using PluginLibrary::kIdleFunctionCount;
    int (*idleFunctions[kIdleFunctionCount])(int, int, int) = {};
};

#endif  // QUORVEL_COMMON_TESTING_WHOLE_PLUGIN_H
