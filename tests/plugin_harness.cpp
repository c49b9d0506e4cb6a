#include "plugin_harness.h"

#include <dlfcn.h>

#include <stdexcept>

PluginLibrary::PluginLibrary(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    DataCom = reinterpret_cast<decltype(DataCom)>(Resolve("DataCom"));
    ComCommunication = reinterpret_cast<decltype(ComCommunication)>(Resolve("ComCommunication"));
    SetComInfo = reinterpret_cast<decltype(SetComInfo)>(Resolve("SetComInfo"));
    FlashLocalRegister =
        reinterpret_cast<decltype(FlashLocalRegister)>(Resolve("FlashLocalRegister"));
    RegistCallBackFuncIntf =
        reinterpret_cast<decltype(RegistCallBackFuncIntf)>(Resolve("RegistCallBackFuncIntf"));
    ReCreatReadVarList =
        reinterpret_cast<decltype(ReCreatReadVarList)>(Resolve("ReCreatReadVarList"));
    for (const char *name : {"PLCAddressChangeIntef", "AddListReadVar", "AddListWriteVar",
                             "AddListOnceReadVar", "GetRegisterData", "SetRegisterData"})
        idleFunctions.push_back(reinterpret_cast<int (*)(int, int, int)>(Resolve(name)));
}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void *PluginLibrary::Resolve(const char *name) {
    void *symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return symbol;
}

Host::Host(int station) {
    info.stationNumber = station;
    plugin.SetComInfo(&info);
    plugin.FlashLocalRegister(bits.data(), registers.data(), kTableSize);
}

int Host::Offer(const std::string &requestHex) {
    const QByteArray frame = FromHex(requestHex);
    return plugin.DataCom(&frame);
}

Host::Exchange Host::Send(const std::string &requestHex) {
    Exchange result;
    result.accepted = Offer(requestHex);
    if (result.accepted == 1) {
        const ComPacket *reply = plugin.ComCommunication();
        if (reply != nullptr) {
            result.hasReply = true;
            result.reply = ToHex(reply->frame);
        }
    }
    return result;
}

QByteArray FromHex(const std::string &hex) {
    std::string compact;
    for (char c : hex)
        if (c != ' ') compact += c;
    return QByteArray::fromHex(QByteArray(compact.data(), static_cast<int>(compact.size())));
}

std::string ToHex(const QByteArray &bytes) { return bytes.toHex().toStdString(); }
