// Compile-time checks that the host records keep the host's layout. The host is a 32-bit
// program, so the exact sizes and offsets are checked where pointers are 4 bytes wide; ComInfo is
// byte-padded and checked on every word size.
#ifndef QUORVEL_LAYOUT_CHECKS_H
#define QUORVEL_LAYOUT_CHECKS_H

#include <cstddef>

#include "host_records.h"
#include "plugin/compile_check.h"

QUORVEL_COMPILE_CHECK(offsetof(ComInfo, stationNumber) == 20, ComInfo_station_number);
QUORVEL_COMPILE_CHECK(offsetof(ComInfo, hostField40) == 40, ComInfo_field_40);
QUORVEL_COMPILE_CHECK(offsetof(ComInfo, hostField52) == 52, ComInfo_field_52);
QUORVEL_COMPILE_CHECK(offsetof(ComInfo, hostField68) == 68, ComInfo_field_68);
QUORVEL_COMPILE_CHECK(sizeof(ComInfo) >= 72, ComInfo_is_at_least_72_bytes);

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 || defined(_M_IX86)
QUORVEL_COMPILE_CHECK(sizeof(qt4::ByteArray) == 4 && sizeof(qt4::String) == 4 &&
                          sizeof(qt4::List<VarRecord>) == 4,
                      single_pointer_Qt_containers);

QUORVEL_COMPILE_CHECK(sizeof(ComPacket) == 92, ComPacket_size);
QUORVEL_COMPILE_CHECK(offsetof(ComPacket, frame) == 0, ComPacket_frame);
QUORVEL_COMPILE_CHECK(offsetof(ComPacket, byteCount) == 4, ComPacket_byte_count);
QUORVEL_COMPILE_CHECK(offsetof(ComPacket, hostFields8) == 8, ComPacket_fields_8_40);
QUORVEL_COMPILE_CHECK(offsetof(ComPacket, hostString44) == 44, ComPacket_string_44);
QUORVEL_COMPILE_CHECK(offsetof(ComPacket, hostString48) == 48, ComPacket_string_48);
QUORVEL_COMPILE_CHECK(offsetof(ComPacket, hostFields52) == 52, ComPacket_fields_52_72);
QUORVEL_COMPILE_CHECK(offsetof(ComPacket, hostBytes76) == 76, ComPacket_bytes_76);
QUORVEL_COMPILE_CHECK(offsetof(ComPacket, hostFields80) == 80, ComPacket_fields_80_88);

QUORVEL_COMPILE_CHECK(sizeof(VarRecord) == 60, VarRecord_size);
QUORVEL_COMPILE_CHECK(offsetof(VarRecord, hostString24) == 24, VarRecord_string_24);
QUORVEL_COMPILE_CHECK(offsetof(VarRecord, hostString28) == 28, VarRecord_string_28);
QUORVEL_COMPILE_CHECK(offsetof(VarRecord, hostData32) == 32, VarRecord_data_32_55);
QUORVEL_COMPILE_CHECK(offsetof(VarRecord, hostBytes56) == 56, VarRecord_bytes_56);

QUORVEL_COMPILE_CHECK(sizeof(ReadVarRecord) == 32, ReadVarRecord_size);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostByte4) == 4, ReadVarRecord_byte_4);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostByte5) == 5, ReadVarRecord_byte_5);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostByte6) == 6, ReadVarRecord_byte_6);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostByte7) == 7, ReadVarRecord_byte_7);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostString8) == 8, ReadVarRecord_string_8);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostString12) == 12, ReadVarRecord_string_12);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostString16) == 16, ReadVarRecord_string_16);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostField20) == 20, ReadVarRecord_field_20);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostField24) == 24, ReadVarRecord_field_24);
QUORVEL_COMPILE_CHECK(offsetof(ReadVarRecord, hostField28) == 28, ReadVarRecord_field_28);
#endif

#endif  // QUORVEL_LAYOUT_CHECKS_H
