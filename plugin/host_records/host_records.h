// The records that the host and the plug-in exchange. Their layout is the host's: field order,
// offsets, sizes and container types must match the host's declarations byte for byte, because
// the plug-in copies, creates and releases them with its own code. Fields that the plug-in never
// interprets are named hostField* and are only declared to keep the layout.
#ifndef QUORVEL_HOST_RECORDS_H
#define QUORVEL_HOST_RECORDS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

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

    QByteArray frame;        // 0: the reply frame exactly as it goes on the wire
    qint32 byteCount;        // 4: frame.size()
    qint32 hostFields8[9];   // 8 .. 40
    QString hostString44;    // 44
    QString hostString48;    // 48
    qint32 hostFields52[6];  // 52 .. 72
    QByteArray hostBytes76;  // 76
    qint32 hostFields80[3];  // 80 .. 88
};

// The host's variable record. The plug-in only uses it as a list element type and for one member
// of its instance, which it constructs and destroys; the plain data is never given a value.
struct VarRecord {
    qint32 hostData0[6];     // 0 .. 23
    QString hostString24;    // 24
    QString hostString28;    // 28
    qint32 hostData32[6];    // 32 .. 55
    QByteArray hostBytes56;  // 56
};

// The host's read-variable record: the element type of the host's list that ReCreatReadVarList
// empties. The plug-in only releases whole records.
struct ReadVarRecord {
    QString hostString0;   // 0
    quint8 hostByte4;      // 4
    quint8 hostByte5;      // 5
    quint8 hostByte6;      // 6
    quint8 hostByte7;      // 7
    QString hostString8;   // 8
    QString hostString12;  // 12
    QString hostString16;  // 16
    qint32 hostField20;    // 20
    qint32 hostField24;    // 24
    qint32 hostField28;    // 28
};

#endif  // QUORVEL_HOST_RECORDS_H
