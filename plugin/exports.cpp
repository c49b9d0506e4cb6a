// The exported functions: thin wrappers over the instance. Nothing under them throws: the one
// allocation on the request path reports failure by its result.
#include "exports.h"

#include "quorvel.h"

extern "C" {

int DataCom(const qt4::ByteArray *frame) { return g_quorvel.ReceiveFrame(frame); }

ComPacket *ComCommunication() { return g_quorvel.FetchReply(); }

ComInfo *SetComInfo(ComInfo *info) { return g_quorvel.SetComInfo(info); }

int FlashLocalRegister(quint8 *bitTable, quint16 *registerTable, int tableCount) {
    return g_quorvel.SetTables(bitTable, registerTable, tableCount);
}

void *RegistCallBackFuncIntf(void *callback1, void *callback2) {
    return g_quorvel.SetCallbacks(callback1, callback2);
}

int ReCreatReadVarList(qt4::List<ReadVarRecord> *list) {
    if (list == 0 || list->IsEmpty()) return 0;
    list->Clear();
    return 1;
}

int PLCAddressChangeIntef() { return 0; }
int AddListReadVar() { return 0; }
int AddListWriteVar() { return 0; }
int AddListOnceReadVar() { return 0; }
int GetRegisterData() { return 0; }
int SetRegisterData() { return 0; }

}  // extern "C"
