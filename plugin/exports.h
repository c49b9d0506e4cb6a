// The plug-in interface: every function the host may call, by its plain C name, cdecl.
// Besides these, the library exports only the default constructor of class Quorvel.
#ifndef QUORVEL_EXPORTS_H
#define QUORVEL_EXPORTS_H

#include "export_macros.h"
#include "host_records/host_records.h"

extern "C" {

// Hands over one received Modbus TCP frame (the host's array, read in place during the call).
// 1: accepted, call ComCommunication next. 0: refused (busy, ignored, no settings record, or no
// memory for the reply record).
QUORVEL_EXPORT int QUORVEL_CDECL DataCom(const qt4::ByteArray *frame);

// Clears the busy flag and returns the reply to send, or null when there is nothing to send.
// The record stays valid until the next accepted frame or the unload of the library.
QUORVEL_EXPORT ComPacket *QUORVEL_CDECL ComCommunication();

// Keeps the settings record (its station number is read for every frame) and writes the host's
// values 0, 7 and 1 at offsets 40, 52 and 68. Returns its argument.
QUORVEL_EXPORT ComInfo *QUORVEL_CDECL SetComInfo(ComInfo *info);

// Keeps the host's tables, used in place by every request. Host contract: each table that is not
// null holds 65536 entries, one per Modbus address 0 to 0xFFFF; requests for a null table are
// answered with exception 2. Returns tableCount, which is stored and not otherwise used.
QUORVEL_EXPORT int QUORVEL_CDECL FlashLocalRegister(quint8 *bitTable, quint16 *registerTable,
                                                    int tableCount);

// Keeps two host callbacks, never called. Returns the second.
QUORVEL_EXPORT void *QUORVEL_CDECL RegistCallBackFuncIntf(void *callback1, void *callback2);

// Empties the host's list, releasing its records: 1, or 0 when it was empty (or null).
QUORVEL_EXPORT int QUORVEL_CDECL ReCreatReadVarList(qt4::List<ReadVarRecord> *list);

// Part of the host's driver interface; this plug-in has nothing to do in them and returns 0.
QUORVEL_EXPORT int QUORVEL_CDECL PLCAddressChangeIntef();
QUORVEL_EXPORT int QUORVEL_CDECL AddListReadVar();
QUORVEL_EXPORT int QUORVEL_CDECL AddListWriteVar();
QUORVEL_EXPORT int QUORVEL_CDECL AddListOnceReadVar();
QUORVEL_EXPORT int QUORVEL_CDECL GetRegisterData();
QUORVEL_EXPORT int QUORVEL_CDECL SetRegisterData();

}  // extern "C"

#endif  // QUORVEL_EXPORTS_H
