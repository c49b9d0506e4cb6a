// The reactor: one thread's wait for work, and nothing else. It knows sockets, timers and other
// threads' posts, not Modbus, frames or the plug-in; the layers above it (the connection, the
// loop) ask it for operations and are told what completed.
//
// Its shape is that of a completion port, so that one interface serves a readiness backend and a
// completion backend alike: a stream asks to receive into a buffer or to send bytes, and later
// hears that the receive completed (so many bytes, or the peer's end of file), that the send
// completed, or that the stream failed. reactor_epoll.cpp implements it over epoll, with recv and
// send done when the socket is ready; a backend over I/O completion ports submits the same
// operations instead. No platform header is needed to use it.
//
// Everything but Post, Wake and the constructor runs on the reactor's own thread, and every
// report reaches the handler on that thread, from within Poll.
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
        kUnwatched,  // the system refused to watch the socket any longer (its limit, memory)
    };
    enum class Ending {
        kGraceful,  // what was sent is still delivered, then an end of file
        kReset,     // what the system still holds to send is discarded
    };
    // What the reactor reports. Each stream, timer and watch carries the tag given when it was
    // made, and the handler finds its own object by it. Reports of a stream stop at its Close,
    // including those already due in the same wake-up.
    class Handler {
      public:
        // A Receive completed: `size` bytes are in its buffer; 0 is the peer's end of file.
        virtual void OnReceived(void *tag, size_t size) = 0;
        // The pending send moved on: `size` more of its bytes were taken; `done` when all are
        // (its buffer is then the caller's again). A backend that reports only whole sends
        // gives one report with done.
        virtual void OnSent(void *tag, size_t size, bool done) = 0;
        // The stream can do no more; the handler closes it.
        virtual void OnFailed(void *tag, Failure failure) = 0;
        // A watched socket (a listener, a signal descriptor) has something to take.
        virtual void OnReady(void *tag) = 0;
        // A timer's time came; it is disarmed until armed again.
        virtual void OnTimer(void *tag) = 0;

      protected:
        ~Handler() = default;
    };

    // busyPoll: after a wake-up that found work, how long to keep looking without sleeping
    // (0: sleep at once). Events that come while it looks are handled as they come.
    Reactor(Handler &handler, Clock::duration busyPoll);
    ~Reactor();  // the owner closes its streams first
    Reactor(const Reactor &) = delete;
    Reactor &operator=(const Reactor &) = delete;

    // Sets up the system's side; false with a message.
    bool Init(std::string *error);

    // One wake-up: waits until something is due, the earliest armed timer, or at most
    // timeoutMs (0: only looks, -1: no limit but the timers), then reports all that is due and
    // runs the posted tasks. Returns how many reports and tasks there were, or -1 with a message
    // when the wait itself failed.
    int Poll(int timeoutMs, std::string *error);
    // The time read at the start of this wake-up's reports, shared by all of them.
    Clock::time_point now() const { return now_; }

    // From any thread: runs task on the reactor's thread at its next wake-up, in the order
    // posted. Tasks still waiting when the reactor is destroyed are dropped: an owner whose
    // tasks carry something to close runs Poll(0) before it destroys the reactor.
    void Post(std::function<void()> task);
    // From any thread: makes the current or next Poll return soon.
    void Wake();

    // Takes an accepted, non-blocking socket; null (the socket closed with a reset) when the
    // system will not watch it. Nothing is received until Receive.
    Stream *Open(Socket socket, void *tag);
    // Asks for one receive of at most `capacity` bytes into buffer; OnReceived tells when it
    // completed. The buffer stays the caller's to keep valid until then; a readiness backend
    // fills it only just before that report, so one buffer may serve every stream whose
    // completions are each consumed within their report. At most one receive is outstanding
    // per stream. When the system refuses to watch for it, OnFailed(kUnwatched) follows.
    void Receive(Stream *stream, char *buffer, size_t capacity);
    // Withdraws an outstanding receive (a paused reader): nothing is received until Receive.
    // When the system refuses, OnFailed(kUnwatched) follows.
    void StopReceiving(Stream *stream);
    // Sends what the system takes now of size bytes, without waiting: *taken of them (0 when
    // it takes none). False when the stream is broken; nothing more is reported of it then.
    bool TrySend(Stream *stream, const char *data, size_t size, size_t *taken);
    // Sends size bytes, all of them, reported by OnSent (never at once): they stay in place,
    // unchanged, until OnSent says done. At most one such send is pending per stream. A send
    // that the system refuses to watch ends in OnFailed(kUnwatched).
    void Send(Stream *stream, const char *data, size_t size);
    // About how many bytes a send would take now without waiting: room in the system's buffer.
    size_t SendRoom(Stream *stream) const;
    // Whether the system still holds bytes sent on the stream that the peer has not taken.
    bool Undelivered(Stream *stream) const;
    // Closes the socket; the stream's pointer is not used again by the reactor or the caller.
    void Close(Stream *stream, Ending ending);

    // A timer, disarmed, reporting with tag.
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
    Handler &handler_;
    Clock::duration busyPoll_;
    Clock::time_point now_;
    std::unique_ptr<State> state_;
};

#endif  // QUORVEL_HOST_REACTOR_H
