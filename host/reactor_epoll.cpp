// The reactor over epoll: operations are done when the socket is ready. A stream is watched for
// input while it has a receive outstanding and for output while a send is pending; the events
// asked for change only when those do, so a stream that keeps receiving costs no epoll_ctl.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "reactor.h"
#include "reactor_parts.h"
#include "socket_helpers.h"

namespace {

const int kMaxEvents = 256;
const uint32_t kReceiveEvents = EPOLLIN | EPOLLRDHUP;

// What an epoll event points at.
struct Source {
    enum Kind { kStream, kWatch, kWake } kind;
};

}  // namespace

struct Reactor::Stream : Source {
    Stream() : Source{kStream} {}
    int fd = -1;
    void *tag = nullptr;
    char *buffer = nullptr;  // the outstanding receive's
    size_t capacity = 0;
    bool receiving = false;
    const char *sending = nullptr;  // the pending send's bytes not yet taken
    size_t unsent = 0;
    uint32_t events = 0;  // asked of epoll
    bool failed = false;  // a failure is due to be reported
};

struct Reactor::Watch : Source {
    Watch() : Source{kWatch} {}
    int fd = -1;
    void *tag = nullptr;
};

struct Reactor::State {
    int epoll = -1;
    int wake = -1;  // an eventfd: tasks are posted, or Wake was called
    Source wakeSource{Source::kWake};
    Clock::time_point spinUntil;
    reactor_parts::Timers timers;
    reactor_parts::Posted posted;
    std::list<Watch> watches;
    std::vector<Stream *> failures;  // streams whose failure is still to be reported
    std::vector<Stream *> closed;    // freed after the wake-up: its events may point at them

    // Asks epoll for what the stream now needs; a refusal is reported as a failure.
    void Sync(Stream &s) {
        if (s.fd < 0 || s.failed) return;
        const uint32_t wanted =
            (s.receiving ? kReceiveEvents : 0u) | (s.unsent > 0 ? uint32_t{EPOLLOUT} : 0u);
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

Reactor::Reactor(Handler &handler, Clock::duration busyPoll)
    : handler_(handler), busyPoll_(busyPoll), now_(Clock::now()), state_(new State) {}

Reactor::~Reactor() {
    for (Stream *s : state_->closed) delete s;
    for (int fd : {state_->epoll, state_->wake})
        if (fd >= 0) close(fd);
}

bool Reactor::Init(std::string *error) {
    State &st = *state_;
    st.epoll = epoll_create1(EPOLL_CLOEXEC);
    st.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &st.wakeSource;
    if (st.epoll < 0 || st.wake < 0 || epoll_ctl(st.epoll, EPOLL_CTL_ADD, st.wake, &event) != 0) {
        *error = std::string("cannot set up an event loop: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// One wake-up per batch: the reactor takes the whole queue after reading the counter.
void Reactor::Post(std::function<void()> task) {
    if (state_->posted.Push(std::move(task))) state_->Signal();
}

void Reactor::Wake() { state_->Signal(); }

Reactor::Stream *Reactor::Open(Socket socket, void *tag) {
    auto *s = new Stream;
    s->fd = static_cast<int>(socket);
    s->tag = tag;
    epoll_event event{};
    event.data.ptr = s;
    if (epoll_ctl(state_->epoll, EPOLL_CTL_ADD, s->fd, &event) != 0) {
        socket_helpers::CloseWithReset(socket);
        delete s;
        return nullptr;
    }
    return s;
}

void Reactor::Receive(Stream *stream, char *buffer, size_t capacity) {
    stream->buffer = buffer;
    stream->capacity = capacity;
    stream->receiving = true;
    state_->Sync(*stream);
}

void Reactor::StopReceiving(Stream *stream) {
    stream->receiving = false;
    state_->Sync(*stream);
}

bool Reactor::TrySend(Stream *stream, const char *data, size_t size, size_t *taken) {
    *taken = 0;
    while (*taken < size) {
        const ssize_t sent = send(stream->fd, data + *taken, size - *taken, MSG_NOSIGNAL);
        if (sent >= 0)
            *taken += static_cast<size_t>(sent);
        else if (errno == EAGAIN)
            break;
        else if (errno != EINTR)
            return false;
    }
    return true;
}

// The socket was full a moment ago (TrySend came first), so the send waits for it to be writable.
void Reactor::Send(Stream *stream, const char *data, size_t size) {
    stream->sending = data;
    stream->unsent = size;
    state_->Sync(*stream);
}

size_t Reactor::SendRoom(Stream *stream) const { return socket_helpers::SendRoom(stream->fd); }

bool Reactor::Undelivered(Stream *stream) const { return socket_helpers::Undelivered(stream->fd); }

void Reactor::Close(Stream *stream, Ending ending) {
    epoll_ctl(state_->epoll, EPOLL_CTL_DEL, stream->fd, nullptr);
    if (ending == Ending::kReset)
        socket_helpers::CloseWithReset(stream->fd);
    else
        close(stream->fd);
    stream->fd = -1;
    state_->closed.push_back(stream);
}

Reactor::Timer *Reactor::AddTimer(void *tag) { return state_->timers.Add(tag); }

Reactor::Watch *Reactor::AddWatch(Socket socket, void *tag) {
    state_->watches.emplace_back();
    Watch &w = state_->watches.back();
    w.fd = static_cast<int>(socket);
    w.tag = tag;
    if (!Resume(&w)) {
        state_->watches.pop_back();
        return nullptr;
    }
    return &w;
}

bool Reactor::Pause(Watch *watch) {
    return epoll_ctl(state_->epoll, EPOLL_CTL_DEL, watch->fd, nullptr) == 0;
}

bool Reactor::Resume(Watch *watch) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = watch;
    return epoll_ctl(state_->epoll, EPOLL_CTL_ADD, watch->fd, &event) == 0;
}

int Reactor::Poll(int timeoutMs, std::string *error) {
    State &st = *state_;
    // The earliest armed timer bounds the wait, and the spin of a busy poll.
    const Clock::time_point next = st.timers.Next();
    const auto waitMs = [&](Clock::time_point at) {
        return reactor_parts::WaitMs(st.failures.empty() ? timeoutMs : 0, next, at);
    };

    epoll_event events[kMaxEvents];
    int ready = 0;
    // With a busy poll the reactor keeps looking without sleeping for a while after the last
    // event, so a client's next request does not wait for this thread to be woken; it costs a
    // core while it spins. What comes meanwhile is handled at once.
    const Clock::time_point spinEnd = std::min(st.spinUntil, next);
    bool spun = false;
    while (waitMs(Clock::now()) > 0 && Clock::now() < spinEnd) {
        spun = true;
        ready = epoll_wait(st.epoll, events, kMaxEvents, 0);
        if (ready != 0) break;
    }
    if (!spun || ready == 0) ready = epoll_wait(st.epoll, events, kMaxEvents, waitMs(Clock::now()));
    if (ready < 0 && errno != EINTR) {
        *error = std::string("epoll_wait: ") + std::strerror(errno);
        return -1;
    }
    now_ = Clock::now();
    int reports = 0;
    bool woken = false;
    for (int i = 0; i < ready; ++i) {
        auto *source = static_cast<Source *>(events[i].data.ptr);
        if (source->kind == Source::kWake) {
            woken = true;
            continue;
        }
        ++reports;
        if (source->kind == Source::kWatch) {
            handler_.OnReady(static_cast<Watch *>(source)->tag);
            continue;
        }
        Stream &s = *static_cast<Stream *>(source);
        const uint32_t happened = events[i].events;
        // Closed earlier in this wake-up, or failed: nothing more is reported.
        if (s.fd < 0 || s.failed) continue;
        if (happened & (EPOLLERR | EPOLLHUP)) {
            handler_.OnFailed(s.tag, Failure::kBroken);
            continue;
        }
        if ((happened & EPOLLOUT) && s.unsent > 0) {
            size_t taken = 0;
            if (!TrySend(&s, s.sending, s.unsent, &taken)) {
                handler_.OnFailed(s.tag, Failure::kBroken);
                continue;
            }
            s.sending += taken;
            s.unsent -= taken;
            const bool done = s.unsent == 0;
            if (done) s.sending = nullptr;
            if (taken > 0) handler_.OnSent(s.tag, taken, done);
            if (s.fd < 0) continue;
            st.Sync(s);
        }
        if ((happened & kReceiveEvents) && s.receiving && !s.failed) {
            const ssize_t n = recv(s.fd, s.buffer, s.capacity, 0);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) handler_.OnFailed(s.tag, Failure::kBroken);
                continue;
            }
            // One receive per report: the handler asks again for the next, most often within
            // this report, in which case the events asked for stay as they are.
            s.receiving = false;
            handler_.OnReceived(s.tag, static_cast<size_t>(n));
            if (s.fd >= 0) st.Sync(s);
        }
    }
    if (woken) {
        uint64_t count;
        if (read(st.wake, &count, sizeof count) < 0) {
            // EAGAIN: nothing was signalled, the queue is looked at all the same.
        }
        reports += st.posted.RunAll();
    }
    // Refusals of epoll_ctl, including those that the reports above caused.
    for (size_t i = 0; i < st.failures.size(); ++i) {
        Stream &s = *st.failures[i];
        if (s.fd < 0) continue;
        ++reports;
        handler_.OnFailed(s.tag, Failure::kUnwatched);
    }
    st.failures.clear();
    reports += st.timers.Fire(handler_, now_);
    if (ready > 0 && busyPoll_.count() > 0) st.spinUntil = now_ + busyPoll_;
    // A failure made by a timer's report waits for the next wake-up, unless its stream closed.
    st.failures.erase(std::remove_if(st.failures.begin(), st.failures.end(),
                                     [](const Stream *s) { return s->fd < 0; }),
                      st.failures.end());
    for (Stream *s : st.closed) delete s;
    st.closed.clear();
    return reports;
}
