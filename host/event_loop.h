// One I/O thread of the server, the layer on top: it owns a reactor and its connections, and
// wires the layers below it. What a connection receives goes to the pipeline, the pipeline's
// replies to the connection, and admission's probation learns who was answered and who closed;
// none of those layers calls another. Newcomers come from the acceptor through Adopt; idle
// connections are closed by --idle-timeout.
#ifndef QUORVEL_HOST_EVENT_LOOP_H
#define QUORVEL_HOST_EVENT_LOOP_H

#include <atomic>
#include <cstddef>
#include <list>
#include <string>
#include <vector>

#include "admission.h"
#include "connection.h"
#include "pipeline.h"
#include "plugin_exchange.h"
#include "reactor.h"
#include "server_stats.h"

class TraceOutput;

class EventLoop {
  public:
    using Clock = Reactor::Clock;

    // A connection the acceptor admitted: its socket, what its address is counted under, its
    // peer as --trace names it, and whether it displaces the loop's oldest on probation.
    struct Newcomer {
        Reactor::Socket socket;
        std::string address;
        std::string peer;
        bool displaces;
    };
    // Which thread calls Adopt.
    enum class From { kThisLoop, kAnotherThread };
    // A socket of the caller's watched on the loop's thread (see Watch).
    struct Watched;

    // What the loop is told of the command line.
    struct Settings {
        double idleTimeoutSeconds;  // --idle-timeout
        int busyPollMicroseconds;   // --busy-poll
        size_t maxOutputBytes;      // --max-output: the high-water mark of unsent replies
    };

    // trace is null without --trace; counts are this loop's in admission, and addresses is
    // given back the address of each connection the loop closes.
    EventLoop(const Settings &settings, PluginExchange &exchange, TraceOutput *trace,
              LoopCounts &counts, AddressCounts &addresses);
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    bool Init(std::string *error);
    // Watches a socket of the caller's (the listener, the signals), whose readiness goes to
    // onReady on the loop's own thread; null when the system refuses.
    Watched *Watch(Reactor::Socket socket, void (*onReady)(void *context), void *context);
    // Takes a watch out of the wait for a while, then back (an acceptor out of descriptors).
    void PauseWatch(Watched *watched, Clock::duration pause);
    // Serves until Stop, then closes every connection it holds.
    bool Run(std::string *error);
    // One wake-up of Run: waits at most timeoutMs (0: only looks, -1: until the next timer)
    // and handles what came. Returns the completions handled, or -1 with a message. For a driver
    // that runs the loop step by step on its own thread instead of calling Run.
    int RunOnce(int timeoutMs, std::string *error);
    // From any thread: ends Run at its next wake-up.
    void Stop();

    // Takes an admitted newcomer, on probation; from the loop's own thread at once, from any
    // other at the loop's next wake-up. Newcomers reach the loop in the order the acceptor made
    // them, so one on its way when the acceptor reserved it is adopted before the newcomer that
    // displaces it.
    void Adopt(Newcomer newcomer, From from);

    ServerStats &stats() { return stats_; }  // only on the loop's thread, or after it ended
    // Connections adopted or on their way (from any thread).
    size_t open() const { return counts_.open(); }

    // What the loop holds for its open connections: request bytes received and not yet handed
    // to the plug-in, and reply bytes their sockets have not taken. Only on the loop's thread.
    struct Held {
        size_t requests = 0;
        size_t replies = 0;
    };
    Held held() const;

    // The most one receive takes. It bounds the turn one connection gets before the loop's
    // others: 16 KiB holds over a thousand of the shortest requests (12 bytes), and the replies
    // to those can be over twenty times their size, so one receive's replies are many times
    // --max-output's default and a pipelining client is never held back by the receive; what a
    // connection paused mid-receive keeps of it stays small. More only lengthens the others' wait.
    static constexpr size_t kReceiveSize = 16 * 1024;

  private:
    struct Client;
    class ClientOutlet;
    struct TimerTag {
        enum Kind { kIdle, kRelease, kResume } kind;
        Watched *watched;
    };

    void Dispatch(Reactor::Completion &completion);
    void OnReceived(void *tag, size_t size);
    void OnSent(void *tag, size_t size, bool done);
    void OnFailed(void *tag, Reactor::Failure failure);
    void OnReady(void *tag);
    void OnTimer(void *tag);

    void AdoptNow(Newcomer &newcomer);
    size_t AnswerFrom(Client &c, const char *data, size_t size);
    void AnswerKept(Client &c);
    void Touch(Client &c);
    void FinishIfDone(Client &c);
    void Close(Client &c, Reactor::Ending ending = Reactor::Ending::kGraceful);
    void DropClosed();
    void ExpireIdle();
    void ArmTimers();

    Reactor reactor_;
    LoopCounts &counts_;
    AddressCounts &addresses_;
    const Clock::duration idleTimeout_;
    const size_t highWater_;
    ServerStats stats_;
    Pipeline pipeline_;
    Probation<Client> probation_;
    std::atomic<bool> stopping_{false};
    // Ordered by last activity (a request answered, replies taken), oldest first: the front is
    // the next to time out.
    std::list<Client> clients_;
    std::vector<std::list<Client>::iterator> closed_;  // closed, erased after the wake-up
    std::list<Watched> watched_;
    TimerTag idleTag_{TimerTag::kIdle, nullptr};
    TimerTag releaseTag_{TimerTag::kRelease, nullptr};
    Reactor::Timer *idleTimer_ = nullptr;
    Reactor::Timer *releaseTimer_ = nullptr;
    char receiveBuffer_[kReceiveSize];  // lent to every connection's receives
};

#endif  // QUORVEL_HOST_EVENT_LOOP_H
