#include "plugin_harness.h"

#include <cstdlib>
#include <stdexcept>

const char *PluginPath() {
    const char *chosen = std::getenv("QUORVEL_PLUGIN");
    return chosen != nullptr && *chosen != '\0' ? chosen : BuiltPluginPath();
}

LoadedPlugin::LoadedPlugin(const std::string &path) {
    std::string error;
    if (!Open(path, &error)) throw std::runtime_error(error);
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

std::string ToHex(const QByteArray &bytes) {
    const QByteArray hex = bytes.toHex();
    return std::string(hex.constData(), hex.size());
}
