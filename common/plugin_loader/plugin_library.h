// Loads the plug-in as the real host does: by path, finding every export of its interface by its
// plain name, and keeps the functions a host calls to set it up and for each frame.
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

    // Loads the library, checks that it exports all twelve functions and resolves the five below.
    // On failure returns false with a message that quotes the loader or names the missing
    // function; nothing stays loaded.
    bool Open(const std::string &path, std::string *error);
    // Unloads the library; the plug-in's instance is destroyed.
    void Close();

    // What a host calls to set the plug-in up and for each frame.

    int (*DataCom)(const qt4::ByteArray *) = nullptr;
    ComPacket *(*ComCommunication)() = nullptr;
    ComInfo *(*SetComInfo)(ComInfo *) = nullptr;
    int (*FlashLocalRegister)(quint8 *, quint16 *, int) = nullptr;
    void *(*RegistCallBackFuncIntf)(void *, void *) = nullptr;

  protected:
    // The six functions the plug-in has nothing to do in; the host may pass them arguments.
    static const int kIdleFunctionCount = 6;
    static const char *const kIdleFunctionNames[kIdleFunctionCount];
    // Any export by its (decorated) name, or null: for a view of more of the library than a host
    // calls (common/testing/whole_plugin.h).
    void *Export(const char *name) const;

  private:
    void *handle_ = nullptr;
};

#endif  // QUORVEL_COMMON_PLUGIN_LOADER_PLUGIN_LIBRARY_H
