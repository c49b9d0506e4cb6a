// quorvel-host's event loop in process, over socket pairs, against the built plug-in: the
// decisions it makes from what its layers report. A client that half-closes is closed once it
// has every reply; a newcomer whose reserved connection was served before the handoff is refused
// and its counts given back, one with a connection on probation to displace is taken; a socket
// the system will not watch is counted; and an idle loop sleeps, whatever size the reply buffer
// was left at.
#include "host/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/hex_frames.h"
#include "modbus/types.h"
#include "thread_cpu_time.h"

namespace {

const char kReadOne[] = "0001 0000 0006 01 03 0000 0001";
const char kReadMany[] = "0001 0000 0006 01 03 0000 007d";  // a 259-byte reply
const size_t kReadManyReply = 259;
const int kMaxRounds = 20000;

class LoopTest : public ::testing::Test {
  protected:
    void Make(size_t maxConnections, int maxPerAddress, size_t maxOutput = 16384) {
        admission_ = std::make_unique<Admission>(1, maxConnections, maxPerAddress);
        const EventLoop::Settings settings{1e6, 0, maxOutput};
        loop_ = std::make_unique<EventLoop>(settings, exchange_, nullptr, admission_->loop(0),
                                            admission_->addresses());
        std::string error;
        ASSERT_TRUE(loop_->Init(&error)) << error;
    }
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(exchange_.Open(QUORVEL_PLUGIN_PATH, 1, bits_.data(), registers_.data(),
                                   kTableEntries, &error))
            << error;
    }
    void TearDown() override {
        loop_.reset();
        for (int fd : clients_) close(fd);
    }
    // A client admitted as the acceptor admits it, from `address`; its socket, or -1 when
    // admission refused it. *displaces says whether it is to displace another.
    int Admit(const std::string &address, bool *displaces = nullptr) {
        const Admission::Decision d = admission_->Decide(true, address);
        if (d.verdict != Admission::Verdict::kAdmit && d.verdict != Admission::Verdict::kDisplace)
            return -1;
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        clients_.push_back(ends[0]);
        pending_ = {ends[1], address, "", d.verdict == Admission::Verdict::kDisplace};
        if (displaces != nullptr) *displaces = pending_.displaces;
        return ends[0];
    }
    void Adopt() { loop_->Adopt(pending_, EventLoop::From::kThisLoop); }
    int Turn() {
        std::string error;
        const int reports = loop_->RunOnce(0, &error);
        EXPECT_GE(reports, 0) << error;
        return reports;
    }
    // Sends the request and turns the loop until its reply has arrived.
    bool Answered(int client) {
        const std::string request = FromHex(kReadOne);
        if (send(client, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
            return false;
        char reply[64];
        for (int round = 0; round < kMaxRounds; ++round) {
            Turn();
            if (recv(client, reply, sizeof reply, 0) == 11) return true;
        }
        return false;
    }

    std::vector<uint8_t> bits_ = std::vector<uint8_t>(kTableEntries);
    std::vector<uint16_t> registers_ = std::vector<uint16_t>(kTableEntries);
    PluginExchange exchange_;
    std::unique_ptr<Admission> admission_;
    std::unique_ptr<EventLoop> loop_;
    EventLoop::Newcomer pending_{};
    std::vector<int> clients_;
};

// The client half-closes right after its requests and reads nothing until the loop has seen its
// end of file, with replies still waiting for the socket: it gets every one, then the end of
// the stream, without waiting for a timeout.
TEST_F(LoopTest, AClientThatHalfClosesIsClosedOnceItHasEveryReply) {
    Make(16, 0);
    const int client = Admit("");
    // Small socket buffers, so that the replies wait in the loop, not in the system.
    int small = 4096;
    setsockopt(pending_.socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Adopt();
    const int kRequests = 40;  // their replies stay below --max-output: never paused
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += FromHex(kReadMany);
    ASSERT_EQ(send(client, requests.data(), requests.size(), 0),
              static_cast<ssize_t>(requests.size()));
    ASSERT_EQ(shutdown(client, SHUT_WR), 0);
    for (int i = 0; i < 3; ++i) Turn();
    ASSERT_EQ(loop_->open(), 1u);
    ASSERT_GT(loop_->held().replies, 0u);  // owed after the end of file
    size_t read = 0;
    bool ended = false;
    char sink[512];
    for (int round = 0; round < kMaxRounds && !ended; ++round) {
        Turn();
        const ssize_t n = recv(client, sink, sizeof sink, 0);
        if (n > 0) read += static_cast<size_t>(n);
        ended = n == 0;
    }
    EXPECT_TRUE(ended) << read << " bytes read";
    EXPECT_EQ(read, kRequests * kReadManyReply);
    EXPECT_EQ(loop_->open(), 0u);
}

struct RaceCase {
    const char *name;
    int maxPerAddress;
};

class HandoffRace : public LoopTest, public ::testing::WithParamInterface<RaceCase> {};

// The acceptor reserved a connection on probation for a newcomer; before the newcomer reached
// the loop, every connection on probation was answered. The newcomer is refused (reset), nobody
// is evicted, and only the newcomer's own counts are given back.
TEST_P(HandoffRace, ANewcomerWhoseReservedConnectionWasServedMeanwhileIsRefused) {
    Make(2, GetParam().maxPerAddress);
    const int first = Admit("a");
    Adopt();
    const int second = Admit("b");
    Adopt();
    bool displaces = false;
    const int newcomer = Admit("c", &displaces);
    ASSERT_TRUE(displaces);
    ASSERT_TRUE(Answered(first));
    ASSERT_TRUE(Answered(second));
    Adopt();
    Turn();
    char byte;
    EXPECT_LE(recv(newcomer, &byte, 1, 0), 0);  // closed
    EXPECT_EQ(loop_->stats().refusedFull, 1u);
    EXPECT_EQ(loop_->stats().evicted, 0u);
    EXPECT_EQ(loop_->open(), 2u);
    EXPECT_EQ(admission_->loop(0).unreserved(), 0);
    // Its address is free again: as many more from it are admitted as the limit allows.
    for (int i = 0; i < GetParam().maxPerAddress; ++i)
        EXPECT_TRUE(admission_->addresses().TryAdd("c")) << i;
    // The two served keep their places.
    EXPECT_TRUE(Answered(first));
    EXPECT_TRUE(Answered(second));
}

std::string RaceName(const ::testing::TestParamInfo<RaceCase> &row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Loop, HandoffRace,
                         ::testing::Values(RaceCase{"WithoutAPerAddressLimit", 0},
                                           RaceCase{"WithAPerAddressLimit", 2}),
                         RaceName);

// With a connection on probation still there, the newcomer displaces it instead.
TEST_F(LoopTest, ANewcomerAtTheCapDisplacesTheOldestOnProbation) {
    Make(2, 0);
    const int first = Admit("");
    Adopt();
    const int second = Admit("");
    Adopt();
    ASSERT_TRUE(Answered(second));
    bool displaces = false;
    const int newcomer = Admit("", &displaces);
    ASSERT_TRUE(displaces);
    Adopt();
    Turn();
    char byte;
    EXPECT_EQ(recv(first, &byte, 1, 0), 0);  // closed for the newcomer
    EXPECT_EQ(loop_->stats().evicted, 1u);
    EXPECT_TRUE(Answered(newcomer));
    EXPECT_TRUE(Answered(second));
}

// A descriptor epoll refuses to watch (a plain file here) is closed and counted, and its place
// given back.
TEST_F(LoopTest, ASocketTheSystemWillNotWatchIsClosedAndCounted) {
    Make(16, 0);
    ASSERT_EQ(admission_->Decide(true, "").verdict, Admission::Verdict::kAdmit);
    loop_->Adopt({open("/dev/null", O_RDONLY | O_CLOEXEC), "", "", false},
                 EventLoop::From::kThisLoop);
    EXPECT_EQ(loop_->stats().unwatchable, 1u);
    EXPECT_EQ(loop_->stats().connections, 0u);
    EXPECT_EQ(loop_->open(), 0u);
}

// 100 pipelined reads of 184 coils have 3200 bytes of replies, which leave the loop's reply
// buffer at exactly 4096 bytes of capacity: the size it keeps for good. Idle, the loop sleeps.
TEST_F(LoopTest, AnIdleLoopSleepsAfterABurstThatLeftItsReplyBufferAtTheBoundary) {
    Make(16, 0);
    const int client = Admit("");
    Adopt();
    std::string requests;
    for (int i = 0; i < 100; ++i) requests += FromHex("0001 0000 0006 01 01 0000 00b8");
    std::thread runner([this] {
        std::string error;
        EXPECT_TRUE(loop_->Run(&error)) << error;
    });
    ASSERT_EQ(send(client, requests.data(), requests.size(), 0),
              static_cast<ssize_t>(requests.size()));
    size_t read = 0;
    char sink[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read < 100 * 32 && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = recv(client, sink, sizeof sink, 0);
        if (n > 0)
            read += static_cast<size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(read, 100u * 32u);
    const double before = ThreadSeconds(runner);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double used = ThreadSeconds(runner) - before;
    loop_->Stop();
    runner.join();
    ASSERT_GE(before, 0);
    EXPECT_LT(used, 0.1) << "the idle loop used " << used << " s of CPU in 0.5 s";
}

}  // namespace
