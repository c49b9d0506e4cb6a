#include "plugin_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
    QuorvelCountAllocationsOfLibrary(reinterpret_cast<const void *>(PluginLibrary::DataCom));
#endif
}

namespace {

// The instances of the libraries loaded, in room that needs no allocation.
LoadedPlugin::Instance g_instances[8];

}  // namespace

bool LoadedPlugin::Open(const std::string &path, std::string *error) {
    Close();
    QuorvelStandInSharedCounts(&beforeLoad_);
    loaded_ = WholePlugin::Open(path, error);
    if (!loaded_) return false;
    const void *image = reinterpret_cast<const void *>(PluginLibrary::ComCommunication);
    for (Instance &slot : g_instances)
        if (slot.image == image || (instance_ == nullptr && slot.image == nullptr))
            instance_ = &slot;
    if (instance_ == nullptr)
        throw std::runtime_error("more libraries loaded than the tests watch");
    if (instance_->image != image) *instance_ = Instance{image, 0, nullptr};
    ++instance_->loads;
    return true;
}

void LoadedPlugin::Close() {
    PluginLibrary::Close();
    if (!loaded_) return;
    loaded_ = false;
    if (--instance_->loads == 0) *instance_ = Instance{nullptr, 0, nullptr};
    instance_ = nullptr;
    QuorvelStandInCheckSharedCounts(&beforeLoad_, "between the plug-in's load and its unload");
}

namespace {

// The most reply bytes put back after a refused frame: room for any reply.
const int kLargestKeptReply = 1024;

// That the record's buffer holds its reply's terminating zero and, in every byte of its room
// after that, the byte the host left there.
void ExpectNothingWrittenPastTheReply(const ComPacket &record) {
    const qt4::Room room = qt4::RoomOf(record.frame);
    if (room.bytes == nullptr) return;  // no room of its own: the shared empty array
    const int size = record.frame.Size();
    if (size < 0 || size >= room.size) {
        ADD_FAILURE() << "the reply record's frame claims " << size << " bytes in a buffer of "
                      << room.size - 1;
        return;
    }
    EXPECT_EQ(room.bytes[size], '\0') << "the reply's terminating zero is missing";
    for (int i = size + 1; i < room.size; ++i) {
        const unsigned value = static_cast<unsigned char>(room.bytes[i]);
        if (value != kStandInFreshByte) {
            ADD_FAILURE() << "a write past the reply: byte " << i << " of the reply record's buffer"
                          << " (after its " << size << "-byte reply and terminating zero) holds 0x"
                          << std::hex << value << ", not the 0x" << unsigned(kStandInFreshByte)
                          << " the host left there";
            return;
        }
    }
}

}  // namespace

int LoadedPlugin::DataCom(const qt4::ByteArray *frame) {
    // The room of the record last fetched, filled (unless the host kept a copy of the block),
    // its reply kept to be put back if the frame is refused and the reply stays the record's.
    char kept[kLargestKeptReply];
    qt4::Room filled = {nullptr, 0, false};
    int keptSize = 0;
    const ComPacket *record = instance_ != nullptr ? instance_->record : nullptr;
    if (record != nullptr) {
        const qt4::Room room = qt4::RoomOf(record->frame);
        keptSize = record->frame.Size() + 1;  // with its terminating zero
        if (room.bytes != nullptr && room.soleHolder && keptSize <= room.size &&
            keptSize <= kLargestKeptReply) {
            std::memcpy(kept, room.bytes, keptSize);
            std::memset(room.bytes, kStandInFreshByte, room.size);
            filled = room;
        }
    }
    const int accepted = PluginLibrary::DataCom(frame);
    if (accepted != 1 && filled.bytes != nullptr) std::memcpy(filled.bytes, kept, keptSize);
    return accepted;
}

ComPacket *LoadedPlugin::ComCommunication() {
    ComPacket *reply = PluginLibrary::ComCommunication();
    if (instance_ == nullptr) return reply;
    if (reply != nullptr) {
        instance_->record = reply;
    } else if (instance_->record != nullptr) {
        EXPECT_EQ(instance_->record->frame.Size(), 0)
            << "nothing to send, yet the reply record holds a frame (a broadcast left the last"
               " reply's bytes in it)";
    }
    if (instance_->record != nullptr) ExpectNothingWrittenPastTheReply(*instance_->record);
    return reply;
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

HostFrame::HostFrame(const std::string &hex)
    : bytes(FromHex(hex).size(), "the frame handed to DataCom") {
    const std::string frame = FromHex(hex);
    if (!frame.empty()) std::memcpy(bytes.Bytes(), frame.data(), frame.size());
    if (!qt4::AssignRawData(array, bytes.Bytes(), static_cast<int>(frame.size())))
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
