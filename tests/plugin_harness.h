// A stand-in for the host: loads the built plug-in with dlopen, resolves every export by its
// plain name, owns the settings record and two 65536-entry tables, and drives the plug-in in the
// host's call order.
#ifndef QUORVEL_TESTS_PLUGIN_HARNESS_H
#define QUORVEL_TESTS_PLUGIN_HARNESS_H

#include <string>
#include <vector>

#include "common/testing/hex_frames.h"  // the tests' frames, written as hex
#include "common/testing/whole_plugin.h"
#include "plugin/host_records/host_records.h"
#include "plugin/qt4_host_side.h"
#include "runtime_allocations.h"

// The plug-in under test: the one this build made, or the library that the environment variable
// QUORVEL_PLUGIN names (another build of the same sources, such as the qmake one). Every use of
// QUORVEL_PLUGIN_PATH after this header reads it through PluginPath().
inline const char *BuiltPluginPath() { return QUORVEL_PLUGIN_PATH; }
const char *PluginPath();
#undef QUORVEL_PLUGIN_PATH
#define QUORVEL_PLUGIN_PATH PluginPath()

// The host's loader, failing the test when the plug-in does not load whole.
class LoadedPlugin : public WholePlugin {
  public:
    explicit LoadedPlugin(const std::string &path = QUORVEL_PLUGIN_PATH);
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
    std::vector<quint8> bits = std::vector<quint8>(kTableEntries);
    std::vector<quint16> registers = std::vector<quint16>(kTableEntries);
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

// A frame as the host's Qt holds it: a block of its own, from Qt Core's qMalloc.
struct HostFrame {
    explicit HostFrame(const std::string &hex);
    qt4::ByteArray array;
};

#endif  // QUORVEL_TESTS_PLUGIN_HARNESS_H
