#include "plugin_exchange.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "common/plugin_loader/plugin_library.h"
#include "common/wire/mbap_framing.h"
#include "common/qt4_host_side/qt4_host_side.h"
#include "plugin_lock.h"
#include "trace_output.h"

namespace {

const uintptr_t kCacheLine = 64;

// The plug-in writes each reply into the record and the buffer it wrote the last one into, and the
// core of the loop that held the lock last holds their lines: fetched one after the other as the
// plug-in reaches them, they made about a third of a hold. Asked for all at once as the hold
// begins, they arrive together. Addresses only, kept as numbers: a prefetch of memory the plug-in
// has since let go of does nothing.
struct LastReply {
    uintptr_t record = 0;
    uintptr_t bytes = 0;  // where the reply's bytes began, and how many
    uintptr_t size = 0;

    void Prefetch() const {
        if (record == 0) return;
        for (uintptr_t at = record; at < record + sizeof(ComPacket); at += kCacheLine)
            __builtin_prefetch(reinterpret_cast<const void *>(at), 1);
        // From the line before the bytes: the array's header, which the plug-in sets, lies there.
        for (uintptr_t at = bytes - 1; at < bytes + size; at += kCacheLine)
            __builtin_prefetch(reinterpret_cast<const void *>(at), 1);
    }
};

}  // namespace

struct PluginExchange::State {
    PluginLibrary library;
    ComInfo info{};  // the settings record; the plug-in keeps its address
    PluginLock lock;
    LastReply last;  // only under the lock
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

size_t PluginExchange::ServeBatch(const Frame *frames, size_t count, std::string *replies,
                                  size_t replyLimit, Outcome *outcomes, const TraceSink &trace) {
    PluginLibrary &plugin = state_->library;
    const size_t batch = std::min(count, kFramesPerHold);
    std::lock_guard<PluginLock> hold(state_->lock);
    state_->last.Prefetch();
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
        state_->last = LastReply{reinterpret_cast<uintptr_t>(packet),
                                 reinterpret_cast<uintptr_t>(reply), length};
        replies->append(reply, length);
        outcome.replySize = length;
        outcome.answered = true;
        outcome.exception = mbap::ExceptionCode(request.data, request.size, reply, length);
        if (trace.output != nullptr) trace.output->Record(*trace.peer, '<', reply, length);
    }
    return done;
}
