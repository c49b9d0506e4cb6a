// The Qt 4 boundary as a host's Qt sees it, checked against the counters of the stand-in for Qt
// Core and of the C++ runtime's and C heap's allocations: every block the plug-in or the host
// made is freed exactly once and only when its last holder lets go, the records hold nothing but
// the reply, no request allocates after setup (neither a Qt block nor by operator new or malloc),
// and with no memory every request is answered right or refused, never an abort. The stand-in's
// faults are checked after every test by the tests' main (test_main.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "runtime_allocations.h"
#include "common/qt_standin/standin_hooks.h"

namespace {

// Requests of every kind with their replies, for a plug-in at station 1 over zeroed tables.
struct Request {
    const char *request;
    const char *reply;  // "": accepted with nothing to send
};
const std::string kZeroRegisters(2 * 125 * 2, '0'), kZeroBits(2 * 255, '0');
const Request kMixed[] = {
    {"0001 0000 0006 01 03 0100 007d", nullptr},  // the long replies, filled in below
    {"0002 0000 0006 01 06 0010 1234", "0002 0000 0006 01 06 0010 1234"},
    {"0003 0000 0006 01 03 0010 0001", "0003 0000 0005 01 03 02 1234"},
    {"0004 0000 0006 00 06 0011 0001", ""},  // a broadcast between a short reply and a long one
    {"0005 0000 0006 01 01 1000 07f8", nullptr},
    {"0006 0000 0006 01 05 0003 ff00", "0006 0000 0006 01 05 0003 ff00"},
    {"0007 0000 0008 01 0f 0000 0003 01 05", "0007 0000 0006 01 0f 0000 0003"},
    {"0008 0000 0006 01 2b 0e01 0000", "0008 0000 0003 01 ab 01"},
    {"0009 0000 0007 01 03 0000 0001", "0009 0000 0003 01 83 08"},
};

// The reply a request of kMixed gets, in hex; empty for nothing to send.
std::string Expected(size_t row) {
    if (row == 0) return "0001000000fd0103fa" + kZeroRegisters;
    if (row == 4) return "0005000001020101ff" + kZeroBits;
    return ToHex(FromHex(kMixed[row].reply));
}

// What the stand-in has seen, before and after a case.
struct Counters {
    long allocations = QuorvelStandInAllocations();
    long live = QuorvelStandInLiveBlocks();
    RuntimeAllocations runtime = QuorvelCountedRuntimeAllocations();
};

class Boundary : public ::testing::Test {
  protected:
    void TearDown() override {
        QuorvelStandInFailAllocations(0, 0);
        QuorvelFailRuntimeAllocations(0, 0);
    }
};

void SendMixed(Host &host) {
    for (size_t row = 0; row < std::size(kMixed); ++row) {
        const Host::Exchange exchange = host.Send(kMixed[row].request);
        ASSERT_EQ(exchange.accepted, 1) << kMixed[row].request;
        EXPECT_EQ(exchange.reply, Expected(row)) << kMixed[row].request;
    }
}

TEST_F(Boundary, NoRequestAllocatesAfterSetup) {
    Host host;
    const Counters before;
    for (int pass = 0; pass < 50; ++pass) SendMixed(host);
    // The frames themselves are the host's: one block a request, made and freed by the harness.
    const Counters after;
    EXPECT_EQ(after.allocations - before.allocations, 50 * static_cast<long>(std::size(kMixed)))
        << "the plug-in allocated on the request path";
    EXPECT_EQ(after.live, before.live);
    ExpectNoRuntimeAllocationSince(before.runtime, "the plug-in, on the request path,");
}

TEST_F(Boundary, TheReplyRecordHoldsTheReplyAndNothingTheHostWrote) {
    Host host;
    ASSERT_EQ(host.Offer("0001 0000 0006 01 03 0000 0001"), 1);
    ComPacket *reply = host.plugin.ComCommunication();
    ASSERT_NE(reply, nullptr);
    const Counters clean;
    // The host fills the record's other fields with blocks of its own Qt, as its code may.
    ASSERT_TRUE(qt4::Assign(reply->hostString44, "written by the host"));
    ASSERT_TRUE(qt4::Assign(reply->hostString48, "and more"));
    ASSERT_TRUE(qt4::Assign(reply->hostBytes76, "bytes", 5));
    for (qint32 &f : reply->hostFields8) f = -1;
    for (qint32 &f : reply->hostFields52) f = -1;
    for (qint32 &f : reply->hostFields80) f = -1;
    reply->byteCount = 999;

    for (const char *request :
         {"0002 0000 0006 01 03 0000 0002", "0003 0000 0006 01 07 0000 0001"}) {
        ASSERT_EQ(host.Offer(request), 1);
        ComPacket *next = host.plugin.ComCommunication();
        ASSERT_EQ(next, reply) << "one record, reused";
        ExpectOnlyTheReply(*next);
    }
    EXPECT_EQ(QuorvelStandInLiveBlocks(), clean.live) << "the host's strings were not released";
}

// The record's three containers are tested for emptiness together: each one filled alone is
// still released, and the next reply holds nothing but itself.
TEST_F(Boundary, EachOfTheHostsContainersAloneIsReleasedAtTheNextReply) {
    Host host;
    ASSERT_EQ(host.Offer("0001 0000 0006 01 03 0000 0001"), 1);
    ComPacket *reply = host.plugin.ComCommunication();
    ASSERT_NE(reply, nullptr);
    for (int which = 0; which < 3; ++which) {
        const Counters clean;
        const bool filled = which == 0   ? qt4::Assign(reply->hostString44, "written by the host")
                            : which == 1 ? qt4::Assign(reply->hostString48, "written by the host")
                                         : qt4::Assign(reply->hostBytes76, "bytes", 5);
        ASSERT_TRUE(filled);
        ASSERT_EQ(host.Offer("0002 0000 0006 01 03 0000 0002"), 1);
        ASSERT_EQ(host.plugin.ComCommunication(), reply);
        ExpectOnlyTheReply(*reply);
        EXPECT_EQ(QuorvelStandInLiveBlocks(), clean.live) << "container " << which << " kept";
    }
}

// Raw data the host put in the record's frame, long enough for any reply and held by it alone,
// is still not the plug-in's to write: its bytes stay as they were, and the reply gets a block
// of its own.
TEST_F(Boundary, ARawDataFrameInTheRecordIsNeverWrittenInto) {
    Host host;
    host.registers[0] = 0x1234;
    ASSERT_EQ(host.Offer("0001 0000 0006 01 03 0000 0001"), 1);
    ComPacket *reply = host.plugin.ComCommunication();
    ASSERT_NE(reply, nullptr);
    const int kLongerThanAnyReply = 300;  // the longest is 9 bytes and 255 of data
    const std::string hostBytes(kLongerThanAnyReply, 'h');
    ASSERT_TRUE(qt4::AssignRawData(reply->frame, hostBytes.data(),
                                   static_cast<int>(hostBytes.size())));
    ASSERT_EQ(reply->frame.d->ref, 1);
    ASSERT_EQ(reply->frame.d->alloc, kLongerThanAnyReply);
    EXPECT_EQ(host.Send("0002 0000 0006 01 03 0000 0001").reply, "0002000000050103021234");
    EXPECT_EQ(hostBytes, std::string(kLongerThanAnyReply, 'h'));
    EXPECT_EQ(reply->frame.d->data, reply->frame.d->array) << "the reply is in a block of its own";
}

TEST_F(Boundary, AKeptCopyOfTheReplyStaysIntactAndIsTheHostsToRelease) {
    const Counters start;
    {
        Host host;
        host.registers[0] = 0x1234;
        ASSERT_EQ(host.Offer("0001 0000 0006 01 03 0000 0001"), 1);
        qt4::ByteArray kept;
        qt4::Share(kept, host.plugin.ComCommunication()->frame);
        EXPECT_EQ(kept.d->ref, 2);
        // The plug-in finds its buffer shared and makes a new one: the only allocation.
        const Counters before;
        EXPECT_EQ(host.Send("0002 0000 0006 01 03 0000 0002").reply, "00020000000701030412340000");
        EXPECT_EQ(QuorvelStandInAllocations() - before.allocations, 2);  // the frame and one buffer
        if (QuorvelRuntimeAllocationsCounted()) {
            // In the plug-in, the buffer's qMalloc alone: on Linux one malloc under it; on
            // Windows only the plug-in's own calls are counted, not Qt Core's.
#if defined(_WIN32)
            const long underQMalloc = 0;
#else
            const long underQMalloc = 1;
#endif
            const RuntimeAllocations made = QuorvelCountedRuntimeAllocations() - before.runtime;
            EXPECT_EQ(made.Allocations(), underQMalloc) << made;
            EXPECT_EQ(made.news, 0) << made;
        }
        EXPECT_EQ(ToHex(kept), "0001000000050103021234");
        EXPECT_EQ(kept.d->ref, 1) << "the plug-in let go of the old buffer";
        // The host replaces the record's frame with a block of its own: taken back the same way.
        ASSERT_TRUE(qt4::Assign(host.plugin.ComCommunication()->frame, "host", 4));
        EXPECT_EQ(host.Send("0003 0000 0006 01 03 0000 0001").reply, "0003000000050103021234");
    }
    EXPECT_EQ(QuorvelStandInLiveBlocks(), start.live);
}

TEST_F(Boundary, ABroadcastAfterTheHostKeptTheReplyNeedsNoMemory) {
    Host host;
    ASSERT_EQ(host.Offer("0001 0000 0006 01 07 0000 0001"), 1);
    ComPacket *record = host.Fetch();
    ASSERT_NE(record, nullptr);
    qt4::ByteArray kept;
    qt4::Share(kept, record->frame);
    const HostFrame broadcast("0002 0000 0006 00 06 0011 0001");
    const Counters before;
    // Nothing can be allocated: not a Qt block, nor (where that can be made to fail) by new or
    // malloc.
    QuorvelStandInFailAllocations(0, 1000000);
    int accepted;
    const ComPacket *reply;
    {
        const CountedCalls counted;
        QuorvelFailRuntimeAllocations(0, 1000000);
        accepted = host.plugin.DataCom(&broadcast.array);
        reply = host.plugin.ComCommunication();
        QuorvelFailRuntimeAllocations(0, 0);
    }
    QuorvelStandInFailAllocations(0, 0);
    EXPECT_EQ(accepted, 1) << "a broadcast refused for want of memory";
    EXPECT_EQ(reply, nullptr) << "nothing to send";
    EXPECT_EQ(QuorvelStandInAllocations(), before.allocations);
    ExpectNoRuntimeAllocationSince(before.runtime, "the plug-in, for a broadcast,");
    EXPECT_EQ(record->frame.d, &QByteArray::shared_null) << "the record lets go of the kept reply";
    EXPECT_EQ(record->byteCount, 0);
    EXPECT_EQ(kept.d->ref, 1);
    EXPECT_EQ(ToHex(kept), "000100000003018701");
    EXPECT_EQ(host.Send("0003 0000 0006 01 07 0000 0001").reply, "000300000003018701");
}

TEST_F(Boundary, UnloadWithARecordOutstandingLeavesTheHostsCopyWhole) {
    const Counters start;
    std::unique_ptr<qt4::ByteArray> kept;
    {
        Host host;
        ASSERT_EQ(host.Offer("0001 0000 0006 01 07 0000 0001"), 1);
        // Made while the plug-in is loaded, so that the holds on the shared empty blocks that
        // change between its load and its unload are the plug-in's own.
        kept = std::make_unique<qt4::ByteArray>();
        qt4::Share(*kept, host.plugin.ComCommunication()->frame);
    }  // unloaded: its record and lists are gone, the shared buffer is the host's alone
    EXPECT_EQ(kept->d->ref, 1);
    EXPECT_EQ(ToHex(*kept), "000100000003018701");
    kept.reset();
    EXPECT_EQ(QuorvelStandInLiveBlocks(), start.live);
}

TEST_F(Boundary, ReCreatReadVarListFreesOnlyWhatNoOtherListHolds) {
    LoadedPlugin plugin;
    const Counters start;
    {
        qt4::List<ReadVarRecord> list;
        for (int i = 0; i < 5; ++i) AppendHostRecord(list, "record " + std::to_string(i));
        EXPECT_EQ(plugin.ReCreatReadVarList(&list), 1);
        EXPECT_EQ(list.d, &QListData::shared_null);
        EXPECT_EQ(QuorvelStandInLiveBlocks(), start.live) << "the records' strings or the block";
    }
    {
        // The host's list shares its block with a copy (Qt's implicit sharing): emptying one
        // leaves the other whole.
        qt4::List<ReadVarRecord> list;
        AppendHostRecord(list, "shared");
        qt4::List<ReadVarRecord> copy;
        qt4::Share(copy, list);
        EXPECT_EQ(plugin.ReCreatReadVarList(&list), 1);
        ASSERT_EQ(copy.Count(), 1);
        EXPECT_EQ(copy.d->ref, 1);
        const QString::Data *name = copy.At(0)->hostString0.d;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(name->data), name->size),
                  u"shared");
    }
    EXPECT_EQ(QuorvelStandInLiveBlocks(), start.live);
}

// With no memory: what the host gets, and that the plug-in works again once memory is back.
// What SetComInfo cannot make: the record itself (the C runtime's heap, by malloc or operator new
// alike), then every Qt block, then the second alone (the record's list block came, its buffer
// not).
struct SetupFailure {
    const char *what;
    bool recordFails;
    long qtBlocksBefore;  // Qt blocks made before the failures start; -1: none fail
};
const SetupFailure kSetupFailures[] = {
    {"the reply record", true, -1},
    {"every Qt block", false, 0},
    {"the record's buffer", false, 1},
};

TEST_F(Boundary, WithoutMemoryAtSetupFramesAreRefusedUntilMemoryIsBack) {
    LoadedPlugin plugin;
    ComInfo info{};
    info.stationNumber = 1;
    GuardedTable<quint16> registers{"the register table"};
    registers[0] = 0x4242;
    plugin.FlashLocalRegister(nullptr, registers.data(), kTableEntries);
    const HostFrame frame("0001 0000 0006 01 03 0000 0001");
    for (const SetupFailure &row : kSetupFailures) {
        SCOPED_TRACE(std::string("without memory for ") + row.what);
        if (row.qtBlocksBefore >= 0) QuorvelStandInFailAllocations(row.qtBlocksBefore, 1000000);
        ComInfo *set;
        int first, second;
        {
            const CountedCalls counted;
            // Under AddressSanitizer and Valgrind the runtime's allocations cannot be made to
            // fail (runtime_allocations.h): the record's row is left to the other builds.
            if (row.recordFails && !QuorvelFailRuntimeAllocations(0, 1000000)) continue;
            set = plugin.SetComInfo(&info);
            first = plugin.DataCom(&frame.array);
            second = plugin.DataCom(&frame.array);
            QuorvelFailRuntimeAllocations(0, 0);
        }
        EXPECT_EQ(set, &info);
        EXPECT_EQ(first, 0) << "nothing to build a reply in";
        EXPECT_EQ(second, 0) << "and not busy: still refused, not stuck";
        QuorvelStandInFailAllocations(0, 0);
        ASSERT_EQ(plugin.DataCom(&frame.array), 1) << "memory is back";
        const ComPacket *reply = plugin.ComCommunication();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(ToHex(reply->frame), "0001000000050103024242");
        plugin.Close();
        std::string error;
        ASSERT_TRUE(plugin.Open(QUORVEL_PLUGIN_PATH, &error)) << error;
        plugin.FlashLocalRegister(nullptr, registers.data(), kTableEntries);
    }
}

TEST_F(Boundary, WithoutMemoryAfterSetupEveryRequestIsAnswered) {
    Host host;
    std::vector<std::unique_ptr<HostFrame>> frames;
    for (const Request &r : kMixed) frames.push_back(std::make_unique<HostFrame>(r.request));
    QuorvelStandInFailAllocations(0, 1000000);
    for (int pass = 0; pass < 3; ++pass) {
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(host.plugin.DataCom(&frames[i]->array), 1) << kMixed[i].request;
            const ComPacket *reply = host.plugin.ComCommunication();
            EXPECT_EQ(reply != nullptr ? ToHex(reply->frame) : "", Expected(i));
        }
    }
    // A kept copy means a new buffer, which cannot be had: refused, the copy intact, not busy.
    qt4::ByteArray kept;
    qt4::Share(kept, host.plugin.ComCommunication()->frame);
    const std::string keptBytes = Bytes(kept);
    EXPECT_EQ(host.plugin.DataCom(&frames[2]->array), 0);
    EXPECT_EQ(Bytes(kept), keptBytes);
    QuorvelStandInFailAllocations(0, 0);
    EXPECT_EQ(host.plugin.DataCom(&frames[2]->array), 1);
    EXPECT_EQ(ToHex(host.plugin.ComCommunication()->frame), Expected(2));
}

#if defined(__i386__) && !defined(__SANITIZE_ADDRESS__)
// The host's 32-bit address space taken whole by its C runtime's heap, and given back after.
class AddressSpaceExhausted {
  public:
    AddressSpaceExhausted() {
        for (size_t chunk = size_t(1) << 28; chunk >= sizeof(void *); chunk /= 2)
            while (void *block = std::malloc(chunk)) {
                *static_cast<void **>(block) = head_;
                head_ = block;
            }
    }
    ~AddressSpaceExhausted() {
        while (head_ != nullptr) {
            void *next = *static_cast<void **>(head_);
            std::free(head_);
            head_ = next;
        }
    }

  private:
    void *head_ = nullptr;
};

TEST_F(Boundary, WithTheAddressSpaceExhaustedAfterSetupEveryRequestIsAnswered) {
    Host host;
    std::vector<std::unique_ptr<HostFrame>> frames;
    for (const Request &r : kMixed) frames.push_back(std::make_unique<HostFrame>(r.request));
    // Nothing that can allocate runs while memory is gone: the replies are copied into room
    // made beforehand and compared afterwards.
    std::vector<std::string> replies(3 * frames.size(), std::string(300, '\0'));
    std::vector<int> accepted(replies.size()), lengths(replies.size());
    const Counters before;
    {
        const AddressSpaceExhausted exhausted;
        ASSERT_EQ(std::malloc(16), nullptr) << "the address space is not exhausted";
        const CountedCalls counted;  // counted without allocating: not even an attempt
        for (size_t k = 0; k < replies.size(); ++k) {
            accepted[k] = host.plugin.DataCom(&frames[k % frames.size()]->array);
            const ComPacket *reply = host.plugin.ComCommunication();
            lengths[k] = reply != nullptr ? reply->frame.Size() : 0;
            if (reply != nullptr)
                replies[k].replace(0, lengths[k], reply->frame.Bytes(), lengths[k]);
        }
    }
    for (size_t k = 0; k < replies.size(); ++k) {
        EXPECT_EQ(accepted[k], 1) << kMixed[k % frames.size()].request;
        EXPECT_EQ(ToHex(replies[k].substr(0, lengths[k])), Expected(k % frames.size()));
    }
    ExpectNoRuntimeAllocationSince(before.runtime, "the plug-in, with no memory,");
    // Memory is back: the same requests, answered exactly.
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(host.plugin.DataCom(&frames[i]->array), 1) << kMixed[i].request;
        const ComPacket *reply = host.plugin.ComCommunication();
        EXPECT_EQ(reply != nullptr ? ToHex(reply->frame) : "", Expected(i)) << kMixed[i].request;
    }
}
#endif

}  // namespace
