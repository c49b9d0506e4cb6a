#include "plugin_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "runtime_allocations.h"

const char *PluginPath() {
    const char *chosen = std::getenv("QUORVEL_PLUGIN");
    return chosen != nullptr && *chosen != '\0' ? chosen : BuiltPluginPath();
}

LoadedPlugin::LoadedPlugin(const std::string &path) {
    std::string error;
    if (!Open(path, &error)) throw std::runtime_error(error);
#if defined(_WIN32)
    QuorvelCountAllocationsOfLibrary(reinterpret_cast<const void *>(DataCom));
#endif
}

Host::Host(int station) {
    info.stationNumber = station;
    plugin.SetComInfo(&info);
    plugin.FlashLocalRegister(bits.data(), registers.data(), kTableEntries);
}

int Host::Offer(const std::string &requestHex) {
    const HostFrame frame(requestHex);
    const CountedCalls counted;
    return plugin.DataCom(&frame.array);
}

Host::Exchange Host::Send(const std::string &requestHex) {
    Exchange result;
    result.accepted = Offer(requestHex);
    if (result.accepted == 1) {
        const ComPacket *reply = Fetch();
        if (reply != nullptr) {
            result.hasReply = true;
            result.reply = ToHex(reply->frame);
        }
    }
    return result;
}

ComPacket *Host::Fetch() {
    const CountedCalls counted;
    return plugin.ComCommunication();
}

HostFrame::HostFrame(const std::string &hex) {
    const std::string bytes = FromHex(hex);
    if (!qt4::Assign(array, bytes.data(), static_cast<int>(bytes.size())))
        throw std::runtime_error("out of memory for a frame");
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

void ExpectNoRuntimeAllocationSince(const RuntimeAllocations &before, const std::string &what) {
    if (!QuorvelRuntimeAllocationsCounted()) return;
    const RuntimeAllocations made = QuorvelCountedRuntimeAllocations() - before;
    EXPECT_EQ(made.Allocations(), 0) << what << " allocated: " << made;
    EXPECT_EQ(made.Releases(), 0) << what << " freed: " << made;
}
