#include "pipeline.h"

#include "common/wire/mbap_framing.h"
#include "trace_output.h"

namespace {

// A reply buffer this small is never given back.
const size_t kKeepCapacity = 4096;
// While a client pipelines, freeing the buffer after every receive and growing it again for the
// next costs a fresh mapping and its page faults each time, so what a receive's replies needed
// is kept until it has gone unused this long.
const auto kKeepRepliesFor = std::chrono::seconds(1);

}  // namespace

Pipeline::Pipeline(PluginExchange &exchange, TraceOutput *trace, size_t highWater,
                   ServerStats &stats)
    : exchange_(exchange), trace_(trace), highWater_(highWater), stats_(stats) {}

// The replies of one receive go out in one send where the socket can take them: each send wakes
// the client, and a pipelining client woken for every high-water mark's worth of its replies
// spends more on those wake-ups than on its requests (docs/performance.md has the figures).
// So replies are built up to the mark, and past it, once per call, up to what the socket's
// buffer takes now: the replies that stay unsent, and with them the mark, are not exceeded by
// more than that estimate's error and one reply. The lock is still released after every batch.
Pipeline::Answered Pipeline::Answer(const char *data, size_t size, const std::string &peer,
                                    Outlet &outlet, Clock::time_point now) {
    Answered answered;
    const PluginExchange::TraceSink trace{trace_, &peer};
    const auto roomBelowMark = [&] {
        return highWater_ > outlet.Unsent() ? highWater_ - outlet.Unsent() : 1;
    };
    size_t room = roomBelowMark();
    bool widened = false;
    for (;;) {
        size_t count = 0;
        for (size_t at = answered.used; count < PluginExchange::kFramesPerHold; ++count) {
            const size_t frame = mbap::CompleteFrameSize(data + at, size - at);
            if (frame == 0) break;
            frames_[count] = {data + at, frame};
            at += frame;
        }
        if (count == 0) break;
        const size_t handled =
            exchange_.ServeBatch(frames_, count, &replies_, room, outcomes_, trace);
        // Counted after the lock is released.
        stats_.requests += handled;
        for (size_t i = 0; i < handled; ++i) {
            answered.used += frames_[i].size;
            if (!outcomes_[i].answered) continue;
            answered.anyReply = true;
            ++stats_.replies;
            if (outcomes_[i].exception >= 0) ++stats_.exceptions[outcomes_[i].exception];
        }
        answered.frames += handled;
        if (trace_ != nullptr) trace_->Flush();  // outside the lock, never blocking
        if (replies_.size() < room) continue;
        if (!widened && outlet.Unsent() == 0) {
            widened = true;
            room += outlet.SendRoom();
            if (replies_.size() < room) continue;
        }
        // Mid-stream, replies go out once they fill the room; the rest after the last batch.
        if (Kept()) repliesUsed_ = now;
        if (!outlet.Take(&replies_)) break;
        room = roomBelowMark();
    }
    if (answered.frames > 0 && Kept()) repliesUsed_ = now;
    if (!replies_.empty()) outlet.Take(&replies_);
    return answered;
}

bool Pipeline::HoldsFrame(const std::string &input) {
    return mbap::CompleteFrameSize(input.data(), input.size()) != 0;
}

// One test for both the deadline and the release, so that the loop never waits for a release
// that is not made.
bool Pipeline::Kept() const { return replies_.capacity() > kKeepCapacity; }

Pipeline::Clock::time_point Pipeline::ReleaseDue() const {
    return Kept() ? repliesUsed_ + kKeepRepliesFor : Clock::time_point::max();
}

void Pipeline::ReleaseIfDue(Clock::time_point now) {
    if (Kept() && now >= ReleaseDue()) std::string().swap(replies_);
}
