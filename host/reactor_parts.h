// What every reactor backend keeps the same way, with no system call in it: the timers and the
// queue of tasks posted from other threads. A backend holds one of each and adds only its wait,
// its wake-up and its streams.
#ifndef QUORVEL_HOST_REACTOR_PARTS_H
#define QUORVEL_HOST_REACTOR_PARTS_H

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "reactor.h"

struct Reactor::Timer {
    void *tag = nullptr;
    bool armed = false;
    Clock::time_point when;
};

namespace reactor_parts {

// The longest sleep: a wait is cut short now and then, which costs nothing and bounds the harm
// of a clock that jumps.
const long long kMaxWaitMs = 60 * 1000;

// How long a wait may sleep from `at`: timeoutMs (-1: no limit of its own), or less when the
// next timer comes first, rounded up so that the timer is due on waking.
inline int WaitMs(int timeoutMs, Reactor::Clock::time_point next, Reactor::Clock::time_point at) {
    long long wait = timeoutMs;
    if (next != Reactor::Clock::time_point::max()) {
        const long long ms =
            next <= at
                ? 0
                : std::chrono::duration_cast<std::chrono::milliseconds>(next - at).count() + 1;
        if (wait < 0 || ms < wait) wait = ms;
    }
    return static_cast<int>(wait < 0 ? kMaxWaitMs : std::min(wait, kMaxWaitMs));
}

class Timers {
  public:
    Reactor::Timer *Add(void *tag) {
        timers_.emplace_back();
        timers_.back().tag = tag;
        return &timers_.back();
    }
    // The earliest armed, or max() when none is.
    Reactor::Clock::time_point Next() const {
        Reactor::Clock::time_point next = Reactor::Clock::time_point::max();
        for (const Reactor::Timer &t : timers_)
            if (t.armed) next = std::min(next, t.when);
        return next;
    }
    // One due by now, disarmed, as a kTimer; false when none is.
    bool NextDue(Reactor::Clock::time_point now, Reactor::Completion *c) {
        for (Reactor::Timer &t : timers_) {
            if (!t.armed || t.when > now) continue;
            t.armed = false;
            c->kind = Reactor::Completion::kTimer;
            c->tag = t.tag;
            return true;
        }
        return false;
    }

  private:
    std::list<Reactor::Timer> timers_;  // few: a loop has three or four
};

class Posted {
  public:
    // From any thread; true when the queue was empty, so the reactor needs waking.
    bool Push(std::function<void()> task) {
        std::lock_guard<std::mutex> hold(lock_);
        tasks_.push_back(std::move(task));
        return tasks_.size() == 1;
    }
    // On the reactor's thread: takes every task posted so far, to be handed out in order.
    void TakeAll() {
        std::lock_guard<std::mutex> hold(lock_);
        running_.swap(tasks_);
        tasks_.clear();
        next_ = 0;
    }
    // The next task taken, as a kTask, or false when they are all handed out.
    bool Next(Reactor::Completion *c) {
        if (next_ >= running_.size()) {
            running_.clear();
            next_ = 0;
            return false;
        }
        c->kind = Reactor::Completion::kTask;
        c->task = std::move(running_[next_++]);
        return true;
    }

  private:
    std::mutex lock_;
    std::vector<std::function<void()>> tasks_;  // under lock_
    std::vector<std::function<void()>> running_;
    size_t next_ = 0;
};

}  // namespace reactor_parts

#endif  // QUORVEL_HOST_REACTOR_PARTS_H
