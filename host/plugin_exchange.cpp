#include "plugin_exchange.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "common/plugin_loader/plugin_library.h"
#include "common/wire/mbap_framing.h"
#include "plugin/qt4_host_side.h"
#include "trace_output.h"

namespace {

// The lock around the plug-in's calls. It is held for a few microseconds at most, less than a
// sleeping thread takes to be woken, so a loop that finds it taken retries for a while before it
// sleeps on the mutex: with many clients on many loops that serves more requests/s than sleeping
// at once (docs/performance.md has the figures). A mutex lets the thread that just released it
// take it straight back, which would let a loop working through a pipeline keep it for batch
// after batch; so a loop that finds others waiting lets one of them have it first, for a bounded
// time. Both waits are bounded by the clock, not by a count of pauses, whose length differs
// tenfold between processors.
class PluginLock {
  public:
    void lock() {
        // Until one of the waiters has taken it, or none is left waiting.
        if (waiting_.load(std::memory_order_relaxed) > 0) {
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
    // Only the holder writes it.
    void Acquired() {
        acquired_.store(acquired_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
    std::atomic<int> waiting_{0};        // loops spinning or asleep on the lock
    std::atomic<uint32_t> acquired_{0};  // how often it was taken
};

}  // namespace

struct PluginExchange::State {
    PluginLibrary library;
    ComInfo info{};  // the settings record; the plug-in keeps its address
    PluginLock lock;
};

PluginExchange::PluginExchange() : state_(std::make_unique<State>()) {}

PluginExchange::~PluginExchange() { Close(); }

bool PluginExchange::Open(const std::string &path, int station, uint8_t *bits, uint16_t *registers,
                          int entries, std::string *error) {
    PluginLibrary &plugin = state_->library;
    if (!plugin.Open(path, error)) return false;
    state_->info = ComInfo{};
    state_->info.stationNumber = station;
    plugin.SetComInfo(&state_->info);
    plugin.FlashLocalRegister(bits, registers, entries);
    plugin.RegistCallBackFuncIntf(nullptr, nullptr);
    return true;
}

void PluginExchange::Close() { state_->library.Close(); }

size_t PluginExchange::Exchange(const Frame *frames, size_t count, std::string *replies,
                                size_t replyLimit, Outcome *outcomes, const TraceSink &trace) {
    PluginLibrary &plugin = state_->library;
    const size_t batch = std::min(count, kFramesPerHold);
    std::lock_guard<PluginLock> hold(state_->lock);
    size_t done = 0;
    for (; done < batch && replies->size() < replyLimit; ++done) {
        const Frame &request = frames[done];
        Outcome &outcome = outcomes[done];
        outcome = Outcome{replies->size(), 0, false, -1};
        if (trace.output != nullptr)
            trace.output->Record(*trace.peer, '>', request.data, request.size);
        // The plug-in reads the frame in place and keeps nothing of it, so no copy is made.
        const qt4::BorrowedBytes frame(request.data, static_cast<int>(request.size));
        if (plugin.DataCom(frame.Array()) != 1) continue;
        // Valid until the next frame the plug-in accepts, which may come from another loop once
        // the lock is released: the bytes are copied out before that.
        const ComPacket *packet = plugin.ComCommunication();
        if (packet == nullptr) continue;
        const size_t length =
            static_cast<size_t>(std::max(0, std::min(packet->byteCount, packet->frame.Size())));
        const char *reply = packet->frame.Bytes();
        replies->append(reply, length);
        outcome.replySize = length;
        outcome.answered = true;
        outcome.exception = mbap::ExceptionCode(request.data, request.size, reply, length);
        if (trace.output != nullptr) trace.output->Record(*trace.peer, '<', reply, length);
    }
    return done;
}
