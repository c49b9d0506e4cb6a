// The one place where 16-bit wire fields are read and written: Modbus is big-endian.
#ifndef QUORVEL_MODBUS_BYTE_ORDER_H
#define QUORVEL_MODBUS_BYTE_ORDER_H

#include <QtCore/QtEndian>

namespace modbus {

inline quint16 ReadBe16(const char *at) {
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(at));
}

inline void WriteBe16(char *at, quint16 value) {
    qToBigEndian<quint16>(value, reinterpret_cast<uchar *>(at));
}

inline quint8 ReadByte(const char *at) { return static_cast<quint8>(*at); }

}  // namespace modbus

#endif  // QUORVEL_MODBUS_BYTE_ORDER_H
