// The reactor: one thread's wait for work, and nothing else. It knows sockets, timers and other
// threads' posts, not Modbus, frames or the plug-in; the layers above it (the connection, the
// loop) ask it for operations and are handed what completed. It calls nothing of theirs.
//
// Its shape is that of a completion port, so that one interface serves a readiness backend and a
// completion backend alike: a stream asks to receive into a buffer or to send bytes, and later
// is handed a completion: the receive done (so many bytes, or the peer's end of file), the send
// done, or the stream failed. reactor_epoll.cpp implements it over epoll, with recv and send
// done when the socket is ready; a backend over I/O completion ports submits the same
// operations instead. No platform header is needed to use it.
//
// Everything but Post, Wake and the constructor runs on the reactor's own thread.
#ifndef QUORVEL_HOST_REACTOR_H
#define QUORVEL_HOST_REACTOR_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Reactor {
  public:
    using Clock = std::chrono::steady_clock;
    // A socket as the platform names it: a descriptor here, a SOCKET on Windows; both fit.
    using Socket = std::intptr_t;

    // Owned by the reactor, named by pointer: a stream from Open until Close, a timer and a
    // watch for the reactor's life.
    struct Stream;
    struct Timer;
    struct Watch;

    enum class Failure {
        kBroken,     // reset, or a socket error: nothing more can be received or sent
        kUnwatched,  // the system refused to watch the socket any longer (its limit, memory);
                     // a completion backend has no watch to refuse: a submission the system
                     // refuses fails the stream as kBroken
    };
    enum class Ending {
        kGraceful,  // what was sent is still delivered, then an end of file
        kReset,     // what the system still holds to send is discarded
    };

    // What the reactor hands out, one at a time, after a wake-up. Each stream, timer and watch
    // carries the tag given when it was made, and the caller finds its own object by it. A
    // stream's completions stop at its Close, including those already due in the same wake-up.
    struct Completion {
        enum Kind {
            kReceived,  // a Receive completed: `size` bytes are in its buffer; 0: end of file
            kSent,      // the pending send moved on by `size` bytes; `done` once all are taken
                        // (its buffer is then the caller's again; a backend that completes only
                        // whole sends hands out one completion, with done)
            kFailed,    // the stream can do no more (`failure` says why); the caller closes it
            kReady,     // a watched socket (a listener, a signal descriptor) has something
            kTimer,     // a timer's time came; it is disarmed until armed again
            kTask,      // a task posted from another thread, for the caller to run
        } kind = kTask;
        void *tag = nullptr;
        size_t size = 0;
        bool done = false;
        Failure failure = Failure::kBroken;
        std::function<void()> task;
    };

    // busyPoll: after a wake-up that found work, how long to keep looking without sleeping
    // (0: sleep at once). What comes while it looks is handed out as it comes.
    explicit Reactor(Clock::duration busyPoll);
    ~Reactor();  // the owner closes its streams first
    Reactor(const Reactor &) = delete;
    Reactor &operator=(const Reactor &) = delete;

    // Sets up the system's side; false with a message.
    bool Init(std::string *error);

    // One wake-up: waits until something is due, the earliest armed timer, or at most
    // timeoutMs (0: only looks, -1: no limit but the timers). False with a message when the
    // wait itself failed.
    bool Wait(int timeoutMs, std::string *error);
    // The next completion of this wake-up, or false when none is left; the caller takes them
    // all before it waits again. A receive is made only as its completion is handed out, so one
    // buffer may serve the receives of every stream whose bytes are used before the next call.
    bool Next(Completion *completion);
    // The time read when this wake-up's wait ended, shared by all its completions.
    Clock::time_point now() const { return now_; }

    // From any thread: hands task out (kTask) at the reactor's next wake-up, in the order
    // posted. Tasks still waiting when the reactor is destroyed are dropped: an owner whose
    // tasks carry something to close takes them before it destroys the reactor.
    void Post(std::function<void()> task);
    // From any thread: makes the current or next Wait return soon.
    void Wake();

    // Takes an accepted, non-blocking socket; null (the socket closed with a reset) when the
    // system will not watch it. Nothing is received until Receive.
    Stream *Open(Socket socket, void *tag);
    // Asks for one receive of at most `capacity` bytes into buffer, completed by a kReceived.
    // The buffer stays the caller's to keep valid until then. At most one receive is
    // outstanding per stream. When the system refuses to watch for it, a kFailed (kUnwatched)
    // follows.
    void Receive(Stream *stream, char *buffer, size_t capacity);
    // Withdraws an outstanding receive (a paused reader): nothing is received until Receive.
    // When the system refuses, a kFailed (kUnwatched) follows.
    void StopReceiving(Stream *stream);
    // Sends what the system takes now of size bytes, without waiting: *taken of them (0 when
    // it takes none). False when the stream is broken; nothing more is handed out of it then.
    bool TrySend(Stream *stream, const char *data, size_t size, size_t *taken);
    // Sends size bytes, all of them, completed by kSent (never at once): they stay in place,
    // unchanged, until a kSent says done. At most one such send is pending per stream. A send
    // that the system refuses to watch ends in a kFailed (kUnwatched).
    void Send(Stream *stream, const char *data, size_t size);
    // About how many bytes a send would take now without waiting: room in the system's buffer.
    size_t SendRoom(Stream *stream) const;
    // Whether the system still holds bytes sent on the stream that the peer has not taken.
    bool Undelivered(Stream *stream) const;
    // Closes the socket; the stream's pointer is not used again by the reactor or the caller.
    void Close(Stream *stream, Ending ending);

    // A timer, disarmed, completing with tag.
    Timer *AddTimer(void *tag);
    void Arm(Timer *timer, Clock::time_point when);
    void Disarm(Timer *timer);

    // Watches a socket the caller keeps and closes (a listener, a signal descriptor) for having
    // something to take; null with the system's refusal. Pause and Resume take it out of the
    // wait and back (an acceptor out of descriptors); false when the system refused.
    Watch *AddWatch(Socket socket, void *tag);
    bool Pause(Watch *watch);
    bool Resume(Watch *watch);

  private:
    struct State;  // the backend's own
    Clock::duration busyPoll_;
    Clock::time_point now_;
    std::unique_ptr<State> state_;
};

#endif  // QUORVEL_HOST_REACTOR_H
