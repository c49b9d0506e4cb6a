// quorvel-host fed by raw sockets what a Modbus library will not send: pipelined, split, foreign
// and lying frames, and clients that vanish mid-frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host_test.h"
#include "server_process.h"

namespace {

TEST(HostRawStream, PipelinedRequestsInOneWriteAreAnsweredInOrder) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    std::string burst;
    for (int i = 0; i < 50; ++i) {
        char request[64];
        snprintf(request, sizeof request, "%04x 0000 0006 01 06 %04x %04x", i, i, i * 3);
        burst += FromHex(request);
    }
    ASSERT_TRUE(client.Send(burst));
    // A write single register is acknowledged with its own request bytes.
    EXPECT_EQ(ToHex(client.Receive(burst.size())), ToHex(burst));
}

TEST(HostRawStream, ARequestSplitOverWritesIsAnsweredOnce) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    const std::string request = FromHex(kReadOne);
    for (char byte : request) {
        ASSERT_TRUE(client.Send(std::string(1, byte)));
        usleep(3000);
    }
    EXPECT_EQ(ToHex(client.Receive(11)), kReadOneReply);
    EXPECT_TRUE(client.SilentFor(100));
}

TEST(HostRawStream, AFrameForAnotherStationGetsNoReplyAndTheConnectionStays) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(FromHex("0009 0000 0006 07 03 0000 0001")));
    EXPECT_TRUE(client.SilentFor(200));
    ASSERT_TRUE(client.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(client.Receive(11)), kReadOneReply);
}

TEST(HostRawStream, LyingLengthFieldsNeitherCrashNorStopOtherClients) {
    ServerProcess server(Args({"--idle-timeout", "0.5"}));
    ASSERT_TRUE(server.started());
    {
        // Too short for a request: ignored, and what follows is read as the next frame.
        RawClient liar(server.port());
        ASSERT_TRUE(liar.Send(FromHex("0001 0000 0000 01") + FromHex("0001 0000 0004 01 03 0000")));
        EXPECT_TRUE(liar.SilentFor(100));
        // Promising a long frame that never comes: held until the idle timeout.
        RawClient promise(server.port());
        ASSERT_TRUE(promise.Send(FromHex("0001 0000 ffff 01 03 0000 0001")));
        EXPECT_TRUE(promise.ClosedWithin(3000));
    }
    RawClient honest(server.port());
    ASSERT_TRUE(honest.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(honest.Receive(11)), kReadOneReply);
}

TEST(HostRawStream, ClientsThatVanishMidFrameLeaveTheServerServing) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    for (int i = 0; i < 20; ++i) {
        RawClient client(server.port());
        ASSERT_TRUE(client.Send(FromHex("0001 0000 0006 01 03")));
        if (i % 2)
            client.Reset();
        else
            client.Close();
    }
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(client.Receive(11)), kReadOneReply);
}

}  // namespace
