#include "plugin_exchange.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "plugin/qt4_host_side.h"
#include "plugin_library.h"

namespace {

// The lock around the plug-in's calls. It is held for a few microseconds at most, less than a
// sleeping thread takes to be woken, so a loop that finds it taken retries for a while before it
// sleeps on the mutex (measured at 16 and 64 clients on 15 loops: 10 to 15% more requests/s than
// sleeping at once). A mutex lets the thread that just released it take it straight back, which
// would let a loop working through a pipeline keep it for batch after batch; so a loop that
// finds others waiting lets one of them have it first, for a bounded time.
class PluginLock {
  public:
    void lock() {
        // Until one of the waiters has taken it, or none is left waiting.
        if (waiting_.load(std::memory_order_relaxed) > 0) {
            const uint32_t seen = acquired_.load(std::memory_order_relaxed);
            for (int i = 0;
                 i < kHandOverSpins && acquired_.load(std::memory_order_relaxed) == seen &&
                 waiting_.load(std::memory_order_relaxed) > 0;
                 ++i)
                Pause();
        }
        if (mutex_.try_lock()) return Acquired();
        waiting_.fetch_add(1, std::memory_order_relaxed);
        bool taken = false;
        for (int i = 0; i < kSpins && !taken; ++i) {
            Pause();
            taken = mutex_.try_lock();
        }
        if (!taken) mutex_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        Acquired();
    }
    void unlock() { mutex_.unlock(); }

  private:
    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();  // spin politely: let the sibling hyperthread run
#endif
    }
    // Only the holder writes it.
    void Acquired() {
        acquired_.store(acquired_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    static const int kSpins = 200;
    // How long a returning holder waits for a waiter to take the lock: tens of microseconds at
    // most, about what a waiter asleep on the mutex takes to be woken.
    static const int kHandOverSpins = 2000;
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
                                size_t replyLimit, Observer &observer) {
    PluginLibrary &plugin = state_->library;
    const size_t batch = std::min(count, kFramesPerHold);
    std::lock_guard<PluginLock> hold(state_->lock);
    size_t done = 0;
    for (; done < batch && replies->size() < replyLimit; ++done) {
        const Frame &request = frames[done];
        // The plug-in reads the frame in place and keeps nothing of it, so no copy is made.
        const qt4::BorrowedBytes frame(request.data, static_cast<int>(request.size));
        const char *reply = nullptr;
        size_t length = 0;
        if (plugin.DataCom(frame.Array()) == 1) {
            // Valid until the next frame the plug-in accepts, which may come from another loop
            // once the lock is released: the bytes are copied out before that.
            const ComPacket *packet = plugin.ComCommunication();
            if (packet != nullptr) {
                length = static_cast<size_t>(
                    std::max(0, std::min(packet->byteCount, packet->frame.Size())));
                reply = packet->frame.Bytes();
                replies->append(reply, length);
            }
        }
        observer.OnExchange(request, reply, length);
    }
    return done;
}
