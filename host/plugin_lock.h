// The lock around the plug-in's calls. It is held for a few microseconds at most, less than a
// sleeping thread takes to be woken, so a loop that finds it taken retries for a while before it
// sleeps on the mutex: with many clients on many loops that serves more requests/s than sleeping
// at once (docs/performance.md has the figures). A mutex lets the thread that just released it
// take it straight back, which would let a loop working through a pipeline keep it for batch
// after batch; so a loop that was the last to hold it and finds others waiting lets one of them
// have it first, for a bounded time. Both waits are bounded by the clock, not by a count of pauses,
// whose length differs tenfold between processors. It has lock() and unlock(), as std::lock_guard
// takes them.
#ifndef QUORVEL_HOST_PLUGIN_LOCK_H
#define QUORVEL_HOST_PLUGIN_LOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

class PluginLock {
  public:
    void lock() {
        // A loop coming back for the lock it was the last to hold (a pipeline's next batch) lets
        // a waiter have it first, until one of them has taken it or none is left waiting. After
        // another loop's hold it goes straight on: with many loops of lockstep clients, that wait
        // came on most requests and only burnt a core the clients needed.
        if (holder_.load(std::memory_order_relaxed) == Self() &&
            waiting_.load(std::memory_order_relaxed) > 0) {
            const uint32_t seen = acquired_.load(std::memory_order_relaxed);
            SpinWhile(kHandOver, [&] {
                return acquired_.load(std::memory_order_relaxed) == seen &&
                       waiting_.load(std::memory_order_relaxed) > 0;
            });
        }
        if (mutex_.try_lock()) return Acquired();
        waiting_.fetch_add(1, std::memory_order_relaxed);
        bool taken = false;
        SpinWhile(kSpin, [&] { return !(taken = mutex_.try_lock()); });
        if (!taken) mutex_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        Acquired();
    }
    void unlock() { mutex_.unlock(); }

  private:
    using Clock = std::chrono::steady_clock;

    // Spins politely (letting the sibling hyperthread run) while `going` holds, for at most
    // `limit`; the clock is read once every few pauses.
    template <typename Condition>
    static void SpinWhile(Clock::duration limit, Condition going) {
        const Clock::time_point end = Clock::now() + limit;
        while (going()) {
            for (int i = 0; i < kPausesPerLook; ++i) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            if (Clock::now() >= end) return;
        }
    }
    // Only the holder writes them.
    void Acquired() {
        acquired_.store(acquired_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        holder_.store(Self(), std::memory_order_relaxed);
    }
    // One address per thread, to tell the last holder.
    static const void *Self() {
        static thread_local const char token = 0;
        return &token;
    }

    static const int kPausesPerLook = 8;
    // How long a loop that finds the lock taken retries before it sleeps: longer than a hold.
    static constexpr Clock::duration kSpin = std::chrono::microseconds(5);
    // How long a returning holder waits for a waiter to take the lock. A waiter that is spinning
    // takes it at once; one asleep on the mutex is woken by the release and spins in its turn,
    // so it gets the lock at the holder's next release. Waiting out its wake-up instead (often
    // tens of microseconds) would cost the holder's pipeline more than a client's round trip
    // per batch and keep a core busy that the waiter may need.
    static constexpr Clock::duration kHandOver = std::chrono::microseconds(10);
    std::mutex mutex_;
    std::atomic<int> waiting_{0};                // loops spinning or asleep on the lock
    std::atomic<uint32_t> acquired_{0};          // how often it was taken
    std::atomic<const void *> holder_{nullptr};  // the thread that took it last
};

#endif  // QUORVEL_HOST_PLUGIN_LOCK_H
