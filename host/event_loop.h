// One I/O thread of the server: an epoll loop that owns its connections, cuts their byte streams
// into frames by the MBAP length field, hands each read's frames to the plug-in under the shared
// plug-in lock and sends back the replies. Connections come from the acceptor through Adopt.
#ifndef QUORVEL_HOST_EVENT_LOOP_H
#define QUORVEL_HOST_EVENT_LOOP_H

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "options.h"
#include "plugin_library.h"

struct ServerStats {
    uint64_t connections = 0;       // accepted and served
    uint64_t requests = 0;          // frames handed to the plug-in
    uint64_t replies = 0;           // reply frames sent back
    uint64_t exceptions[256] = {};  // exception replies by exception code
    uint64_t disallowed = 0;        // closed at accept by --allow
    uint64_t evicted = 0;           // closed to make room under --max-connections
    uint64_t timedOut = 0;          // closed by --idle-timeout
    uint64_t overflowed = 0;        // closed for not reading their replies (--max-output)
    uint64_t shed = 0;              // dropped at accept for want of a descriptor

    void Add(const ServerStats &other);
};

// The lock around the plug-in's calls. It is held for well under a microsecond, much less than
// a sleeping thread takes to be woken, so a loop that finds it taken retries for a while before
// it sleeps on the mutex (measured at 16 and 64 clients on 15 loops: 10 to 15% more requests/s
// than sleeping at once).
class PluginLock {
  public:
    void lock() {
        for (int i = 0; i < kSpins; ++i) {
            if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();  // spin politely: let the sibling hyperthread run
#endif
        }
        mutex_.lock();
    }
    void unlock() { mutex_.unlock(); }

  private:
    static const int kSpins = 200;
    std::mutex mutex_;
};

// What every loop shares: the plug-in, and the one lock its calls are made under.
struct PluginAccess {
    PluginLibrary &plugin;
    PluginLock lock;
};

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;

    EventLoop(const Options &options, PluginAccess &plugin);
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    // Creates the loop's epoll and wake-up descriptors.
    bool Init(std::string *error);
    // Watches one more descriptor (the listener, the signals) whose events go to onEvent, on the
    // loop's own thread.
    bool Watch(int fd, void (*onEvent)(void *context), void *context);
    // Serves until Stop, then closes every connection it holds.
    bool Run(std::string *error);
    // From any thread: ends Run at its next wake-up.
    void Stop();

    // Gives the loop an accepted socket; with evictFirst it first closes its connection that has
    // completed no request for longest. From the loop's own thread it takes effect at once,
    // from any other at the loop's next wake-up.
    void Adopt(int fd, const sockaddr_storage &peer, bool evictFirst, bool fromOwnThread);

    // Read from any thread, for the acceptor's choices: connections adopted or on their way, and
    // when the longest-silent of them last completed a request (Clock ticks, or kNone).
    size_t open() const { return open_.load(std::memory_order_relaxed); }
    int64_t oldestRequest() const { return oldestRequest_.load(std::memory_order_relaxed); }
    static const int64_t kNone = INT64_MAX;

    ServerStats &stats() { return stats_; }  // only on the loop's thread, or after it ended

  private:
    // What an epoll event points at.
    struct EventSource {
        enum Kind { kConnection, kWatched, kWake } kind;
    };
    struct Connection : EventSource {
        Connection() : EventSource{kConnection} {}
        int fd = -1;
        std::string peer;    // for --trace
        std::string input;   // the start of a frame that has not fully arrived
        std::string output;  // replies the socket has not taken yet
        Clock::time_point lastRequest;
        bool writing = false;  // EPOLLOUT is armed
        std::list<Connection>::iterator self;
    };
    struct Handoff {
        int fd;
        sockaddr_storage peer;
        bool evictFirst;
    };
    struct Watched : EventSource {
        Watched(void (*event)(void *), void *data)
            : EventSource{kWatched}, onEvent(event), context(data) {}
        void (*onEvent)(void *context);
        void *context;
    };

    int Wait(struct epoll_event *events);
    void TakeHandoffs();
    void AdoptNow(const Handoff &handoff);
    void EvictOldest();
    void Read(Connection &c);
    size_t HandleFrames(Connection &c, const char *data, size_t size);
    void HandleFrame(Connection &c, const char *frame, size_t size);
    void Flush(Connection &c);
    void SetWriting(Connection &c, bool on);
    void Close(Connection &c);
    void DropClosed();
    void ExpireIdle();
    void PublishOldest();
    int NextTimeoutMs() const;
    void Trace(const Connection &c, char direction, const char *bytes, size_t size);

    const Options &options_;
    PluginAccess &plugin_;
    int epoll_ = -1;
    int wake_ = -1;  // an eventfd: handoffs are waiting, or Stop was called
    EventSource wakeSource_{EventSource::kWake};
    Clock::duration idleTimeout_;
    Clock::duration busyPoll_;
    Clock::time_point spinUntil_;
    Clock::time_point now_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> open_{0};
    std::atomic<int64_t> oldestRequest_{kNone};
    std::mutex handoffLock_;
    std::vector<Handoff> handoffs_;  // under handoffLock_
    std::vector<Handoff> taken_;     // this wake-up's handoffs, off the lock
    std::list<Watched> watched_;
    // Ordered by last completed request, oldest first: the front is the next to time out and
    // the one evicted when the connection cap is reached.
    std::list<Connection> connections_;
    std::vector<std::list<Connection>::iterator> closed_;  // closed, erased after the batch
    std::string replies_;  // this wake-up's replies for one connection
    ServerStats stats_;
    char readBuffer_[64 * 1024];
};

#endif  // QUORVEL_HOST_EVENT_LOOP_H
