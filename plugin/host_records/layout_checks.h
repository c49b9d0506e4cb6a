// Compile-time checks that the host records keep the host's layout. The host is a 32-bit
// program, so the exact sizes and offsets are checked where pointers are 4 bytes wide; ComInfo is
// byte-padded and checked on every word size.
#ifndef QUORVEL_LAYOUT_CHECKS_H
#define QUORVEL_LAYOUT_CHECKS_H

#include <cstddef>

#include "host_records.h"

static_assert(offsetof(ComInfo, stationNumber) == 20, "ComInfo station number");
static_assert(offsetof(ComInfo, hostField40) == 40, "ComInfo field 40");
static_assert(offsetof(ComInfo, hostField52) == 52, "ComInfo field 52");
static_assert(offsetof(ComInfo, hostField68) == 68, "ComInfo field 68");
static_assert(sizeof(ComInfo) >= 72, "ComInfo is at least 72 bytes");

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 || defined(_M_IX86)
static_assert(sizeof(QByteArray) == 4 && sizeof(QString) == 4, "single-pointer Qt containers");

static_assert(sizeof(ComPacket) == 92, "ComPacket size");
static_assert(offsetof(ComPacket, frame) == 0, "ComPacket frame");
static_assert(offsetof(ComPacket, byteCount) == 4, "ComPacket byte count");
static_assert(offsetof(ComPacket, hostFields8) == 8, "ComPacket fields 8..40");
static_assert(offsetof(ComPacket, hostString44) == 44, "ComPacket string 44");
static_assert(offsetof(ComPacket, hostString48) == 48, "ComPacket string 48");
static_assert(offsetof(ComPacket, hostFields52) == 52, "ComPacket fields 52..72");
static_assert(offsetof(ComPacket, hostBytes76) == 76, "ComPacket bytes 76");
static_assert(offsetof(ComPacket, hostFields80) == 80, "ComPacket fields 80..88");

static_assert(sizeof(VarRecord) == 60, "VarRecord size");
static_assert(offsetof(VarRecord, hostString24) == 24, "VarRecord string 24");
static_assert(offsetof(VarRecord, hostString28) == 28, "VarRecord string 28");
static_assert(offsetof(VarRecord, hostData32) == 32, "VarRecord data 32..55");
static_assert(offsetof(VarRecord, hostBytes56) == 56, "VarRecord bytes 56");

static_assert(sizeof(ReadVarRecord) == 32, "ReadVarRecord size");
static_assert(offsetof(ReadVarRecord, hostByte4) == 4, "ReadVarRecord byte 4");
static_assert(offsetof(ReadVarRecord, hostByte5) == 5, "ReadVarRecord byte 5");
static_assert(offsetof(ReadVarRecord, hostByte6) == 6, "ReadVarRecord byte 6");
static_assert(offsetof(ReadVarRecord, hostByte7) == 7, "ReadVarRecord byte 7");
static_assert(offsetof(ReadVarRecord, hostString8) == 8, "ReadVarRecord string 8");
static_assert(offsetof(ReadVarRecord, hostString12) == 12, "ReadVarRecord string 12");
static_assert(offsetof(ReadVarRecord, hostString16) == 16, "ReadVarRecord string 16");
static_assert(offsetof(ReadVarRecord, hostField20) == 20, "ReadVarRecord field 20");
static_assert(offsetof(ReadVarRecord, hostField24) == 24, "ReadVarRecord field 24");
static_assert(offsetof(ReadVarRecord, hostField28) == 28, "ReadVarRecord field 28");
#endif

#endif  // QUORVEL_LAYOUT_CHECKS_H
