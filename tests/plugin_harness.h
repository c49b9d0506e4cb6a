// A stand-in for the host: loads the built plug-in with dlopen, resolves every export by its
// plain name, owns the settings record and two 65536-entry tables, and drives the plug-in in the
// host's call order. The tables and the frames it hands over end against guard pages
// (guarded_memory.h), and every request is watched for what it leaves past its reply and on the
// shared empty blocks (LoadedPlugin).
#ifndef QUORVEL_TESTS_PLUGIN_HARNESS_H
#define QUORVEL_TESTS_PLUGIN_HARNESS_H

#include <string>
#include <vector>

#include "common/testing/hex_frames.h"  // the tests' frames, written as hex
#include "common/testing/whole_plugin.h"
#include "guarded_memory.h"
#include "plugin/host_records/host_records.h"
#include "common/qt4_host_side/qt4_host_side.h"
#include "runtime_allocations.h"
#include "common/qt_standin/standin_hooks.h"

// The plug-in under test: the one this build made, or the library that the environment variable
// QUORVEL_PLUGIN names (another build of the same sources, such as the qmake one). Every use of
// QUORVEL_PLUGIN_PATH after this header reads it through PluginPath().
inline const char *BuiltPluginPath() { return QUORVEL_PLUGIN_PATH; }
const char *PluginPath();
#undef QUORVEL_PLUGIN_PATH
#define QUORVEL_PLUGIN_PATH PluginPath()

// The host's loader, failing the test when the plug-in does not load whole, and watching what
// the plug-in leaves behind:
//  - the shared empty blocks' counts are the same once it is unloaded as before it was loaded
//    (a fault of the stand-in's otherwise, reported at the end of the test);
//  - the reply record's buffer past the reply: before each frame the room of the record last
//    fetched is filled with kStandInFreshByte (the byte the stand-in fills fresh blocks with;
//    the reply's bytes are put back if the frame is refused), and each record fetched must hold
//    it in every byte past its reply's terminating zero;
//  - a fetch that finds nothing to send (after a broadcast) finds that record holding no bytes.
// Its DataCom and ComCommunication stand for the exports' and add those checks; so do Open and
// Close.
class LoadedPlugin : public WholePlugin {
  public:
    explicit LoadedPlugin(const std::string &path = QUORVEL_PLUGIN_PATH);
    ~LoadedPlugin() { Close(); }
    bool Open(const std::string &path, std::string *error);
    void Close();
    int DataCom(const qt4::ByteArray *frame);
    ComPacket *ComCommunication();

    // The reply record last fetched from the plug-in's instance, which every LoadedPlugin of one
    // library shares (the loader loads a library once); null before the first.
    struct Instance {
        const void *image;  // the library's ComCommunication; null: a free slot
        int loads;
        ComPacket *record;
    };

  private:
    bool loaded_ = false;
    QuorvelSharedCounts beforeLoad_{};
    Instance *instance_ = nullptr;
};

// The host's side of one loaded plug-in.
class Host {
  public:
    explicit Host(int station = 1);

    // Hands the frame (hex) to DataCom; when accepted, fetches the reply with ComCommunication.
    struct Exchange {
        int accepted = 0;
        bool hasReply = false;
        std::string reply;  // hex of the reply frame, when there is one
    };
    Exchange Send(const std::string &requestHex);
    // Just DataCom, for tests of the busy flag.
    int Offer(const std::string &requestHex);
    // Just ComCommunication. Both count the runtime's allocations (runtime_allocations.h) while
    // in the plug-in, as Send does.
    ComPacket *Fetch();

    LoadedPlugin plugin;
    ComInfo info{};
    GuardedTable<quint8> bits{"the bit table"};
    GuardedTable<quint16> registers{"the register table"};
};

std::string ToHex(const qt4::ByteArray &bytes);
std::string Bytes(const qt4::ByteArray &bytes);

// A record of the host's, made as the host's Qt makes list elements (new), with strings from
// Qt Core's qMalloc, appended to the host's list.
void AppendHostRecord(qt4::List<ReadVarRecord> &list, const std::string &name);

// Checks that a record from ComCommunication holds its reply and nothing else: the byte count of
// its frame, the frame's terminating zero, every other string and byte array empty, every plain
// field zero.
void ExpectOnlyTheReply(const ComPacket &reply);

// That the plug-in made and freed nothing by operator new or malloc in the calls counted since
// `before` (a point read with QuorvelCountedRuntimeAllocations), where they are counted.
void ExpectNoRuntimeAllocationSince(const RuntimeAllocations &before, const std::string &what);

// A frame as the host's Qt can hand it over, its last byte flush against a guard page: a read
// one byte past the frame faults. Its block is the kind QByteArray::fromRawData makes (a header
// from Qt Core's qMalloc, its data pointing at the bytes), which keeps no terminating zero after
// the bytes: the guard takes that byte's place. A block that owns its bytes would put Qt's zero
// there, and a read past the frame would find it and pass.
struct HostFrame {
    explicit HostFrame(const std::string &hex);
    GuardedRegion bytes;
    qt4::ByteArray array;  // released before the bytes go
};

#endif  // QUORVEL_TESTS_PLUGIN_HARNESS_H
