// quorvel-host's limits: idle timeouts, the connection cap, a client that never reads, the
// allowed networks.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "host_test.h"
#include "server_process.h"

namespace {

TEST(HostLimits, IdleConnectionsAreClosed) {
    ServerProcess server(Args({"--idle-timeout", "0.3"}));
    ASSERT_TRUE(server.started());
    RawClient silent(server.port());
    RawClient trickle(server.port());
    // One byte at a time, never a whole request in time: closed like a silent one.
    ASSERT_TRUE(trickle.Send(FromHex("00")));
    EXPECT_TRUE(silent.ClosedWithin(3000));
    EXPECT_TRUE(trickle.ClosedWithin(3000));
    std::string summary;
    EXPECT_EQ(server.Stop(&summary), 0);
    EXPECT_NE(summary.find("2 idle"), std::string::npos) << summary;
}

TEST(HostLimits, PastTheCapServedClientsKeepTheirPlacesAndTheNewcomerIsClosed) {
    ServerProcess server(Args({"--max-connections", "2"}));
    ASSERT_TRUE(server.started());
    RawClient oldest(server.port());
    ASSERT_TRUE(oldest.Send(FromHex(kReadOne)));
    ASSERT_EQ(oldest.Receive(11).size(), 11u);
    RawClient busy(server.port());
    ASSERT_TRUE(busy.Send(FromHex(kReadOne)));
    ASSERT_EQ(busy.Receive(11).size(), 11u);
    RawClient newcomer(server.port());
    EXPECT_TRUE(newcomer.ResetWithin(2000));
    for (RawClient *served : {&oldest, &busy}) {
        ASSERT_TRUE(served->Send(FromHex(kReadOne)));
        EXPECT_EQ(served->Receive(11).size(), 11u);
    }
}

TEST(HostLimits, AClientThatNeverReadsIsResetByTheIdleTimeout) {
    ServerProcess server(Args({"--idle-timeout", "1"}));
    ASSERT_TRUE(server.started());
    RawClient hog(server.port());
    const int small = 4096;
    setsockopt(hog.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += FromHex("0001 0000 0006 01 03 0000 007d");  // 259-byte replies
    // The server stops reading its requests once the replies back up, so a send blocks until
    // the server gives up on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) closed = !hog.Send(burst);
    EXPECT_TRUE(closed);
    RawClient other(server.port());
    ASSERT_TRUE(other.Send(FromHex(kReadOne)));
    EXPECT_EQ(other.Receive(11).size(), 11u);
    std::string summary;
    EXPECT_EQ(server.Stop(&summary), 0);
    EXPECT_NE(summary.find("0 idle, 0 evicted, 1 not reading"), std::string::npos) << summary;
}

TEST(HostLimits, OnlyAllowedNetworksMayConnect) {
    ServerProcess refusing(Args({"--allow", "10.0.0.0/8", "--allow", "fd00::/8"}));
    ASSERT_TRUE(refusing.started());
    RawClient outsider(refusing.port());
    EXPECT_TRUE(outsider.ResetWithin(2000));
    std::string summary;
    EXPECT_EQ(refusing.Stop(&summary), 0);
    EXPECT_NE(summary.find("1 not allowed"), std::string::npos) << summary;

    ServerProcess allowing(Args({"--allow", "127.0.0.0/8"}));
    ASSERT_TRUE(allowing.started());
    RawClient insider(allowing.port());
    ASSERT_TRUE(insider.Send(FromHex(kReadOne)));
    EXPECT_EQ(insider.Receive(11).size(), 11u);
}

}  // namespace
