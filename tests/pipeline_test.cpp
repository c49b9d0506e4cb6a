// quorvel-host's request pipeline against the built plug-in, without a socket: the outlet is a
// stand-in that takes replies as a connection does. What one receive may build, and what is used
// of a stream that ends mid-frame.
#include "host/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/testing/hex_frames.h"
#include "modbus/protocol.h"
#include "modbus/types.h"

namespace {

// FC3 x 125: a 12-byte request with a 259-byte reply.
const char kReadMany[] = "0001 0000 0006 01 03 0000 007d";
const size_t kHighWater = 4096;
const size_t kSendRoom = 6000;

// A connection whose socket takes nothing: every reply given stays unsent.
struct StuckOutlet : Pipeline::Outlet {
    size_t Unsent() const override { return unsent; }
    size_t SendRoom() override { return kSendRoom; }
    bool Take(std::string *replies) override {
        unsent += replies->size();
        replies->clear();
        ++takes;
        return unsent < kHighWater;  // paused at the mark
    }
    size_t unsent = 0;
    int takes = 0;
};

class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(exchange_.Open(QUORVEL_PLUGIN_PATH, 1, bits_.data(), registers_.data(),
                                   kTableEntries, &error))
            << error;
    }
    std::string Requests(size_t count) const {
        std::string stream;
        for (size_t i = 0; i < count; ++i) stream += FromHex(kReadMany);
        return stream;
    }

    std::vector<uint8_t> bits_ = std::vector<uint8_t>(kTableEntries);
    std::vector<uint16_t> registers_ = std::vector<uint16_t>(kTableEntries);
    PluginExchange exchange_;
    ServerStats stats_;
    Pipeline pipeline_{exchange_, nullptr, kHighWater, stats_};
    const std::string peer_ = "peer";
};

// One receive builds replies up to the mark, then once as much more as the socket is said to
// take: never more, however many requests the receive holds.
TEST_F(PipelineTest, OneReceiveBuildsAtMostTheMarkTheSocketsRoomAndOneReply) {
    const std::string stream = Requests(1000);
    StuckOutlet outlet;
    const Pipeline::Answered answered =
        pipeline_.Answer(stream.data(), stream.size(), peer_, outlet, Pipeline::Clock::now());
    EXPECT_LE(outlet.unsent, kHighWater + kSendRoom + static_cast<size_t>(modbus::kLargestReply));
    EXPECT_GE(outlet.unsent, kHighWater);  // it stopped at the mark, not before
    EXPECT_LT(answered.frames, 1000u);
    EXPECT_EQ(answered.used, answered.frames * FromHex(kReadMany).size());
    EXPECT_EQ(stats_.requests, answered.frames);
    EXPECT_EQ(stats_.replies, answered.frames);
}

// A connection that takes everything gets every reply, in batches of one hold each at most.
TEST_F(PipelineTest, AConnectionThatTakesEverythingGetsEveryReply) {
    struct Sink : Pipeline::Outlet {
        size_t Unsent() const override { return 0; }
        size_t SendRoom() override { return 0; }
        bool Take(std::string *replies) override {
            got += *replies;
            replies->clear();
            return true;
        }
        std::string got;
    } sink;
    const std::string stream = Requests(100) + FromHex(kReadMany).substr(0, 5);
    const Pipeline::Answered answered =
        pipeline_.Answer(stream.data(), stream.size(), peer_, sink, Pipeline::Clock::now());
    EXPECT_EQ(answered.frames, 100u);
    EXPECT_TRUE(answered.anyReply);
    EXPECT_EQ(answered.used, stream.size() - 5);  // the partial frame at the end is kept
    EXPECT_EQ(sink.got.size(), 100u * 259u);
}

}  // namespace
