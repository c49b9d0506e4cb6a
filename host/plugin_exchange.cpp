#include "plugin_exchange.h"

#include <algorithm>
#include <mutex>

#include "common/plugin_loader/plugin_library.h"
#include "common/wire/mbap_framing.h"
#include "common/qt4_host_side/qt4_host_side.h"
#include "plugin_lock.h"
#include "trace_output.h"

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

size_t PluginExchange::ServeBatch(const Frame *frames, size_t count, std::string *replies,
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
