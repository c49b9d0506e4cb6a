// The plug-in instance: all of the plug-in's state, one static object of the library.
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include "export_macros.h"
#include "host_records/host_records.h"
#include "modbus/code_placement.h"
#include "modbus/protocol.h"
#include "qt4_abi.h"

class Quorvel {
  public:
    // Exported: the host's driver interface includes the default constructor, in the convention
    // of the host's compiler (see export_macros.h).
    QUORVEL_EXPORT QUORVEL_CONSTRUCTOR_CONVENTION Quorvel();

    int ReceiveFrame(const qt4::ByteArray *frame);
    // Inline into the export: ComCommunication is called once a request and does nearly nothing.
    ComPacket *FetchReply() {
        busy_ = 0;
        ComPacket *reply = queuedReply_;
        return reply != 0 && reply->byteCount > 0 ? reply : 0;
    }
    ComInfo *SetComInfo(ComInfo *info);
    int SetTables(quint8 *bitTable, quint16 *registerTable, int tableCount);
    void *SetCallbacks(void *callback1, void *callback2);

  private:
    // The record in the reply queue, once it holds one: PrepareReply puts it there and the queue
    // keeps it until the instance is destroyed, so every request finds it here with one load, not
    // through the queue's four. Static, beside the instance, whose layout is the host's view and
    // has no member for it; only the one instance that the exports drive ever fills its queue.
    static ComPacket *queuedReply_;

    // The reply record with its buffer for the largest reply: made once (and again only when the
    // host kept or replaced the previous reply's bytes) by PrepareReply. Null when memory runs out.
    ComPacket *ReadyReply() {
        ComPacket *reply = queuedReply_;
        if (QUORVEL_LIKELY(reply != 0 && reply->frame.OwnsRoomFor(modbus::kLargestReply)))
            return reply;
        return PrepareReply();
    }
    ComPacket *PrepareReply();
    // The record, if there is one, left with nothing to send and nothing the host wrote.
    void EmptyReply();

    // Declaration order is part of the host's view of the class; keep it.
    quint8 *bitTable_;
    quint16 *registerTable_;
    qint32 tableCount_;
    ComInfo *settings_;
    qt4::List<VarRecord> readVars_;
    qt4::List<VarRecord> writeVars_;
    qt4::List<VarRecord> onceReadVars_;
    qt4::List<VarRecord> changedVars_;
    qt4::List<ComPacket> replyQueue_;  // holds at most one record: the reply to the last frame
    VarRecord scratchVar_;
    void *callback1_;
    void *callback2_;
    // Set from an accepted frame until ComCommunication; paces the host's calls.
    qint32 busy_;
};

// The one instance, constructed when the library is loaded and destroyed when it is unloaded.
extern Quorvel g_quorvel;

#endif  // QUORVEL_QUORVEL_H
