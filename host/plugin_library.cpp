#include "plugin_library.h"

#include <dlfcn.h>

const char *const PluginLibrary::kIdleFunctionNames[kIdleFunctionCount] = {
    "PLCAddressChangeIntef", "AddListReadVar",  "AddListWriteVar",
    "AddListOnceReadVar",    "GetRegisterData", "SetRegisterData"};

namespace {

template <typename Function>
bool Resolve(void *handle, const char *name, Function *out, std::string *error) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        *error = std::string("the plug-in does not export ") + name;
        return false;
    }
    *out = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

bool PluginLibrary::Open(const std::string &path, std::string *error) {
    Close();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *reason = dlerror();
        *error = std::string("cannot load the plug-in: ") + (reason ? reason : path.c_str());
        return false;
    }
    bool ok = Resolve(handle_, "DataCom", &DataCom, error) &&
              Resolve(handle_, "ComCommunication", &ComCommunication, error) &&
              Resolve(handle_, "SetComInfo", &SetComInfo, error) &&
              Resolve(handle_, "FlashLocalRegister", &FlashLocalRegister, error) &&
              Resolve(handle_, "RegistCallBackFuncIntf", &RegistCallBackFuncIntf, error) &&
              Resolve(handle_, "ReCreatReadVarList", &ReCreatReadVarList, error);
    for (int i = 0; ok && i < kIdleFunctionCount; ++i)
        ok = Resolve(handle_, kIdleFunctionNames[i], &idleFunctions[i], error);
    if (!ok) Close();
    return ok;
}

void PluginLibrary::Close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}
