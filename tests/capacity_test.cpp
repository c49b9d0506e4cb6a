// quorvel-host at its connection limits: newcomers may displace only connections that have had no
// reply yet, never a client being served; one address is held to --max-per-address; and the idle
// timeout frees the places of dead clients. Every count in the summary is exact: nothing here
// depends on how fast the server runs, only on the order of events the test waits for.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/process_stats/process_stats.h"
#include "host_test.h"
#include "server_process.h"

namespace {

using std::chrono::milliseconds;

// Generous, for sanitizer builds on a busy machine: no test waits this long when it passes.
const int kReplyTimeoutMs = 5000;
// A request header that promises a PDU which never comes: a connection stuck mid-frame.
const std::string kHeaderOnly = "0001 0000 0006";

// A client that has been answered once polls on its own thread, pausing between requests as a
// SCADA poller does; answered() is how many of its requests were answered, in order, on the one
// connection (it stops at the first that is not).
class Poller {
  public:
    Poller(int port, milliseconds pause, int requests) : client_(port) {
        first_ = Answered(client_, 0, kReplyTimeoutMs);
        if (first_)
            thread_ = std::thread([this, pause, requests] {
                for (int i = 1; i < requests; ++i) {
                    std::this_thread::sleep_for(pause);
                    if (!Answered(client_, i, kReplyTimeoutMs)) return;
                    answered_ = i + 1;
                }
            });
    }
    ~Poller() { Join(); }
    bool servedOnce() const { return first_; }
    int Join() {
        if (thread_.joinable()) thread_.join();
        return answered_;
    }

  private:
    RawClient client_;
    bool first_ = false;
    int answered_ = 1;
    std::thread thread_;
};

// The address the per-address limit is tried from: another loopback address than the tests'
// others (127.0.0.1).
const ConnectOptions kOtherAddress{"127.0.0.2"};

std::string Summary(ServerProcess &server) {
    std::string summary;
    EXPECT_EQ(server.Stop(&summary), 0);
    return summary.substr(summary.rfind("quorvel-host:"));
}

TEST(Capacity, ClientsBeingServedKeepTheirConnectionsThroughAFlood) {
    const int kCap = 8, kFlood = 240;
    ServerProcess server(Args({"--max-connections", std::to_string(kCap)}));
    ASSERT_TRUE(server.started()) << server.startLine();
    // The server filled with connections that never complete a request: silent, or stuck after
    // a header.
    std::vector<std::unique_ptr<RawClient>> held;
    const int before = OpenDescriptors(server.pid());
    for (int i = 0; i < kCap; ++i) {
        held.push_back(std::make_unique<RawClient>(server.port()));
        if (i % 2) {
            ASSERT_TRUE(held.back()->Send(FromHex(kHeaderOnly)));
        }
    }
    // A connect completes before the server accepts: wait until it holds all of them, or a
    // poller accepted first, still on probation, could be the one a late held connection
    // reserves to displace, and then be answered first (that newcomer is refused full instead).
    for (int waited = 0; OpenDescriptors(server.pid()) < before + kCap && waited < 500; ++waited)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_GE(OpenDescriptors(server.pid()), before + kCap);
    // Each poller displaces one of them to get in; once answered it is being served.
    Poller fast(server.port(), milliseconds(100), 24);
    Poller slow(server.port(), milliseconds(1000), 3);
    ASSERT_TRUE(fast.servedOnce());
    ASSERT_TRUE(slow.servedOnce());
    // Newcomers keep arriving while the pollers pause, many times over the cap between two of
    // the slow one's requests; each displaces the oldest that has had no reply.
    for (int i = 0; i < kFlood; ++i) {
        held.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(held.back()->connected()) << i;
        if (i % 2) held.back()->Send(FromHex(kHeaderOnly));
        if (i % 20 == 19) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(fast.Join(), 24);
    EXPECT_EQ(slow.Join(), 3);
    const std::string summary = Summary(server);
    EXPECT_NE(summary.find(" " + std::to_string(2 + kFlood) + " evicted"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find(" 0 refused full, 0 refused per address"), std::string::npos) << summary;
}

TEST(Capacity, OneAddressIsHeldToItsLimit) {
    const int kPerAddress = 3, kFlood = 40;
    ServerProcess server(
        Args({"--max-connections", "16", "--max-per-address", std::to_string(kPerAddress)}));
    ASSERT_TRUE(server.started()) << server.startLine();
    Poller poller(server.port(), milliseconds(100), 20);
    ASSERT_TRUE(poller.servedOnce());
    // Another address opens many connections: past its limit each is closed at accept.
    // The reset of a refused one can come before its connect returns (a client slow to be
    // scheduled): the connect then fails with it, which is the same refusal.
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1", kOtherAddress));
        const int error = errno;  // the connect's
        ASSERT_TRUE(flood.back()->connected() || (i >= kPerAddress && error == ECONNRESET))
            << i << ": " << std::strerror(error);
    }
    for (int i = kPerAddress; i < kFlood; ++i) {
        if (flood[i]->connected()) {
            EXPECT_TRUE(flood[i]->ResetWithin(kReplyTimeoutMs)) << i;
        }
    }
    for (int i = 0; i < kPerAddress; ++i)
        EXPECT_TRUE(Answered(*flood[i], i, kReplyTimeoutMs)) << i;
    // The server is not full: another client from the first address gets in.
    RawClient newcomer(server.port());
    EXPECT_TRUE(Answered(newcomer, 7, kReplyTimeoutMs));
    // Once one of the flooding address's connections is gone, it may open another.
    ASSERT_EQ(shutdown(flood[0]->fd(), SHUT_WR), 0);
    ASSERT_TRUE(flood[0]->ClosedWithin(kReplyTimeoutMs));
    RawClient again(server.port(), "127.0.0.1", kOtherAddress);
    EXPECT_TRUE(Answered(again, 9, kReplyTimeoutMs));
    EXPECT_EQ(poller.Join(), 20);
    const std::string summary = Summary(server);
    EXPECT_NE(summary.find(" 0 evicted"), std::string::npos) << summary;
    EXPECT_NE(summary.find(" 0 refused full, " + std::to_string(kFlood - kPerAddress) +
                           " refused per address"),
              std::string::npos)
        << summary;
}

TEST(Capacity, TheIdleTimeoutFreesThePlacesOfDeadClients) {
    // Longer than the slow poller's pause, so only the dead client times out.
    ServerProcess server(Args({"--max-connections", "3", "--idle-timeout", "2"}));
    ASSERT_TRUE(server.started()) << server.startLine();
    RawClient dead(server.port());
    ASSERT_TRUE(Answered(dead, 0, kReplyTimeoutMs));
    // Both poll for the same 3 s, so neither sits idle long after the other's end: the summary
    // is taken once both are done, and a connection idle for the timeout by then would count.
    Poller fast(server.port(), milliseconds(100), 31);
    Poller slow(server.port(), milliseconds(1000), 4);
    ASSERT_TRUE(fast.servedOnce());
    ASSERT_TRUE(slow.servedOnce());
    // Every place is held by a client that has been served: a newcomer is closed at accept.
    RawClient refused(server.port());
    EXPECT_TRUE(refused.ClosedWithin(kReplyTimeoutMs));
    // The dead client sends nothing more; the idle timeout closes it, and its place is free.
    EXPECT_TRUE(dead.ClosedWithin(2000 + kReplyTimeoutMs));
    RawClient newcomer(server.port());
    EXPECT_TRUE(Answered(newcomer, 1, kReplyTimeoutMs));
    newcomer.Close();  // before its own idle timeout, which the pollers may outlast
    EXPECT_EQ(fast.Join(), 31);
    EXPECT_EQ(slow.Join(), 4);
    const std::string summary = Summary(server);
    EXPECT_NE(summary.find("closed: 1 idle, 0 evicted,"), std::string::npos) << summary;
    EXPECT_NE(summary.find(" 1 refused full,"), std::string::npos) << summary;
}

}  // namespace
