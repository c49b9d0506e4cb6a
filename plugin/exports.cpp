// The exported functions: thin wrappers over the instance. No C++ exception may cross into the
// host, so each one that can allocate catches everything and reports "nothing done".
#include "exports.h"

#include "quorvel.h"

extern "C" {

int DataCom(const QByteArray *frame) {
    try {
        return g_quorvel.ReceiveFrame(frame);
    } catch (...) {
        // Out of memory while building the reply: the busy flag was not set yet, so the frame
        // goes unanswered and the plug-in stays ready for the next one.
        return 0;
    }
}

ComPacket *ComCommunication() { return g_quorvel.FetchReply(); }

ComInfo *SetComInfo(ComInfo *info) { return g_quorvel.SetComInfo(info); }

int FlashLocalRegister(quint8 *bitTable, quint16 *registerTable, int tableCount) {
    return g_quorvel.SetTables(bitTable, registerTable, tableCount);
}

void *RegistCallBackFuncIntf(void *callback1, void *callback2) {
    return g_quorvel.SetCallbacks(callback1, callback2);
}

int ReCreatReadVarList(QList<ReadVarRecord> *list) {
    if (list == 0 || list->isEmpty()) return 0;
    list->clear();
    return 1;
}

int PLCAddressChangeIntef() { return 0; }
int AddListReadVar() { return 0; }
int AddListWriteVar() { return 0; }
int AddListOnceReadVar() { return 0; }
int GetRegisterData() { return 0; }
int SetRegisterData() { return 0; }

}  // extern "C"
