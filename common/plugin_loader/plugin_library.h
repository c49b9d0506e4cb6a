// Loads the plug-in as the real host does: by path, resolving every export by its plain name.
#ifndef QUORVEL_COMMON_PLUGIN_LOADER_PLUGIN_LIBRARY_H
#define QUORVEL_COMMON_PLUGIN_LOADER_PLUGIN_LIBRARY_H

#include <string>

#include "plugin/host_records/host_records.h"

class PluginLibrary {
  public:
    PluginLibrary() = default;
    ~PluginLibrary() { Close(); }
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    // Loads the library and resolves all twelve functions. On failure returns false with a
    // message that quotes the loader or names the missing function; nothing stays loaded.
    bool Open(const std::string &path, std::string *error);
    // Unloads the library; the plug-in's instance is destroyed.
    void Close();
    // Any other export by its (decorated) name, such as the class's constructor; null if absent.
    void *FindSymbol(const char *name) const;

    int (*DataCom)(const qt4::ByteArray *) = nullptr;
    ComPacket *(*ComCommunication)() = nullptr;
    ComInfo *(*SetComInfo)(ComInfo *) = nullptr;
    int (*FlashLocalRegister)(quint8 *, quint16 *, int) = nullptr;
    void *(*RegistCallBackFuncIntf)(void *, void *) = nullptr;
    int (*ReCreatReadVarList)(qt4::List<ReadVarRecord> *) = nullptr;
    // The six functions the plug-in has nothing to do in; the host may pass them arguments.
    static const int kIdleFunctionCount = 6;
    static const char *const kIdleFunctionNames[kIdleFunctionCount];
    int (*idleFunctions[kIdleFunctionCount])(int, int, int) = {};

  private:
    void *handle_ = nullptr;
};

#endif  // QUORVEL_COMMON_PLUGIN_LOADER_PLUGIN_LIBRARY_H
