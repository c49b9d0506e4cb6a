// The reactor over epoll: operations are done when the socket is ready, each as its completion
// is handed out. A stream is watched for input while it has a receive outstanding and for output
// while a send is pending; the events asked for change only when those do, so a stream that
// keeps receiving costs no epoll_ctl.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "reactor_epoll_state.h"

using reactor_epoll::kMaxEvents;
using reactor_epoll::kReceiveEvents;
using reactor_epoll::Source;

Reactor::Reactor(Clock::duration busyPoll)
    : busyPoll_(busyPoll), now_(Clock::now()), state_(new State) {}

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

bool Reactor::Wait(int timeoutMs, std::string *error) {
    State &st = *state_;
    // The earliest armed timer bounds the wait, and the spin of a busy poll.
    const Clock::time_point next = st.timers.Next();
    const auto waitMs = [&](Clock::time_point at) {
        return reactor_parts::WaitMs(st.failures.empty() ? timeoutMs : 0, next, at);
    };
    int ready = 0;
    // With a busy poll the reactor keeps looking without sleeping for a while after the last
    // event, so a client's next request does not wait for this thread to be woken; it costs a
    // core while it spins. What comes meanwhile is handed out at once.
    const Clock::time_point spinEnd = std::min(st.spinUntil, next);
    bool spun = false;
    while (waitMs(Clock::now()) > 0 && Clock::now() < spinEnd) {
        spun = true;
        ready = epoll_wait(st.epoll, st.events, kMaxEvents, 0);
        if (ready != 0) break;
    }
    if (!spun || ready == 0)
        ready = epoll_wait(st.epoll, st.events, kMaxEvents, waitMs(Clock::now()));
    now_ = Clock::now();
    st.ready = std::max(ready, 0);
    st.at = 0;
    st.step = State::kEvents;
    if (ready > 0 && busyPoll_.count() > 0) st.spinUntil = now_ + busyPoll_;
    if (ready < 0 && errno != EINTR) {
        *error = std::string("epoll_wait: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool Reactor::Next(Completion *c) {
    State &st = *state_;
    // What the caller asked after the last completion of a stream's is what epoll now watches.
    if (st.last != nullptr && st.last->fd >= 0) st.Sync(*st.last);
    st.last = nullptr;
    *c = Completion{};
    while (st.step == State::kEvents && st.at < st.ready) {
        const epoll_event &event = st.events[st.at];
        auto *source = static_cast<Source *>(event.data.ptr);
        if (source->kind == Source::kWake) {
            st.woken = true;
            ++st.at;
            continue;
        }
        if (source->kind == Source::kWatch) {
            ++st.at;
            c->kind = Completion::kReady;
            c->tag = static_cast<Watch *>(source)->tag;
            return true;
        }
        Stream &s = *static_cast<Stream *>(source);
        // An event gives up to two completions, the send's first: st.phase says which is next.
        if (s.fd < 0 || s.failed || st.phase > 1) {
            ++st.at;
            st.phase = 0;
            continue;
        }
        if (st.phase == 0 && (event.events & (EPOLLERR | EPOLLHUP))) {
            st.phase = 2;
            return st.Failed(s, Failure::kBroken, c);
        }
        if (st.phase == 0) {
            st.phase = 1;
            if ((event.events & EPOLLOUT) && s.unsent > 0) {
                size_t taken = 0;
                if (!TrySend(&s, s.sending, s.unsent, &taken)) {
                    st.phase = 2;
                    return st.Failed(s, Failure::kBroken, c);
                }
                s.sending += taken;
                s.unsent -= taken;
                if (s.unsent == 0) s.sending = nullptr;
                if (taken > 0) {
                    c->kind = Completion::kSent;
                    c->tag = s.tag;
                    c->size = taken;
                    c->done = s.unsent == 0;
                    st.last = &s;
                    return true;
                }
            }
        }
        st.phase = 2;
        if ((event.events & kReceiveEvents) && s.receiving) {
            const ssize_t n = recv(s.fd, s.buffer, s.capacity, 0);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) return st.Failed(s, Failure::kBroken, c);
                continue;
            }
            // One receive per completion: the caller asks again for the next, most often
            // before its next call, and the events asked of epoll then stay as they are.
            s.receiving = false;
            c->kind = Completion::kReceived;
            c->tag = s.tag;
            c->size = static_cast<size_t>(n);
            st.last = &s;
            return true;
        }
    }
    if (st.step == State::kEvents) {
        st.step = State::kTasks;
        if (st.woken) {
            uint64_t count;
            if (read(st.wake, &count, sizeof count) < 0) {
                // EAGAIN: nothing was signalled, the queue is looked at all the same.
            }
            st.posted.TakeAll();
        }
        st.woken = false;
    }
    if (st.step == State::kTasks) {
        if (st.posted.Next(c)) return true;
        st.step = State::kFailures;
    }
    // Refusals of epoll_ctl, including those that the completions above led to.
    while (st.step == State::kFailures && !st.failures.empty()) {
        Stream *s = st.failures.back();
        st.failures.pop_back();
        if (s->fd < 0) continue;
        c->kind = Completion::kFailed;
        c->tag = s->tag;
        c->failure = Failure::kUnwatched;
        return true;
    }
    st.step = State::kTimers;
    if (st.timers.NextDue(now_, c)) return true;
    // The wake-up is over. A failure that a timer's completion led to waits for the next, unless
    // its stream closed.
    st.failures.erase(std::remove_if(st.failures.begin(), st.failures.end(),
                                     [](const Stream *s) { return s->fd < 0; }),
                      st.failures.end());
    for (Stream *s : st.closed) delete s;
    st.closed.clear();
    return false;
}
