// The one place where 16-bit wire fields are read and written: Modbus is big-endian.
#ifndef QUORVEL_MODBUS_BYTE_ORDER_H
#define QUORVEL_MODBUS_BYTE_ORDER_H

#include <string.h>

#include "types.h"

namespace modbus {

// One 16-bit load or store and a byte swap (compilers turn the shifts into one rotate), not
// two byte accesses: the register loops run these a hundred times a request.
inline quint16 SwapBytes(quint16 value) { return static_cast<quint16>(value >> 8 | value << 8); }

inline quint16 ReadBe16(const char *at) {
#if QUORVEL_LITTLE_ENDIAN
    quint16 value;
    memcpy(&value, at, sizeof value);
    return SwapBytes(value);
#else
    return static_cast<quint16>(static_cast<quint8>(at[0]) << 8 | static_cast<quint8>(at[1]));
#endif
}

inline void WriteBe16(char *at, quint16 value) {
#if QUORVEL_LITTLE_ENDIAN
    value = SwapBytes(value);
    memcpy(at, &value, sizeof value);
#else
    at[0] = static_cast<char>(value >> 8);
    at[1] = static_cast<char>(value);
#endif
}

inline quint8 ReadByte(const char *at) { return static_cast<quint8>(*at); }

}  // namespace modbus

#endif  // QUORVEL_MODBUS_BYTE_ORDER_H
