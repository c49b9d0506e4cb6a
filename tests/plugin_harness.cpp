#include "plugin_harness.h"

#include <gtest/gtest.h>

#include <cctype>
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
    plugin.FlashLocalRegister(bits.data(), registers.data(), kTableEntries);
}

int Host::Offer(const std::string &requestHex) {
    const HostFrame frame(requestHex);
    return plugin.DataCom(&frame.array);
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

HostFrame::HostFrame(const std::string &hex) {
    const std::string bytes = FromHex(hex);
    if (!qt4::Assign(array, bytes.data(), static_cast<int>(bytes.size())))
        throw std::runtime_error("out of memory for a frame");
}

std::string FromHex(const std::string &hex) {
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        const int digit =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (digit < 0 || digit > 15) throw std::invalid_argument("not hex: " + hex);
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits: " + hex);
    return bytes;
}

std::string ToHex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string Bytes(const qt4::ByteArray &bytes) { return std::string(bytes.Bytes(), bytes.Size()); }

std::string ToHex(const qt4::ByteArray &bytes) { return ToHex(Bytes(bytes)); }

void AppendHostRecord(qt4::List<ReadVarRecord> &list, const std::string &name) {
    ReadVarRecord *record = new ReadVarRecord;
    if (!qt4::Assign(record->hostString0, name.c_str()) || !qt4::Assign(record->hostString16, "var") ||
        !list.Append(record)) {
        delete record;
        throw std::runtime_error("out of memory for a host record");
    }
}

void ExpectOnlyTheReply(const ComPacket &reply) {
    EXPECT_EQ(reply.byteCount, reply.frame.Size());
    EXPECT_EQ(reply.frame.Bytes()[reply.frame.Size()], '\0');
    EXPECT_TRUE(reply.hostString44.IsSharedEmpty());
    EXPECT_TRUE(reply.hostString48.IsSharedEmpty());
    EXPECT_EQ(reply.hostBytes76.d, &QByteArray::shared_null);
    for (qint32 field : reply.hostFields8) EXPECT_EQ(field, 0);
    for (qint32 field : reply.hostFields52) EXPECT_EQ(field, 0);
    for (qint32 field : reply.hostFields80) EXPECT_EQ(field, 0);
}
