#include "quorvel.h"

#include "host_records/layout_checks.h"
#include "modbus/intake.h"

Quorvel g_quorvel;

// The pointers are set to null although static storage already holds zero: the constructor is
// exported, and an instance it builds anywhere else must not start with stray table pointers.
Quorvel::Quorvel()
    : bitTable_(0),
      registerTable_(0),
      tableCount_(0),
      settings_(0),
      callback1_(0),
      callback2_(0),
      busy_(0) {
    replyQueue_.clear();
}

int Quorvel::ReceiveFrame(const QByteArray *frame) {
    if (busy_ != 0) return 0;
    // No frame, or no settings record to take a station number from: nothing to judge.
    if (frame == 0 || settings_ == 0) return 0;
    modbus::RequestContext ctx = {bitTable_, registerTable_, settings_->stationNumber,
                                  &replyQueue_};
    if (modbus::ReceiveFrame(ctx, *frame) == modbus::Ignore) return 0;
    busy_ = 1;
    return 1;
}

ComPacket *Quorvel::FetchReply() {
    busy_ = 0;
    return replyQueue_.isEmpty() ? 0 : &replyQueue_.first();
}

ComInfo *Quorvel::SetComInfo(ComInfo *info) {
    settings_ = info;
    if (info != 0) {
        info->hostField52 = 7;
        info->hostField40 = 0;
        info->hostField68 = 1;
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
