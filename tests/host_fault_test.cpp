// quorvel-host under faults: floods of connections, descriptors running short, clients that
// vanish, trickle, or send garbage, and one byte stream cut in every way. After each, the server
// must still answer a normal client, with its descriptors and resident set back where they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/process_stats/process_stats.h"
#include "host_test.h"
#include "server_process.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
const long kRssSlackKb = 64 * 1024;  // ASan keeps freed memory in quarantine
#elif defined(__SANITIZE_THREAD__)
const long kRssSlackKb = 64 * 1024;  // TSan's shadow and its history of every thread's accesses
#else
const long kRssSlackKb = 4 * 1024;
#endif

// These tests hold over a thousand descriptors, and so do the servers they start, which inherit
// the limit: lift it, the hard limit too where that is allowed (as root).
void RaiseOwnDescriptorLimit() {
    const rlim_t kWanted = 8192;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < kWanted) {
        rlimit raised{kWanted, kWanted};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Waits until the server has closed what it should: its descriptor count is back to `expected`.
bool DescriptorsSettleTo(pid_t pid, int expected) {
    for (int i = 0; i < 200; ++i) {
        if (OpenDescriptors(pid) == expected) return true;
        usleep(10000);
    }
    return false;
}

class HostFaults : public ::testing::Test {
  protected:
    void Start(std::vector<std::string> extra = {}) {
        server_ = std::make_unique<ServerProcess>(Args(extra));
        ASSERT_TRUE(server_->started());
        // Descriptors before any client, so no closing connection is counted; the resident set
        // after one normal exchange, which settles the server's first allocations.
        startFds_ = OpenDescriptors(server_->pid());
        ExpectNormalClientServed();
        startRss_ = ResidentKb(server_->pid());
    }

    void ExpectNormalClientServed() {
        RawClient client(server_->port());
        ASSERT_TRUE(client.Send(FromHex(kReadOne)));
        EXPECT_EQ(ToHex(client.Receive(11)), kReadOneReply);
    }

    void TearDown() override {
        if (!server_ || !server_->started()) return;
        ExpectNormalClientServed();
        EXPECT_TRUE(DescriptorsSettleTo(server_->pid(), startFds_))
            << OpenDescriptors(server_->pid()) << " descriptors open, " << startFds_ << " at start";
        const long rss = ResidentKb(server_->pid());
        EXPECT_LE(rss, startRss_ + kRssSlackKb)
            << "resident set " << startRss_ << " -> " << rss << " kB";
        std::string summary;
        EXPECT_EQ(server_->Stop(&summary), 0) << summary;
        RecordProperty("rss_start_kb", static_cast<int>(startRss_));
        RecordProperty("rss_end_kb", static_cast<int>(rss));
    }

    std::unique_ptr<ServerProcess> server_;
    long startRss_ = 0;
    int startFds_ = 0;
};

TEST_F(HostFaults, AThousandConcurrentConnectionsEachDoARequest) {
    RaiseOwnDescriptorLimit();
    Start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 1000; ++i) {
        clients.push_back(std::make_unique<RawClient>(server_->port()));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    for (auto &c : clients) ASSERT_TRUE(c->Send(FromHex(kReadOne)));
    int answered = 0;
    for (auto &c : clients) answered += ToHex(c->Receive(11)) == kReadOneReply;
    EXPECT_EQ(answered, 1000);
    const long held = ResidentKb(server_->pid());
    std::printf("resident set: %ld kB idle, %ld kB with 1000 connections\n", startRss_, held);
}

TEST_F(HostFaults, TwentyThousandConnectRequestCloseCyclesLeaveNothingBehind) {
    Start();
    int answered = 0;
    for (int i = 0; i < 20000; ++i) {
        RawClient client(server_->port());
        if (!client.Send(FromHex(kReadOne))) continue;
        answered += client.Receive(11).size() == 11;
        // Both ways of leaving: every tenth an orderly close, which leaves a TIME_WAIT socket
        // on the client's side for a minute, the rest a reset, which leaves none.
        if (i % 10 == 0) client.Close();
    }
    EXPECT_EQ(answered, 20000);
}

TEST_F(HostFaults, AcceptsWithElevenHundredDescriptorsAlreadyOpen) {
    RaiseOwnDescriptorLimit();
    std::vector<int> inherited;
    for (int i = 0; i < 1100; ++i) inherited.push_back(open("/dev/null", O_RDONLY));  // no CLOEXEC
    Start();
    for (int fd : inherited) close(fd);
    EXPECT_GT(startFds_, 1100);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<RawClient>(server_->port()));
        ASSERT_TRUE(clients.back()->Send(FromHex(kReadOne)));
    }
    for (auto &c : clients) EXPECT_EQ(ToHex(c->Receive(11)), kReadOneReply);
}

const int kConnectionsThatFit = 32;

TEST(HostFaultsAlone, RunningOutOfDescriptorsShedsConnectionsAndKeepsServing) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitized server's runtime opens a pipe to check memory before it reads a vtable (the
    // layers' interfaces): at the limit that fails, and it reports a fault that is not there.
    // The native build runs this test on the same code.
    GTEST_SKIP() << "not under the sanitizers: they need descriptors at the limit";
#endif
    RaiseOwnDescriptorLimit();
    // The server's own descriptors grow with its event loops: count them on an unlimited one.
    int own = 0;
    {
        ServerProcess probe(Args());
        ASSERT_TRUE(probe.started());
        own = OpenDescriptors(probe.pid());
    }
    // A hard limit that lets about 30 connections fit beside the server's own descriptors.
    const std::string limit = std::to_string(own + kConnectionsThatFit);
    ServerProcess server(Args(), {"prlimit", "--nofile=" + limit + ":" + limit});
    ASSERT_TRUE(server.started());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 80; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.port()));
        clients.back()->Send(FromHex(kReadOne));
    }
    int answered = 0;
    for (auto &c : clients) answered += ToHex(c->Receive(11, 500)) == kReadOneReply;
    EXPECT_GT(answered, 20);
    EXPECT_LT(answered, 40);
    clients.clear();
    RawClient later(server.port());
    ASSERT_TRUE(later.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(later.Receive(11)), kReadOneReply);
    std::string summary;
    EXPECT_EQ(server.Stop(&summary), 0);
    EXPECT_EQ(summary.find(" 0 shed"), std::string::npos) << summary;
}

TEST_F(HostFaults, TwoHundredClientsVanishMidFrameOrReset) {
    Start();
    for (int i = 0; i < 200; ++i) {
        RawClient client(server_->port());
        ASSERT_TRUE(client.Send(FromHex(kReadOne).substr(0, 1 + i % 11)));
        if (i % 2)
            client.Reset();
        else
            client.Close();
    }
}

TEST_F(HostFaults, ATricklingClientIsClosedWhileOthersAreServed) {
    Start({"--idle-timeout", "2"});
    std::thread trickler([this] {
        RawClient slow(server_->port());
        const std::string request = FromHex(kReadOne);
        for (size_t i = 0; i < request.size() && slow.SilentFor(1000); ++i)
            if (!slow.Send(request.substr(i, 1))) break;
        EXPECT_TRUE(slow.ClosedWithin(3000));
    });
    RawClient normal(server_->port());
    long worstMs = 0;
    for (int i = 0; i < 300; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(normal.Send(FromHex(kReadOne)));
        ASSERT_EQ(ToHex(normal.Receive(11)), kReadOneReply);
        worstMs = std::max<long>(worstMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
        usleep(10000);
    }
    trickler.join();
    // A server that waited on the trickler would stall these for a second at a time.
    EXPECT_LT(worstMs, 500);
}

// One stream of mixed requests: reads, writes, exceptions, frames for other stations and
// broadcasts (both unanswered), and frames of every size.
std::string MixedStream() {
    std::mt19937 random(42);
    std::string stream;
    const char *fixed[] = {
        "0001 0000 0006 01 06 0010 1234",          "0002 0000 0006 01 03 0010 0002",
        "0003 0000 0006 01 05 0007 ff00",          "0004 0000 0006 01 01 0000 0010",
        "0005 0000 0006 01 2b 0000 0001",          "0006 0000 0006 07 03 0000 0001",
        "0007 0000 0006 00 06 0011 4321",          "0008 0000 000b 01 10 0020 0002 04 aaaa bbbb",
        "0009 0000 0009 01 0f 0030 000a 02 cd 01", "000a 0000 0006 01 03 ffff 0002",
        "000b 0000 0007 01 03 0000 0001 00",       "000c 0000 0006 01 04 0020 007d",
        "000d 0000 0006 01 02 0000 07f8",          "000e 0000 0006 01 05 0007 1234"};
    for (int round = 0; round < 20; ++round)
        for (const char *f : fixed) stream += FromHex(f);
    for (int i = 0; i < 100; ++i) {
        char request[64];
        snprintf(request, sizeof request, "%04x 0000 0006 01 %02x %04x %04x", i,
                 static_cast<int>(random() % 7), static_cast<int>(random() % 70000 & 0xFFFF),
                 static_cast<int>(random() % 300));
        stream += FromHex(request);
    }
    return stream;
}

// Sends the stream in pieces of the given sizes (0: the rest) and collects every reply byte.
std::string Deliver(int port, const std::string &stream, const std::vector<size_t> &pieces) {
    RawClient client(port);
    std::string replies;
    std::thread reader([&] {
        // Until the replies stop coming: 300 ms without a byte ends the stream.
        for (;;) {
            const std::string got = client.Receive(1 << 16, 300);
            if (got.empty()) break;
            replies += got;
        }
    });
    size_t at = 0;
    for (size_t piece : pieces) {
        if (at >= stream.size()) break;
        const size_t n = piece == 0 ? stream.size() - at : std::min(piece, stream.size() - at);
        client.Send(stream.substr(at, n));
        at += n;
    }
    reader.join();
    return replies;
}

TEST_F(HostFaults, OneStreamCutInEveryWayGetsIdenticalReplies) {
    const std::string stream = MixedStream();
    std::mt19937 random(7);
    std::vector<size_t> whole = {0}, bytes(stream.size(), 1), splits;
    for (size_t total = 0; total < stream.size(); total += splits.back())
        splits.push_back(1 + random() % 40);
    std::string first;
    for (const auto &pieces : {whole, bytes, splits}) {
        // A fresh server each time: the stream writes to the tables.
        ServerProcess fresh(Args());
        ASSERT_TRUE(fresh.started());
        const std::string replies = Deliver(fresh.port(), stream, pieces);
        EXPECT_GT(replies.size(), 1000u);
        if (first.empty())
            first = replies;
        else
            EXPECT_EQ(ToHex(replies), ToHex(first));
    }
    Start();  // the fixture's after-checks on a server that saw nothing unusual
}

TEST_F(HostFaults, GarbageFromManyClientsAtOnce) {
    Start({"--idle-timeout", "1"});
    std::vector<std::thread> clients;
    for (int t = 0; t < 50; ++t) {
        clients.emplace_back([this, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            RawClient client(server_->port());
            std::string garbage(64 * 1024, '\0');
            for (auto &c : garbage) c = static_cast<char>(random());
            client.Send(garbage);
            if (t % 3 == 0)
                client.Reset();
            else
                client.Close();
        });
    }
    for (auto &c : clients) c.join();
}

}  // namespace
