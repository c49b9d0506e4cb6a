// quorvel-host's start and stop: busy polling, IPv6, the preset, refused starts, options written
// joined or apart, and SIGTERM's summary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host_test.h"
#include "server_process.h"

namespace {

// A file of this process's own: both thread modes' runs of a test go on side by side.
std::string TempFile(const char *name) {
    return testing::TempDir() + "quorvel-" + std::to_string(getpid()) + "-" + name;
}

TEST(HostStartAndStop, BusyPollingServesAndStillTimesOut) {
    ServerProcess server(Args({"--busy-poll", "2000", "--idle-timeout", "0.3"}));
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.Send(FromHex(kReadOne)));
        ASSERT_EQ(ToHex(client.Receive(11)), "0001000000050103020000");
    }
    EXPECT_TRUE(client.ClosedWithin(3000));
}

TEST(HostStartAndStop, ServesIPv6) {
    ServerProcess server(Args({"--bind", "::1"}));
    ASSERT_TRUE(server.started()) << server.startLine();
    RawClient client(server.port(), "::1");
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(client.Receive(11)), "0001000000050103020000");
}

TEST(HostStartAndStop, PresetValuesAreServed) {
    const std::string path = TempFile("preset.txt");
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

TEST(HostStartAndStop, RefusesToStartWithClearMessages) {
    const std::string path = TempFile("bad-preset.txt");
    std::ofstream(path) << "coil 1 1\nregister 70000 1\n";
    std::string output;
    EXPECT_EQ(ServerProcess::RunToExit(Args({"--preset", path}), &output), 2);
    EXPECT_NE(output.find(":2:"), std::string::npos) << output;

    EXPECT_EQ(ServerProcess::RunToExit({"--plugin", "/nonexistent/Quorvel.so"}, &output), 1);
    EXPECT_NE(output.find("cannot load the plug-in"), std::string::npos) << output;
    EXPECT_NE(output.find("/nonexistent/Quorvel.so"), std::string::npos) << output;

    // A library that lacks the plug-in's functions is named by the one it is missing.
    EXPECT_EQ(ServerProcess::RunToExit({"--plugin", QUORVEL_MISSING_EXPORT_PATH}, &output), 1);
    EXPECT_NE(output.find("does not export DataCom"), std::string::npos) << output;

    EXPECT_EQ(ServerProcess::RunToExit({"--port", "70000"}, &output), 2);
    EXPECT_EQ(ServerProcess::RunToExit({"--help"}, &output), 0);
    EXPECT_NE(output.find("--idle-timeout"), std::string::npos);
}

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
                  "0001000000050103020000"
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

TEST(HostStartAndStop, OptionValuesAfterASpaceOrAnEqualsSign) {
    ServerProcess joined(Args({"--port=0", "--threads=2", "--station=3"}));
    ASSERT_TRUE(joined.started()) << joined.startLine();
    EXPECT_EQ(joined.threads(), 2);
    EXPECT_NE(joined.startLine().find("station 3"), std::string::npos) << joined.startLine();

    std::string output;
    EXPECT_EQ(ServerProcess::RunToExit({"--threads", "0"}, &output), 2);
    EXPECT_NE(output.find("bad value for --threads: 0"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"--port=x"}, &output), 2);
    EXPECT_NE(output.find("bad value for --port: x"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"--station"}, &output), 2);
    EXPECT_NE(output.find("--station needs a value"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"--no-such-option"}, &output), 2);
    EXPECT_NE(output.find("unknown option --no-such-option"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"stray"}, &output), 2);
    EXPECT_NE(output.find("unexpected argument stray"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"--help"}, &output), 0);
    EXPECT_NE(output.find("--threads N"), std::string::npos) << output;
}

}  // namespace
