// quorvel-host's start and stop: busy polling, IPv6, the preset, each exit status with its
// message, options written joined, and SIGTERM's summary. What each value of each option means
// is tested in process (options_test.cpp); here, that main acts on what the parser says.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "host_test.h"
#include "server_process.h"

namespace {

TEST(HostStartAndStop, BusyPollingServesAndStillTimesOut) {
    ServerProcess server(Args({"--busy-poll", "2000", "--idle-timeout", "0.3"}));
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.Send(FromHex(kReadOne)));
        ASSERT_EQ(ToHex(client.Receive(11)), kReadOneReply);
    }
    EXPECT_TRUE(client.ClosedWithin(3000));
}

TEST(HostStartAndStop, ServesIPv6) {
    ServerProcess server(Args({"--bind", "::1"}));
    ASSERT_TRUE(server.started()) << server.startLine();
    RawClient client(server.port(), "::1");
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(client.Receive(11)), kReadOneReply);
}

TEST(HostStartAndStop, PresetValuesAreServed) {
    TestFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string path = folder.File("preset.txt");
    std::ofstream(path) << "# initial values\ncoil 7 1\nregister 16 0x1234\nregister 17 65535\n";
    ServerProcess server(Args({"--preset", path, "--station", "9"}));
    ASSERT_TRUE(server.started());
    EXPECT_NE(server.startLine().find("station 9"), std::string::npos) << server.startLine();
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(FromHex("0001 0000 0006 09 03 0010 0002") +
                            FromHex("0002 0000 0006 09 01 0007 0001")));
    EXPECT_EQ(ToHex(client.Receive(13 + 10)),
              "000100000007090304"
              "1234ffff"
              "00020000000409010101");
}

// Each way main ends before it serves: the exit status, and the message that says why.
struct ExitCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::vector<const char *> messages;  // each in the output
    const char *preset = nullptr;        // a preset file's text, given as --preset FILE
};

void PrintTo(const ExitCase &row, std::ostream *out) { *out << row.name; }

class HostExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(HostExit, HasItsStatusAndSaysWhy) {
    const ExitCase &row = GetParam();
    std::vector<std::string> args = row.args;
    TestFolder folder;
    if (row.preset != nullptr) {
        ASSERT_TRUE(folder.made());
        std::ofstream(folder.File("preset.txt")) << row.preset;
        args.insert(args.end(), {"--preset", folder.File("preset.txt")});
    }
    std::string output;
    EXPECT_EQ(ServerProcess::RunToExit(args, &output), row.status) << output;
    for (const char *message : row.messages)
        EXPECT_NE(output.find(message), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    , HostExit,
    ::testing::Values(
        ExitCase{"HelpExitsZero", {"--help"}, 0, {"--idle-timeout", "--threads N"}},
        ExitCase{"ARefusedOptionExitsTwoNamingItsRange",
                 {"--idle-timeout", "inf"},
                 2,
                 {"quorvel-host: bad value for --idle-timeout: inf (expected a decimal number "
                  "from 0.1 to 1000000)"}},
        ExitCase{"ABadPresetLineExitsTwoNamingTheLine",
                 Args(),
                 2,
                 {"preset.txt:2: expected"},
                 "coil 1 1\nregister 70000 1\n"},
        ExitCase{"APlugInThatCannotBeLoadedExitsOne",
                 {"--plugin", "/nonexistent/Quorvel.so"},
                 1,
                 {"cannot load the plug-in", "/nonexistent/Quorvel.so"}},
        // A library that lacks the plug-in's functions is named by the one it is missing.
        ExitCase{"ALibraryWithoutTheExportsExitsOne",
                 {"--plugin", QUORVEL_MISSING_EXPORT_PATH},
                 1,
                 {"does not export DataCom"}}),
    [](const ::testing::TestParamInfo<ExitCase> &tested) {
        return std::string(tested.param.name);
    });

TEST(HostStartAndStop, SigtermEndsCleanlyWithASummary) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    {
        RawClient client(server.port());
        // Unknown function codes on both sides of the exception flag: each is an exception
        // reply, 0x81's with function byte 0x01.
        ASSERT_TRUE(client.Send(FromHex(kReadOne) + FromHex("0002 0000 0006 01 07 0000 0001") +
                                FromHex("0003 0000 0006 01 81 0000 0001") +
                                FromHex("0004 0000 0006 01 ff 0000 0001")));
        EXPECT_EQ(ToHex(client.Receive(38)),
                  kReadOneReply +
                  "000200000003018701"
                  "000300000003010101"
                  "000400000003017f01");
        RawClient stillOpen(server.port());
        std::string summary;
        EXPECT_EQ(server.Stop(&summary), 0);
        EXPECT_NE(summary.find("quorvel-host: stopped: 2 connections, 4 requests, 4 replies, "
                               "exceptions 1:3 2:0 3:0 8:0;"),
                  std::string::npos)
            << summary;
        EXPECT_TRUE(stillOpen.ClosedWithin(1000));
    }
}

// What the parser read is what the server runs with: the start line names the station and the
// threads given, here after an equals sign.
TEST(HostStartAndStop, StartsWithTheValuesGiven) {
    ServerProcess joined(Args({"--port=0", "--threads=2", "--station=3"}));
    ASSERT_TRUE(joined.started()) << joined.startLine();
    EXPECT_EQ(joined.threads(), 2);
    EXPECT_NE(joined.startLine().find("station 3, 2 threads"), std::string::npos)
        << joined.startLine();
}

}  // namespace
