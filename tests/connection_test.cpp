// One connection of quorvel-host over a socket pair, in process, without frames or the plug-in:
// its pacing between the high- and low-water marks, and its end of input.
#include "host/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

const size_t kHighWater = 8192;
const size_t kLowWater = kHighWater / 4;

// Hands the reactor's completions of the one stream to the connection.
class ConnectionTest : public ::testing::Test {
  protected:
    ConnectionTest()
        : reactor_(Reactor::Clock::duration::zero()),
          connection_(reactor_, kHighWater, buffer_, sizeof buffer_) {}
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(reactor_.Init(&error)) << error;
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        client_ = ends[0];
        // Small buffers, so that replies pile up unsent.
        int small = 4096;
        setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        Reactor::Stream *stream = reactor_.Open(ends[1], this);
        ASSERT_NE(stream, nullptr);
        connection_.Attach(stream);
        connection_.ReceiveMore();
    }
    void TearDown() override {
        connection_.Close(Reactor::Ending::kReset);
        close(client_);
    }
    void Poll() {
        std::string error;
        ASSERT_TRUE(reactor_.Wait(0, &error)) << error;
        Reactor::Completion c;
        while (reactor_.Next(&c)) {
            if (c.kind == Reactor::Completion::kReceived) {
                connection_.Received(c.size);
                received_ += c.size;
                ended_ = c.size == 0;
            } else if (c.kind == Reactor::Completion::kSent) {
                connection_.Sent(c.size, c.done);
            } else {
                ADD_FAILURE() << "the stream failed";
            }
            connection_.ReceiveMore();
        }
    }
    // Reads what the client is sent, up to `limit` bytes.
    size_t ClientReads(size_t limit) {
        size_t total = 0;
        char sink[1024];
        while (total < limit) {
            const ssize_t n = recv(client_, sink, std::min(sizeof sink, limit - total), 0);
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        return total;
    }

    Reactor reactor_;
    char buffer_[256];
    Connection connection_;
    int client_ = -1;
    size_t received_ = 0;
    bool ended_ = false;
};

TEST_F(ConnectionTest, StopsReceivingAtTheHighWaterMarkAndResumesAtTheLowOne) {
    std::string replies(4 * kHighWater, 'r');
    const size_t total = replies.size();
    ASSERT_TRUE(connection_.Send(&replies));
    EXPECT_TRUE(replies.empty());
    ASSERT_TRUE(connection_.paused());
    ASSERT_GE(connection_.unsent(), kHighWater);
    // Requests that come while paused stay in the socket.
    ASSERT_EQ(send(client_, "request", 7, 0), 7);
    Poll();
    EXPECT_EQ(received_, 0u);
    // The client reads; the connection stays paused until its unsent replies reach the low mark.
    size_t read = 0;
    while (connection_.paused() && read < total) {
        EXPECT_GT(connection_.unsent(), kLowWater);
        read += ClientReads(512);
        Poll();
    }
    EXPECT_FALSE(connection_.paused());
    EXPECT_LE(connection_.unsent(), kLowWater);
    Poll();
    EXPECT_EQ(received_, 7u);
    // Every byte arrives, in order and once.
    while (connection_.unsent() > 0 && read < total) {
        read += ClientReads(total);
        Poll();
    }
    read += ClientReads(total);
    EXPECT_EQ(read, total);
}

TEST_F(ConnectionTest, TheEndOfInputDropsWhatWasKeptAndReceivesNoMore) {
    connection_.Keep("partial", 7);
    shutdown(client_, SHUT_WR);
    Poll();
    EXPECT_TRUE(ended_);
    EXPECT_TRUE(connection_.endOfInput());
    EXPECT_TRUE(connection_.input().empty());
    // Replies are still sent after the client's end of file.
    std::string replies = "owed";
    ASSERT_TRUE(connection_.Send(&replies));
    char got[8] = {};
    EXPECT_EQ(recv(client_, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "owed");
}

}  // namespace
