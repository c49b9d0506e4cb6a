// The records that the host and the plug-in exchange. Their layout is the host's: field order,
// offsets, sizes and container types must match the host's declarations byte for byte, because
// the plug-in creates and releases them with its own code (plugin/qt4_abi.h). Fields that the
// plug-in never interprets are named hostField* and are only declared to keep the layout.
#ifndef QUORVEL_HOST_RECORDS_H
#define QUORVEL_HOST_RECORDS_H

#include <stdlib.h>
#include <string.h>

#include <new>

#include "modbus/code_placement.h"
#include "modbus/types.h"
#include "plugin/qt4_abi.h"

// The host's communication-settings record. The plug-in keeps a pointer to it and touches only
// four 32-bit fields, so it is declared with byte padding: the four fields sit at offsets 20, 40,
// 52 and 68 on every word size. The host's record may be longer; the plug-in never copies it.
struct ComInfo {
    quint8 hostBytes0[20];
    qint32 stationNumber;  // 20: the Modbus unit identifier this server answers to
    quint8 hostBytes1[16];
    qint32 hostField40;  // 40: SetComInfo writes 0
    quint8 hostBytes2[8];
    qint32 hostField52;  // 52: SetComInfo writes 7
    quint8 hostBytes3[12];
    qint32 hostField68;  // 68: SetComInfo writes 1
};

// One reply frame for the host to send. Only frame and byteCount carry meaning; every other field
// is the host's and is left zero or empty in the records the plug-in produces.
struct ComPacket {
    ComPacket() : byteCount(0), hostFields8(), hostFields52(), hostFields80() {}
    // Made with malloc, not the C++ runtime's operator new: the one linked into the DLL reports
    // a failed malloc by throwing inside itself, its nothrow form too, and a throw needs memory
    // of its own, so without memory it can end the host. Deleted with free, also where a list
    // lets go of it (qt4_abi.h); the nothrow delete is the pair C++ asks for, should a
    // constructor throw. No throwing form: new (std::nothrow) is the only way to make one.
    static void *operator new(size_t size, const std::nothrow_t &) throw() { return malloc(size); }
    static void operator delete(void *record) throw() { free(record); }
    static void operator delete(void *record, const std::nothrow_t &) throw() { free(record); }
    // Empties what a host may have written into the record since its last use.
    void ClearHostFields();
    // ClearHostFields' rare part, out of line: the containers the host filled.
    QUORVEL_COLD void ReleaseHostContainers() {
        hostString44.Clear();
        hostString48.Clear();
        hostBytes76.Clear();
    }

    qt4::ByteArray frame;        // 0: the reply frame exactly as it goes on the wire
    qint32 byteCount;            // 4: frame's size; 0 when there is nothing to send
    qint32 hostFields8[9];       // 8 .. 40
    qt4::String hostString44;    // 44
    qt4::String hostString48;    // 48
    qint32 hostFields52[6];      // 52 .. 72
    qt4::ByteArray hostBytes76;  // 76
    qint32 hostFields80[3];      // 80 .. 88
};

// The host's variable record. The plug-in only uses it as a list element type and for one member
// of its instance, which it constructs (plain data zero, containers empty) and destroys.
struct VarRecord {
    VarRecord() : hostData0(), hostData32() {}

    qint32 hostData0[6];         // 0 .. 23
    qt4::String hostString24;    // 24
    qt4::String hostString28;    // 28
    qint32 hostData32[6];        // 32 .. 55
    qt4::ByteArray hostBytes56;  // 56
};

// The host's read-variable record: the element type of the host's list that ReCreatReadVarList
// empties. The plug-in only releases whole records.
struct ReadVarRecord {
    ReadVarRecord()
        : hostByte4(0),
          hostByte5(0),
          hostByte6(0),
          hostByte7(0),
          hostField20(0),
          hostField24(0),
          hostField28(0) {}

    qt4::String hostString0;   // 0
    quint8 hostByte4;          // 4
    quint8 hostByte5;          // 5
    quint8 hostByte6;          // 6
    quint8 hostByte7;          // 7
    qt4::String hostString8;   // 8
    qt4::String hostString12;  // 12
    qt4::String hostString16;  // 16
    qint32 hostField20;        // 20
    qint32 hostField24;        // 24
    qint32 hostField28;        // 28
};

inline void ComPacket::ClearHostFields() {
    memset(hostFields8, 0, sizeof hostFields8);
    memset(hostFields52, 0, sizeof hostFields52);
    memset(hostFields80, 0, sizeof hostFields80);
    // The usual case, all three empty already: tested together (`&`, not `&&`, which leaves the
    // compiler free to use fewer branches than three), with no call.
    const int allEmpty = static_cast<int>(hostString44.IsSharedEmpty()) &
                         static_cast<int>(hostString48.IsSharedEmpty()) &
                         static_cast<int>(hostBytes76.IsSharedEmpty());
    if (!allEmpty) ReleaseHostContainers();
}

#endif  // QUORVEL_HOST_RECORDS_H
