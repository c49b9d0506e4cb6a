// The epoll reactor's own records, shared by its two files: reactor_epoll.cpp (the wait and
// what it hands out) and reactor_epoll_streams.cpp (the operations of a stream).
#ifndef QUORVEL_HOST_REACTOR_EPOLL_STATE_H
#define QUORVEL_HOST_REACTOR_EPOLL_STATE_H

#include <sys/epoll.h>
#include <unistd.h>

#include <cstdint>
#include <list>
#include <vector>

#include "reactor.h"
#include "reactor_parts.h"

namespace reactor_epoll {

const int kMaxEvents = 256;
const uint32_t kReceiveEvents = EPOLLIN | EPOLLRDHUP;

// What an epoll event points at.
struct Source {
    enum Kind { kStream, kWatch, kWake } kind;
};

}  // namespace reactor_epoll

struct Reactor::Stream : reactor_epoll::Source {
    Stream() : Source{kStream} {}
    int fd = -1;
    void *tag = nullptr;
    char *buffer = nullptr;  // the outstanding receive's
    size_t capacity = 0;
    bool receiving = false;
    const char *sending = nullptr;  // the pending send's bytes not yet taken
    size_t unsent = 0;
    uint32_t events = 0;  // asked of epoll
    bool failed = false;  // a failure is handed out, or due to be
};

struct Reactor::Watch : reactor_epoll::Source {
    Watch() : Source{kWatch} {}
    int fd = -1;
    void *tag = nullptr;
};

struct Reactor::State {
    int epoll = -1;
    int wake = -1;  // an eventfd: tasks are posted, or Wake was called
    reactor_epoll::Source wakeSource{reactor_epoll::Source::kWake};
    Clock::time_point spinUntil;
    reactor_parts::Timers timers;
    reactor_parts::Posted posted;
    std::list<Watch> watches;
    std::vector<Stream *> failures;  // streams whose refusal is still to be handed out
    std::vector<Stream *> closed;    // freed after the wake-up: its events may point at them
    // This wake-up's events and where Next is in them.
    epoll_event events[reactor_epoll::kMaxEvents];
    int ready = 0;
    int at = 0;
    int phase = 0;           // of the event at `at`: 0 nothing handed out, 1 its send, 2 done
    Stream *last = nullptr;  // the stream of the last completion handed out
    bool woken = false;
    enum Step { kEvents, kTasks, kFailures, kTimers } step = kTimers;

    // A stream's failure as a completion; nothing more is handed out of it.
    bool Failed(Stream &s, Failure failure, Completion *c) {
        s.failed = true;
        c->kind = Completion::kFailed;
        c->tag = s.tag;
        c->failure = failure;
        return true;
    }

    // Asks epoll for what the stream now needs; a refusal is handed out as a failure.
    void Sync(Stream &s) {
        if (s.fd < 0 || s.failed) return;
        const uint32_t wanted = (s.receiving ? reactor_epoll::kReceiveEvents : 0u) |
                                (s.unsent > 0 ? uint32_t{EPOLLOUT} : 0u);
        if (wanted == s.events) return;
        epoll_event event{};
        event.events = wanted;
        event.data.ptr = &s;
        if (epoll_ctl(epoll, EPOLL_CTL_MOD, s.fd, &event) != 0) {
            s.failed = true;
            failures.push_back(&s);
            return;
        }
        s.events = wanted;
    }

    void Signal() {
        const uint64_t one = 1;
        if (write(wake, &one, sizeof one) < 0) {
            // Only EAGAIN, with the counter at its maximum: a wake-up is pending anyway.
        }
    }
};

#endif  // QUORVEL_HOST_REACTOR_EPOLL_STATE_H
