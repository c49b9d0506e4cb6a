// quorvel-host's reactor over socket pairs, in process: the completions of a stream's receives
// and sends, its timers, the wake-up and tasks posted from another thread, and a busy poll that
// still hands out what comes while it spins.
#include "host/reactor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = Reactor::Clock;

// Writes down every completion, and runs the tasks.
struct Recorder {
    void Take(Reactor::Completion &c) {
        switch (c.kind) {
            case Reactor::Completion::kReceived:
                received.push_back(c.size);
                break;
            case Reactor::Completion::kSent:
                sent += c.size;
                sendDone = sendDone || c.done;
                break;
            case Reactor::Completion::kFailed:
                failures.push_back(c.failure);
                break;
            case Reactor::Completion::kReady:
                ready.push_back(c.tag);
                break;
            case Reactor::Completion::kTimer:
                timers.push_back(c.tag);
                break;
            case Reactor::Completion::kTask:
                c.task();
                break;
        }
    }

    std::vector<size_t> received;
    size_t sent = 0;
    bool sendDone = false;
    std::vector<Reactor::Failure> failures;
    std::vector<void *> ready;
    std::vector<void *> timers;
};

class ReactorTest : public ::testing::Test {
  protected:
    explicit ReactorTest(Clock::duration busyPoll = Clock::duration::zero()) : reactor_(busyPoll) {}
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(reactor_.Init(&error)) << error;
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        peer_ = ends[0];
        stream_ = reactor_.Open(ends[1], &tag_);
        ASSERT_NE(stream_, nullptr);
    }
    void TearDown() override {
        if (stream_ != nullptr) reactor_.Close(stream_, Reactor::Ending::kGraceful);
        close(peer_);
    }
    // One wake-up: its completions, all of them. Returns how many.
    int Poll(int timeoutMs) {
        std::string error;
        EXPECT_TRUE(reactor_.Wait(timeoutMs, &error)) << error;
        int count = 0;
        Reactor::Completion c;
        while (reactor_.Next(&c)) {
            ++count;
            recorder_.Take(c);
        }
        return count;
    }

    Recorder recorder_;
    Reactor reactor_;
    int peer_ = -1;
    int tag_ = 0;
    Reactor::Stream *stream_ = nullptr;
    char buffer_[64];
};

TEST_F(ReactorTest, ReportsOneReceiveAtATimeThenTheEndOfFile) {
    ASSERT_EQ(send(peer_, "abcdef", 6, 0), 6);
    Poll(0);
    EXPECT_TRUE(recorder_.received.empty());  // nothing was asked for
    reactor_.Receive(stream_, buffer_, 4);
    Poll(0);
    ASSERT_EQ(recorder_.received, std::vector<size_t>{4});
    EXPECT_EQ(std::string(buffer_, 4), "abcd");
    Poll(0);  // one receive asked, one completed
    EXPECT_EQ(recorder_.received.size(), 1u);
    reactor_.Receive(stream_, buffer_, sizeof buffer_);
    shutdown(peer_, SHUT_WR);
    Poll(0);
    reactor_.Receive(stream_, buffer_, sizeof buffer_);
    Poll(0);
    EXPECT_EQ(recorder_.received, (std::vector<size_t>{4, 2, 0}));
}

TEST_F(ReactorTest, AWithdrawnReceiveReportsNothing) {
    reactor_.Receive(stream_, buffer_, sizeof buffer_);
    reactor_.StopReceiving(stream_);
    ASSERT_EQ(send(peer_, "x", 1, 0), 1);
    EXPECT_EQ(Poll(0), 0);
    EXPECT_TRUE(recorder_.received.empty());
}

TEST_F(ReactorTest, ASendThatWaitsIsReportedDoneOnceThePeerReads) {
    int small = 4096;
    setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string bytes(1 << 20, 'r');
    size_t taken = 0;
    ASSERT_TRUE(reactor_.TrySend(stream_, bytes.data(), bytes.size(), &taken));
    ASSERT_LT(taken, bytes.size());  // the socket is full
    reactor_.Send(stream_, bytes.data() + taken, bytes.size() - taken);
    size_t read = 0;
    char sink[65536];
    for (int round = 0; round < 10000 && !recorder_.sendDone; ++round) {
        const ssize_t n = recv(peer_, sink, sizeof sink, 0);
        if (n > 0) read += static_cast<size_t>(n);
        Poll(0);
    }
    EXPECT_TRUE(recorder_.sendDone);
    EXPECT_EQ(taken + recorder_.sent, bytes.size());
    EXPECT_TRUE(recorder_.failures.empty());
}

// A socket pair whose peer is closed hangs up both ways at once: nothing more can be delivered.
TEST_F(ReactorTest, APeerGoneIsAFailure) {
    reactor_.Receive(stream_, buffer_, sizeof buffer_);
    close(peer_);
    peer_ = -1;
    Poll(0);
    EXPECT_EQ(recorder_.failures, std::vector<Reactor::Failure>{Reactor::Failure::kBroken});
    EXPECT_TRUE(recorder_.received.empty());
}

// The socket's descriptor now names another file (the socket kept open by a copy), so epoll
// refuses to change what it watches for: reported as a failure of its own kind.
TEST_F(ReactorTest, AWatchTheSystemRefusesToChangeIsAFailure) {
    reactor_.Close(stream_, Reactor::Ending::kGraceful);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    stream_ = reactor_.Open(ends[1], &tag_);
    ASSERT_NE(stream_, nullptr);
    const int kept = dup(ends[1]);
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(dup2(other, ends[1]), ends[1]);
    close(other);
    reactor_.Receive(stream_, buffer_, sizeof buffer_);
    Poll(0);
    EXPECT_EQ(recorder_.failures, std::vector<Reactor::Failure>{Reactor::Failure::kUnwatched});
    close(kept);
    close(ends[0]);
}

TEST_F(ReactorTest, ATimerFiresOnceWhenItsTimeComesAndBoundsTheWait) {
    int timerTag = 0;
    Reactor::Timer *timer = reactor_.AddTimer(&timerTag);
    reactor_.Arm(timer, Clock::now() + milliseconds(50));
    EXPECT_EQ(Poll(0), 0);
    EXPECT_TRUE(recorder_.timers.empty());
    const auto start = Clock::now();
    Poll(-1);  // no limit of its own: the timer ends the wait
    EXPECT_GE(Clock::now() - start, milliseconds(40));
    EXPECT_EQ(recorder_.timers, std::vector<void *>{&timerTag});
    reactor_.Arm(timer, Clock::now() + milliseconds(10));
    reactor_.Disarm(timer);
    std::this_thread::sleep_for(milliseconds(20));
    Poll(0);
    EXPECT_EQ(recorder_.timers.size(), 1u);  // disarmed, it stays silent
}

TEST_F(ReactorTest, TasksPostedFromAnotherThreadRunOnTheReactorsThreadInOrder) {
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            reactor_.Post([&ran, &threads, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    });
    poster.join();
    Poll(5000);  // woken by the posts, long before the limit
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    for (const auto &id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(ReactorTest, WakeEndsAWaitWithoutALimit) {
    std::thread waker([this] {
        std::this_thread::sleep_for(milliseconds(20));
        reactor_.Wake();
    });
    const auto start = Clock::now();
    Poll(-1);
    waker.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // the longest sleep is a minute
}

TEST_F(ReactorTest, AWatchReportsReadinessUntilPaused) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    int watchTag = 0;
    Reactor::Watch *watch = reactor_.AddWatch(ends[1], &watchTag);
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(send(ends[0], "x", 1, 0), 1);
    Poll(0);
    EXPECT_EQ(recorder_.ready.size(), 1u);
    ASSERT_TRUE(reactor_.Pause(watch));
    Poll(0);
    EXPECT_EQ(recorder_.ready.size(), 1u);
    ASSERT_TRUE(reactor_.Resume(watch));
    Poll(0);
    EXPECT_EQ(recorder_.ready.size(), 2u);
    close(ends[0]);
    close(ends[1]);
}

// A spin window far longer than the test may take: what comes during it must be handled when
// it comes, not when the window ends.
class BusyPollingReactor : public ReactorTest {
  protected:
    BusyPollingReactor() : ReactorTest(std::chrono::seconds(30)) {}
};

TEST_F(BusyPollingReactor, HandlesWhatComesWhileItSpins) {
    reactor_.Receive(stream_, buffer_, sizeof buffer_);
    ASSERT_EQ(send(peer_, "a", 1, 0), 1);
    Poll(0);  // an event: the spin window opens
    ASSERT_EQ(recorder_.received.size(), 1u);
    reactor_.Receive(stream_, buffer_, sizeof buffer_);
    std::thread client([this] {
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(send(peer_, "b", 1, 0), 1);
    });
    const auto start = Clock::now();
    Poll(-1);
    const auto took = Clock::now() - start;
    client.join();
    EXPECT_EQ(recorder_.received.size(), 2u);
    EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
