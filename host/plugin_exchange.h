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

class PluginExchange {
  public:
    // The most frames handed over in one hold of the lock. Each takes the plug-in 5 to 300 ns
    // (FC3 x 125: 30 ns; the costliest, FC15 x 1968: under 300 ns), so a hold of 32 lasts about a
    // microsecond and never 10, under the tens of microseconds of a client's round trip: a loop
    // whose request arrives while another works through a deep pipeline waits for one batch,
    // not for the whole pipeline. Fewer would cost more lock handovers per pipelined request.
    static constexpr size_t kFramesPerHold = 32;

    struct Frame {
        const char *data;
        size_t size;
    };

    // Told of every exchange, in the order of the plug-in's calls, while the lock is held.
    class Observer {
      public:
        // reply is null when the plug-in built none; it is valid only during the call.
        virtual void OnExchange(const Frame &request, const char *reply, size_t replySize) = 0;

      protected:
        ~Observer() = default;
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
    // appending each reply to *replies, and stops before the next frame once *replies holds
    // replyLimit bytes or more. Returns how many frames were handed over.
    size_t Exchange(const Frame *frames, size_t count, std::string *replies, size_t replyLimit,
                    Observer &observer);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

#endif  // QUORVEL_HOST_PLUGIN_EXCHANGE_H
