// Packing and unpacking of bit-table entries (one byte per address, lowest bit significant)
// into the wire's bit strings (lowest address in bit 0 of the first byte).
#ifndef QUORVEL_MODBUS_BIT_PACKING_H
#define QUORVEL_MODBUS_BIT_PACKING_H

#include "protocol.h"
#include "types.h"

namespace modbus {

// The bytes that `count` packed bits fill: ceil(count / 8).
inline quint32 PackedBytes(quint32 count) { return (count + kBitsPerByte - 1) / kBitsPerByte; }

// Writes ceil(count / 8) bytes to out from entries[0 .. count-1]; the padding bits of the last
// byte are 0 and entries past count are never read.
void PackBits(const quint8 *entries, quint32 count, char *out);

// The same, one byte of eight entries at a time without vector instructions. PackBits uses it
// where SSE2 is not available; both are tested for the same output.
void PackBitsPortable(const quint8 *entries, quint32 count, char *out);

// Stores bit i of the packed string as exactly 0x00 or 0x01 in entries[i], i < count.
void UnpackBits(const char *packed, quint32 count, quint8 *entries);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_BIT_PACKING_H
