// One I/O thread of the server: an epoll loop that owns its connections, cuts their byte streams
// into frames (mbap_framing.h), hands them to the plug-in through the exchange in bounded
// batches, and sends the replies back in request order. Connections come from the acceptor
// through Adopt.
//
// A connection is paced, not cut off: while more than --max-output bytes of its replies wait for
// the socket, its requests are not read, and reading resumes once they drain below a quarter of
// that. A client that stops reading altogether is reset by the idle timeout. End of file from a
// client means no more requests: what it is owed is sent, then the connection is closed.
//
// A connection is on probation until the plug-in has answered one of its requests; from then on
// it is being served. At --max-connections only a connection on probation, the loop's oldest, is
// closed to make room for a newcomer: a client being served is never closed for another.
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

#include "address_counts.h"
#include "options.h"
#include "plugin_exchange.h"
#include "server_stats.h"
#include "trace_output.h"

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // What Adopt does when the server is at --max-connections: kDisplace closes the loop's
    // oldest connection on probation first, one that ClaimProbationer reserved for it.
    enum class AtCapacity { kNo, kDisplace };
    // Which thread calls Adopt.
    enum class From { kThisLoop, kAnotherThread };

    // trace is null without --trace; addresses, null without --max-per-address, is given back
    // the address of each connection the loop closes.
    EventLoop(const Options &options, PluginExchange &exchange, TraceOutput *trace,
              AddressCounts *addresses = nullptr);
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
    // One wake-up of Run: waits at most timeoutMs (0: only looks, -1: until the next idle
    // timeout) for events, handles them and does the work that follows each wake-up. Returns the
    // events handled, or -1 with a message. For a driver that runs the loop step by step on its
    // own thread instead of calling Run.
    int RunOnce(int timeoutMs, std::string *error);
    // From any thread: ends Run at its next wake-up.
    void Stop();

    // Gives the loop an accepted socket, on probation; with kDisplace it first closes the loop's
    // oldest connection on probation, or, when that one was served meanwhile and none is left,
    // closes the newcomer instead (counted as refused full). From the loop's own thread it takes
    // effect at once, from any other at the loop's next wake-up.
    void Adopt(int fd, const sockaddr_storage &peer, AtCapacity atCapacity, From from);

    // Closes a socket taken from the listener and refused (at a limit, or not allowed) with a
    // reset: the server keeps nothing of it (no TIME_WAIT, no orphan waiting for the peer's end),
    // which matters under a flood of them, and the client sees the same whether or not its
    // request had already arrived (a close with unread bytes is a reset anyway).
    static void Refuse(int fd);

    // For the acceptor only: reserves one of the loop's connections on probation (adopted or on
    // their way) for a newcomer to displace; false when every one is reserved already.
    bool ClaimProbationer();

    // Read from any thread, for the acceptor's choices: connections adopted or on their way,
    // and those on probation not yet reserved.
    size_t open() const { return open_.load(std::memory_order_relaxed); }
    long unclaimed() const { return unclaimed_.load(std::memory_order_relaxed); }

    ServerStats &stats() { return stats_; }  // only on the loop's thread, or after it ended

    // What the loop holds for its open connections: request bytes read and not yet handed to the
    // plug-in, and reply bytes their sockets have not taken. Only on the loop's thread.
    struct Held {
        size_t requests = 0;
        size_t replies = 0;
    };
    Held held() const;

    // The most one receive takes (see readBuffer_).
    static constexpr size_t kReadSize = 16 * 1024;

  private:
    // What an epoll event points at.
    struct EventSource {
        enum Kind { kConnection, kWatched, kWake } kind;
    };
    struct Connection : EventSource {
        Connection() : EventSource{kConnection} {}
        int fd = -1;
        std::string peer;    // for --trace
        std::string input;   // requests not handed over yet: a partial frame, or while paused
        std::string output;  // replies the socket has not taken yet
        Clock::time_point lastRequest;  // or the last time the socket took waiting replies
        uint32_t events = 0;            // the epoll events asked for
        bool paused = false;            // too many replies unsent: requests are not read
        bool endOfInput = false;        // the client sent end of file: it sends no more requests
        std::list<Connection>::iterator self;
        // On probation, in probation_, until the plug-in has answered one of its requests.
        bool served = false;
        std::list<Connection *>::iterator probation;
        std::string address;  // counted in addresses_, with --max-per-address
    };
    struct Handoff {
        int fd;
        sockaddr_storage peer;
        AtCapacity atCapacity;
    };
    struct Watched : EventSource {
        Watched(void (*event)(void *), void *data)
            : EventSource{kWatched}, onEvent(event), context(data) {}
        void (*onEvent)(void *context);
        void *context;
    };
    enum class Ending { kGraceful, kReset };

    int Wait(struct epoll_event *events, int timeoutMs);
    void TakeHandoffs();
    void AdoptNow(const Handoff &handoff);
    bool DisplaceOldestProbationer();
    void LeaveProbation(Connection &c);
    void Read(Connection &c);
    void OnWritable(Connection &c);
    void ServeInput(Connection &c);
    size_t Serve(Connection &c, const char *data, size_t size);
    void Served(Connection &c, const PluginExchange::Outcome *outcomes, size_t count);
    void Deliver(Connection &c);
    void Flush(Connection &c);
    void UpdateEvents(Connection &c);
    void FinishIfDone(Connection &c);
    void Close(Connection &c, Ending ending = Ending::kGraceful);
    void DropClosed();
    void ExpireIdle();
    void ReleaseReplies();
    int NextTimeoutMs() const;

    const Options &options_;
    PluginExchange &exchange_;
    TraceOutput *trace_;
    AddressCounts *addresses_;
    int epoll_ = -1;
    int wake_ = -1;  // an eventfd: handoffs are waiting, or Stop was called
    EventSource wakeSource_{EventSource::kWake};
    Clock::duration idleTimeout_;
    Clock::duration busyPoll_;
    size_t highWater_;  // unsent replies above which a connection's requests are not read
    size_t lowWater_;   // and below which they are read again
    Clock::time_point spinUntil_;
    Clock::time_point now_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> open_{0};
    // Connections on probation, adopted or on their way, less those the acceptor reserved: the
    // acceptor adds a newcomer and takes a reservation, the loop takes off those that leave
    // probation otherwise (served, or closed for another reason).
    std::atomic<long> unclaimed_{0};
    std::mutex handoffLock_;
    std::vector<Handoff> handoffs_;  // under handoffLock_
    std::vector<Handoff> taken_;     // this wake-up's handoffs, off the lock
    std::list<Watched> watched_;
    // Ordered by last completed request, oldest first: the front is the next to time out.
    std::list<Connection> connections_;
    // Those not yet served, in the order adopted: the front is the next to make room.
    std::list<Connection *> probation_;
    std::vector<std::list<Connection>::iterator> closed_;  // closed, erased after the batch
    std::string replies_;            // replies of the frames being handled, not sent yet
    Clock::time_point repliesUsed_;  // when replies_ last held more than a small buffer's worth
    PluginExchange::Frame frames_[PluginExchange::kFramesPerHold];
    PluginExchange::Outcome outcomes_[PluginExchange::kFramesPerHold];
    ServerStats stats_;
    // One receive per wake-up and connection takes at most this much, which bounds the turn one
    // connection gets before the loop's others: 16 KiB holds over a thousand of the shortest
    // requests, whose replies are up to twenty times their size, several times --max-output's
    // default, so a pipelining client is never held back by the read; and what a connection
    // paused mid-read keeps of it stays small. A larger read only lengthens the others' wait.
    char readBuffer_[kReadSize];
};

#endif  // QUORVEL_HOST_EVENT_LOOP_H
