// The plug-in as the loops see it: loaded once, given its settings record and tables, then fed
// frames and asked for replies. Every call into the plug-in is made here, under one lock that
// this class takes itself, so the plug-in's calls stay one at a time whichever loop makes them.
// The interface is plain bytes: the plug-in's own types stay inside plugin_exchange.cpp.
#ifndef QUORVEL_HOST_PLUGIN_EXCHANGE_H
#define QUORVEL_HOST_PLUGIN_EXCHANGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TraceOutput;

class PluginExchange {
  public:
    // The most frames handed over in one hold of the lock. A frame costs the plug-in a fraction
    // of a microsecond even for the largest writes, so a hold of 32 stays far under a client's
    // round trip: a loop whose request arrives while another works through a deep pipeline waits
    // for one batch, not for the whole pipeline. Fewer would cost more lock handovers per
    // pipelined request; more would not serve a pipelining client faster: alone it pays for its
    // sends, not its handovers, and beside others twice as many per hold gained it nothing while
    // they waited longer.
    static constexpr size_t kFramesPerHold = 32;

    struct Frame {
        const char *data;
        size_t size;
    };

    // What one frame produced.
    struct Outcome {
        size_t replyAt;    // where its reply starts in the replies
        size_t replySize;  // its size, 0 when it was not answered
        bool answered;     // the plug-in built a reply
        int exception;     // the exception code of the reply, or -1 when it is not one
    };

    // Where the exchange writes its trace lines, in the order of the plug-in's calls: the
    // output, or null without --trace, and the peer that the lines name.
    struct TraceSink {
        TraceOutput *output;
        const std::string *peer;
    };

    PluginExchange();
    ~PluginExchange();
    PluginExchange(const PluginExchange &) = delete;
    PluginExchange &operator=(const PluginExchange &) = delete;

    // Loads the library, gives it a settings record for this station and the two tables (of
    // `entries` each, used in place), and registers no callbacks. False with a message when the
    // library cannot be loaded or lacks an export.
    bool Open(const std::string &path, int station, uint8_t *bits, uint16_t *registers, int entries,
              std::string *error);
    // Unloads the library; the plug-in's instance is destroyed. No exchange may be running.
    void Close();

    // Takes the lock, hands the frames to the plug-in in order, at most kFramesPerHold of them,
    // appending each reply to *replies and what each frame produced to outcomes (which holds
    // room for count), and stops before the next frame once *replies holds replyLimit bytes or
    // more. The trace lines of the frames are recorded under the lock. Returns how many frames
    // were handed over; nothing else of the caller's is touched.
    size_t ServeBatch(const Frame *frames, size_t count, std::string *replies, size_t replyLimit,
                      Outcome *outcomes, const TraceSink &trace);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

#endif  // QUORVEL_HOST_PLUGIN_EXCHANGE_H
