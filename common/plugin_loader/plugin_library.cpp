#include "plugin_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

const char *const PluginLibrary::kIdleFunctionNames[kIdleFunctionCount] = {
    "PLCAddressChangeIntef", "AddListReadVar",  "AddListWriteVar",
    "AddListOnceReadVar",    "GetRegisterData", "SetRegisterData"};

namespace {

// The platform's loader: dlopen on Linux, LoadLibrary on Windows, as the real host uses.
#if defined(_WIN32)
void *LoadNamed(const std::string &path, std::string *reason) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        char text[512] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       GetLastError(), 0, text, sizeof text, nullptr);
        *reason = path + ": " + text;
    }
    return reinterpret_cast<void *>(module);
}
void *FindExport(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void Unload(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void *LoadNamed(const std::string &path, std::string *reason) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = dlerror();
        *reason = text ? text : path;
    }
    return handle;
}
void *FindExport(void *handle, const char *name) { return dlsym(handle, name); }
void Unload(void *handle) { dlclose(handle); }
#endif

bool Exported(void *handle, const char *name, std::string *error) {
    if (FindExport(handle, name) != nullptr) return true;
    *error = std::string("the plug-in does not export ") + name;
    return false;
}

template <typename Function>
bool Resolve(void *handle, const char *name, Function *out, std::string *error) {
    if (!Exported(handle, name, error)) return false;
    *out = reinterpret_cast<Function>(FindExport(handle, name));
    return true;
}

}  // namespace

bool PluginLibrary::Open(const std::string &path, std::string *error) {
    Close();
    std::string reason;
    handle_ = LoadNamed(path, &reason);
    if (handle_ == nullptr) {
        *error = "cannot load the plug-in: " + reason;
        return false;
    }
    bool ok = Resolve(handle_, "DataCom", &DataCom, error) &&
              Resolve(handle_, "ComCommunication", &ComCommunication, error) &&
              Resolve(handle_, "SetComInfo", &SetComInfo, error) &&
              Resolve(handle_, "FlashLocalRegister", &FlashLocalRegister, error) &&
              Resolve(handle_, "RegistCallBackFuncIntf", &RegistCallBackFuncIntf, error) &&
              Exported(handle_, "ReCreatReadVarList", error);
    for (int i = 0; ok && i < kIdleFunctionCount; ++i)
        ok = Exported(handle_, kIdleFunctionNames[i], error);
    if (!ok) Close();
    return ok;
}

void *PluginLibrary::Export(const char *name) const {
    return handle_ != nullptr ? FindExport(handle_, name) : nullptr;
}

void PluginLibrary::Close() {
    if (handle_ != nullptr) Unload(handle_);
    handle_ = nullptr;
}
