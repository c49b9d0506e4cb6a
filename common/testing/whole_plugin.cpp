#include "whole_plugin.h"

bool WholePlugin::Open(const std::string &path, std::string *error) {
    if (!PluginLibrary::Open(path, error)) return false;
    ReCreatReadVarList =
        reinterpret_cast<int (*)(qt4::List<ReadVarRecord> *)>(Export("ReCreatReadVarList"));
    for (int i = 0; i < kIdleFunctionCount; ++i)
        idleFunctions[i] = reinterpret_cast<int (*)(int, int, int)>(Export(kIdleFunctionNames[i]));
    return true;
}
