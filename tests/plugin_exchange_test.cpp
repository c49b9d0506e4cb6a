// What quorvel-host's plug-in exchange hands back for each frame (where its reply lies in the
// output, whether there is one, whether it is an exception), where a batch stops, and the trace
// lines it records under its lock; against the built plug-in, without a server.
#include "host/plugin_exchange.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/hex_frames.h"
#include "host/trace_output.h"
#include "modbus/types.h"

namespace {

struct ExchangeCase {
    const char *name;
    const char *request;  // hex
    const char *reply;    // hex; empty when the plug-in answers nothing
    int exception;        // the reply's exception code, or -1
};

// One batch, in this order: each reply lands after the replies before it.
const ExchangeCase kBatch[] = {
    {"ReadOneRegister", "0001 0000 0006 01 03 0005 0001", "0001 0000 0005 01 03 02 1234", -1},
    {"UnknownFunction", "0102 0000 0006 01 07 0000 0001", "0102 0000 0003 01 87 01", 1},
    {"AnotherStation", "0002 0000 0006 02 03 0000 0001", "", -1},
    {"RangePastTheLastAddress", "0003 0000 0006 01 03 ff84 007d", "0003 0000 0003 01 83 02", 2},
    {"WriteOneRegister", "0004 0000 0006 01 06 0007 00ff", "0004 0000 0006 01 06 0007 00ff", -1},
    {"BareHeader", "0005 0000 0000 01", "", -1},
};
const char kPeer[] = "127.0.0.1:5020";

class Exchange : public ::testing::Test {
  protected:
    void SetUp() override {
        registers_[5] = 0x1234;
        std::string error;
        ASSERT_TRUE(exchange_.Open(QUORVEL_PLUGIN_PATH, 1, bits_.data(), registers_.data(),
                                   kTableEntries, &error))
            << error;
        for (const ExchangeCase &row : kBatch) requests_.push_back(FromHex(row.request));
    }
    std::vector<PluginExchange::Frame> Frames(size_t copies = 1) const {
        std::vector<PluginExchange::Frame> frames;
        for (size_t i = 0; i < copies; ++i)
            for (const std::string &r : requests_) frames.push_back({r.data(), r.size()});
        return frames;
    }

    std::vector<uint8_t> bits_ = std::vector<uint8_t>(kTableEntries);
    std::vector<uint16_t> registers_ = std::vector<uint16_t>(kTableEntries);
    std::vector<std::string> requests_;
    PluginExchange exchange_;
    const std::string peer_ = kPeer;
};

TEST_F(Exchange, SaysWhatEveryFrameProduced) {
    const auto frames = Frames();
    std::vector<PluginExchange::Outcome> outcomes(frames.size());
    std::string replies = "already there";
    const size_t before = replies.size();
    ASSERT_EQ(exchange_.ServeBatch(frames.data(), frames.size(), &replies, SIZE_MAX,
                                   outcomes.data(), {nullptr, &peer_}),
              frames.size());
    size_t at = before;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ExchangeCase &row = kBatch[i];
        const std::string reply = FromHex(row.reply);
        EXPECT_EQ(outcomes[i].answered, !reply.empty()) << row.name;
        EXPECT_EQ(outcomes[i].exception, row.exception) << row.name;
        EXPECT_EQ(outcomes[i].replyAt, at) << row.name;
        ASSERT_EQ(outcomes[i].replySize, reply.size()) << row.name;
        EXPECT_EQ(ToHex(replies.substr(at, reply.size())), ToHex(reply)) << row.name;
        at += reply.size();
    }
    EXPECT_EQ(replies.size(), at);
    EXPECT_EQ(registers_[7], 0x00ff);  // the write reached the host's table
}

// A batch ends at kFramesPerHold frames, or before the frame after the replies reach the limit.
TEST_F(Exchange, StopsAtTheBatchBoundOrTheReplyLimit) {
    const auto frames = Frames(PluginExchange::kFramesPerHold);  // several holds' worth
    std::vector<PluginExchange::Outcome> outcomes(frames.size());
    std::string replies;
    EXPECT_EQ(exchange_.ServeBatch(frames.data(), frames.size(), &replies, SIZE_MAX,
                                   outcomes.data(), {nullptr, &peer_}),
              PluginExchange::kFramesPerHold);
    // The first two replies reach a limit of their size: the third frame is not handed over.
    const size_t limit = FromHex(kBatch[0].reply).size() + FromHex(kBatch[1].reply).size();
    replies.clear();
    EXPECT_EQ(exchange_.ServeBatch(frames.data(), frames.size(), &replies, limit, outcomes.data(),
                                   {nullptr, &peer_}),
              2u);
    EXPECT_EQ(replies.size(), limit);
}

// Every request's line, then its reply's when there is one, in the order of the frames.
TEST_F(Exchange, TracesEveryFrameInOrder) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::string expected;
    for (const ExchangeCase &row : kBatch) {
        expected += peer_ + " > " + ToHex(FromHex(row.request)) + "\n";
        if (*row.reply != '\0') expected += peer_ + " < " + ToHex(FromHex(row.reply)) + "\n";
    }
    {
        TraceOutput trace(pipeFds[1]);
        const auto frames = Frames();
        std::vector<PluginExchange::Outcome> outcomes(frames.size());
        std::string replies;
        exchange_.ServeBatch(frames.data(), frames.size(), &replies, SIZE_MAX, outcomes.data(),
                             {&trace, &peer_});
        trace.Flush();
        EXPECT_EQ(trace.dropped(), 0u);
    }
    close(pipeFds[1]);
    std::string lines;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        lines.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    EXPECT_EQ(lines, expected);
}

// Loops on several threads exchange at once, each one frame at a time as lockstep clients make
// them: every reply is its own request's, as the plug-in's calls stay one at a time.
TEST_F(Exchange, KeepsThePlugInsCallsOneAtATimeAcrossThreads) {
    const int kThreads = 4;
    const int kRounds = 20000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> loops;
    for (int t = 0; t < kThreads; ++t)
        loops.emplace_back([&, t] {
            // Its own transaction identifier, so a reply meant for another loop is seen.
            const std::string request = FromHex("00" + std::string(1, static_cast<char>('1' + t)) +
                                                "0 0000 0006 01 03 0005 0001");
            const std::string expected = request.substr(0, 4) + FromHex("0005 01 03 02 1234");
            const PluginExchange::Frame frame{request.data(), request.size()};
            PluginExchange::Outcome outcome;
            std::string replies;
            for (int i = 0; i < kRounds; ++i) {
                replies.clear();
                if (exchange_.ServeBatch(&frame, 1, &replies, SIZE_MAX, &outcome,
                                       {nullptr, &peer_}) != 1 ||
                    replies != expected)
                    ++wrong;
            }
        });
    for (auto &loop : loops) loop.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
