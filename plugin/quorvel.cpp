#include "quorvel.h"

#include <new>

#include "host_records/layout_checks.h"
#include "modbus/intake.h"
#include "runtime_release.h"

// Objects of one file are destroyed in the reverse order of their definitions: the runtime's
// buffers go back after the instance (and the records it releases) is gone.
RuntimeRelease g_runtimeRelease;
Quorvel g_quorvel;
ComPacket *Quorvel::queuedReply_ = 0;

// The pointers are set to null although static storage already holds zero: the constructor is
// exported, and an instance it builds anywhere else must not start with stray table pointers.
// It allocates nothing, so a host may give such an instance's memory back as it is.
Quorvel::Quorvel()
    : bitTable_(0),
      registerTable_(0),
      tableCount_(0),
      settings_(0),
      callback1_(0),
      callback2_(0),
      busy_(0) {}

ComPacket *Quorvel::PrepareReply() {
    if (replyQueue_.IsEmpty()) {
        // The record's own allocation (host_records.h): null without memory, never a throw.
        ComPacket *record = new (std::nothrow) ComPacket;
        if (record == 0) return 0;
        if (!replyQueue_.Append(record)) {
            delete record;
            return 0;
        }
    }
    ComPacket *reply = replyQueue_.At(0);
    queuedReply_ = reply;
    return reply->frame.OwnBuffer(modbus::kLargestReply) != 0 ? reply : 0;
}

int Quorvel::ReceiveFrame(const qt4::ByteArray *frame) {
    if (busy_ != 0) return 0;
    // No frame, or no settings record to take a station number from: nothing to judge.
    if (frame == 0 || settings_ == 0) return 0;
    const modbus::Frame request = {frame->Bytes(), frame->Size()};
    const modbus::HeaderVerdict::Value verdict =
        modbus::CheckFrameHeader(request, settings_->stationNumber);
    if (verdict == modbus::HeaderVerdict::Ignore) return 0;
    if (verdict == modbus::HeaderVerdict::Broadcast) {
        // Nothing to send, so nothing to allocate: never refused for want of memory.
        EmptyReply();
        busy_ = 1;
        return 1;
    }
    // Made at SetComInfo; again only when that failed or the host kept the last reply's bytes.
    // Without memory the frame goes unanswered and the plug-in stays ready for the next one.
    ComPacket *reply = ReadyReply();
    if (reply == 0) return 0;

    // Everything the core needs is read before the stores below, which the compiler cannot tell
    // apart from the instance's fields and would otherwise read them again after.
    modbus::RequestContext ctx = {bitTable_, registerTable_, settings_->stationNumber,
                                  reply->frame.Buffer(), 0};
    reply->ClearHostFields();
    // Before the core runs, which never reads it: nothing of the instance is then needed after
    // the call but the reply, which spares the call's register saves.
    busy_ = 1;
    modbus::AnswerFrame(ctx, request, verdict);
    const int replyLength = ctx.replyLength;
    reply->frame.SetSize(replyLength);
    reply->byteCount = replyLength;
    return 1;
}

void Quorvel::EmptyReply() {
    ComPacket *reply = queuedReply_;
    if (reply == 0) return;
    reply->ClearHostFields();
    // A buffer of the record's own is kept for the next reply; one the host kept a copy of is
    // the host's now, and the record points at the shared empty array.
    if (reply->frame.OwnsRoomFor(modbus::kLargestReply))
        reply->frame.SetSize(0);
    else
        reply->frame.Clear();
    reply->byteCount = 0;
}

ComInfo *Quorvel::SetComInfo(ComInfo *info) {
    settings_ = info;
    if (info != 0) {
        info->hostField52 = 7;
        info->hostField40 = 0;
        info->hostField68 = 1;
        // The host's first call: the reply record is made here, before any frame, so that no
        // request allocates. A failure is retried at the next accepted frame.
        PrepareReply();
    }
    return info;
}

int Quorvel::SetTables(quint8 *bitTable, quint16 *registerTable, int tableCount) {
    bitTable_ = bitTable;
    registerTable_ = registerTable;
    tableCount_ = tableCount;
    return tableCount;
}

void *Quorvel::SetCallbacks(void *callback1, void *callback2) {
    callback1_ = callback1;
    callback2_ = callback2;
    return callback2;
}
