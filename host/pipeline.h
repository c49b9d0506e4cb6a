// A connection's requests into the plug-in and their replies back: whole frames are cut from
// the bytes received (common/wire/mbap_framing.h), handed to the exchange in batches of at most
// PluginExchange::kFramesPerHold, one hold of its lock each, and the replies built go, in
// request order, to an outlet the loop gives. No sockets, and nothing of the connection but
// what the outlet says.
#ifndef QUORVEL_HOST_PIPELINE_H
#define QUORVEL_HOST_PIPELINE_H

#include <chrono>
#include <cstddef>
#include <string>

#include "plugin_exchange.h"
#include "server_stats.h"

class TraceOutput;

class Pipeline {
  public:
    using Clock = std::chrono::steady_clock;

    // Where the replies go: the connection, as the loop lends it.
    class Outlet {
      public:
        virtual size_t Unsent() const = 0;  // replies it holds that its socket has not taken
        virtual size_t SendRoom() = 0;      // about what its socket takes now
        // Takes the replies (and empties them); false when it takes no more for now: closed,
        // or paused at its high-water mark.
        virtual bool Take(std::string *replies) = 0;

      protected:
        ~Outlet() = default;
    };

    struct Answered {
        size_t used = 0;        // bytes of whole frames handed to the plug-in
        size_t frames = 0;      // how many
        bool anyReply = false;  // the plug-in answered one of them
    };

    // trace is null without --trace; the counts go to stats.
    Pipeline(PluginExchange &exchange, TraceOutput *trace, size_t highWater, ServerStats &stats);

    // Hands the whole frames at the start of [data, data + size) to the plug-in and their
    // replies to outlet, until the frames run out or the outlet takes no more.
    Answered Answer(const char *data, size_t size, const std::string &peer, Outlet &outlet,
                    Clock::time_point now);
    // Whether a whole frame waits at the start of input.
    static bool HoldsFrame(const std::string &input);

    // The reply buffer, one for all the loop's connections, is kept at the size a burst needed
    // until it has gone unused for a while: when that is due, or max() when nothing is kept.
    Clock::time_point ReleaseDue() const;
    void ReleaseIfDue(Clock::time_point now);

  private:
    bool Kept() const;

    PluginExchange &exchange_;
    TraceOutput *trace_;
    const size_t highWater_;
    ServerStats &stats_;
    std::string replies_;            // of the frames being handled, not given to the outlet yet
    Clock::time_point repliesUsed_;  // when replies_ last held more than a small buffer's worth
    PluginExchange::Frame frames_[PluginExchange::kFramesPerHold];
    PluginExchange::Outcome outcomes_[PluginExchange::kFramesPerHold];
};

#endif  // QUORVEL_HOST_PIPELINE_H
