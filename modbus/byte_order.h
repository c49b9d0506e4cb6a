// The one place where 16-bit wire fields are read and written: Modbus is big-endian.
#ifndef QUORVEL_MODBUS_BYTE_ORDER_H
#define QUORVEL_MODBUS_BYTE_ORDER_H

#include "types.h"

namespace modbus {

inline quint16 ReadBe16(const char *at) {
    return static_cast<quint16>(static_cast<quint8>(at[0]) << 8 | static_cast<quint8>(at[1]));
}

inline void WriteBe16(char *at, quint16 value) {
    at[0] = static_cast<char>(value >> 8);
    at[1] = static_cast<char>(value);
}

inline quint8 ReadByte(const char *at) { return static_cast<quint8>(*at); }

}  // namespace modbus

#endif  // QUORVEL_MODBUS_BYTE_ORDER_H
