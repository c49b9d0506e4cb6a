// The checks that every handler shares: table presence and extent, and the data of multiple
// writes. Each returns the exception code to send, or ExceptionCode::None.
#ifndef QUORVEL_MODBUS_REQUEST_CHECKS_H
#define QUORVEL_MODBUS_REQUEST_CHECKS_H

#include "byte_order.h"
#include "protocol.h"

namespace modbus {

// The host hands over tables of kTableEntries entries, so a range is served only when it lies
// wholly inside 0..0xFFFF. Computed in 32 bits: start + quantity cannot wrap.
inline ExceptionCode::Value CheckTableRange(const void *table, quint32 start, quint32 quantity) {
    if (table == 0 || start + quantity > kTableEntries) return ExceptionCode::IllegalDataAddress;
    return ExceptionCode::None;
}

// A multiple write carries its byte count N at byte 12 and N data bytes after it. The frame must
// hold all N bytes, and N must cover the bytes that the quantity needs.
inline ExceptionCode::Value CheckWriteData(const Frame &frame, quint32 neededBytes) {
    if (frame.size <= kWriteByteCount) return ExceptionCode::IllegalDataValue;
    const quint32 announced = ReadByte(frame.bytes + kWriteByteCount);
    if (static_cast<quint32>(frame.size) < kWriteData + announced || neededBytes > announced)
        return ExceptionCode::IllegalDataValue;
    return ExceptionCode::None;
}

}  // namespace modbus

#endif  // QUORVEL_MODBUS_REQUEST_CHECKS_H
