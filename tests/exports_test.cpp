// The library's boundary as the host sees it: the exported names, the results of every export,
// and the instance's lifetime across unload and reload.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "loaded_image.h"
#include "plugin_harness.h"
#include "common/qt_standin/standin_hooks.h"

namespace {

TEST(Exports, ExactlyTheHostInterfaceAndTheConstructor) {
    const std::set<std::string> expected = {"DataCom",
                                            "ComCommunication",
                                            "SetComInfo",
                                            "FlashLocalRegister",
                                            "RegistCallBackFuncIntf",
                                            "ReCreatReadVarList",
                                            "PLCAddressChangeIntef",
                                            "AddListReadVar",
                                            "AddListWriteVar",
                                            "AddListOnceReadVar",
                                            "GetRegisterData",
                                            "SetRegisterData",
                                            "_ZN7QuorvelC1Ev",
                                            "_ZN7QuorvelC2Ev"};
    EXPECT_EQ(ExportedNames(QUORVEL_PLUGIN_PATH), expected);
}

TEST(Exports, ResultsOfTheSettersAndIdleFunctions) {
    LoadedPlugin plugin;
    ComInfo info{};
    EXPECT_EQ(plugin.SetComInfo(&info), &info);
    quint8 bits[4];
    quint16 registers[4];
    EXPECT_EQ(plugin.FlashLocalRegister(bits, registers, 1234), 1234);
    int a = 0, b = 0;
    EXPECT_EQ(plugin.RegistCallBackFuncIntf(&a, &b), &b);
    for (auto idle : plugin.idleFunctions) {
        EXPECT_EQ(idle(0, 0, 0), 0);
        EXPECT_EQ(idle(7, -1, 99), 0);
    }
}

TEST(Exports, SetComInfoWritesTheHostFieldsEveryTimeAndLeavesTheStation) {
    LoadedPlugin plugin;
    ComInfo info;
    memset(&info, 0xAB, sizeof info);
    info.stationNumber = 17;
    plugin.SetComInfo(&info);
    EXPECT_EQ(info.hostField40, 0);
    EXPECT_EQ(info.hostField52, 7);
    EXPECT_EQ(info.hostField68, 1);
    EXPECT_EQ(info.stationNumber, 17);
    EXPECT_EQ(info.hostBytes0[0], 0xAB);  // the host's bytes are not touched
    EXPECT_EQ(info.hostBytes3[11], 0xAB);

    info.hostField40 = 5;
    info.hostField52 = 5;
    info.hostField68 = 5;
    plugin.SetComInfo(&info);
    EXPECT_EQ(info.hostField40, 0);
    EXPECT_EQ(info.hostField52, 7);
    EXPECT_EQ(info.hostField68, 1);
}

TEST(Exports, NullArgumentsAreRefused) {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.ReCreatReadVarList(nullptr), 0);
    EXPECT_EQ(plugin.SetComInfo(nullptr), nullptr);
    EXPECT_EQ(plugin.DataCom(nullptr), 0);
    const HostFrame frame("0001 0000 0006 01 03 0000 0001");
    // No settings record yet: nothing to take a station number from.
    EXPECT_EQ(plugin.DataCom(&frame.array), 0);
    EXPECT_EQ(plugin.ComCommunication(), nullptr);
}

TEST(Exports, ReCreatReadVarListEmptiesTheHostsList) {
    LoadedPlugin plugin;
    qt4::List<ReadVarRecord> list;
    EXPECT_EQ(plugin.ReCreatReadVarList(&list), 0);
    for (int i = 0; i < 3; ++i) AppendHostRecord(list, std::string(40, static_cast<char>('0' + i)));
    EXPECT_EQ(plugin.ReCreatReadVarList(&list), 1);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.d, &QListData::shared_null);
    AppendHostRecord(list, "again");  // still a usable list
    EXPECT_EQ(list.Count(), 1);
}

TEST(Lifetime, UnloadAndReloadGivesAFreshInstance) {
    {
        Host host;
        EXPECT_EQ(host.Offer("0001 0000 0006 01 03 0000 0001"), 1);  // now busy
        EXPECT_EQ(host.Offer("0002 0000 0006 01 03 0000 0001"), 0);
    }
    Host host;  // a fresh instance: not busy, no reply queued, no tables until handed over
    EXPECT_EQ(host.plugin.ComCommunication(), nullptr);
    EXPECT_EQ(host.Send("0003 0000 0006 01 03 0000 0001").reply, "0003000000050103020000");
}

TEST(Lifetime, TheLibraryReallyUnloads) {
    {
        LoadedPlugin plugin;
        ASSERT_TRUE(IsLoaded(QUORVEL_PLUGIN_PATH));
    }
    EXPECT_FALSE(IsLoaded(QUORVEL_PLUGIN_PATH)) << "the library stayed loaded after the unload";
}

// One host session: every export called, a read, a write, an exception and a list released.
void UseEveryExport() {
    Host host;
    EXPECT_EQ(host.Send("0001 0000 000b 01 10 0000 0002 04 1234 5678").reply,
              "000100000006011000000002");
    EXPECT_EQ(host.Send("0002 0000 0006 01 03 0000 0002").reply, "00020000000701030412345678");
    EXPECT_EQ(host.Send("0003 0000 0006 01 07 0000 0001").reply, "000300000003018701");
    qt4::List<ReadVarRecord> list;
    AppendHostRecord(list, "host record");
    EXPECT_EQ(host.plugin.ReCreatReadVarList(&list), 1);
    int a = 0, b = 0;
    EXPECT_EQ(host.plugin.RegistCallBackFuncIntf(&a, &b), &b);
    for (auto idle : host.plugin.idleFunctions) EXPECT_EQ(idle(0, 0, 0), 0);
}

TEST(LoadUnload, AHundredCyclesLeaveNoHandleOrMemoryGrowth) {
    // The first cycles settle what the runtime keeps once (loader caches, heap arenas).
    for (int i = 0; i < 5; ++i) UseEveryExport();
    // The stand-in for Qt Core holds freed blocks back; they are given back before each reading.
    QuorvelStandInReleaseHeld();
    const Footprint before = CurrentFootprint();
    for (int i = 0; i < 100; ++i) UseEveryExport();
    QuorvelStandInReleaseHeld();
    const Footprint after = CurrentFootprint();
    EXPECT_FALSE(IsLoaded(QUORVEL_PLUGIN_PATH));
    EXPECT_LE(after.handles, before.handles);
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer's allocator keeps its own accounts
    // An instance left behind by an unload keeps its reply buffer (about 260 bytes) and queue:
    // a hundred of them would pass this bound.
    EXPECT_LE(after.heapBytes - before.heapBytes, 4096)
        << before.heapBytes << " bytes in use before, " << after.heapBytes << " after";
#endif
}

}  // namespace
