// The checks that every handler shares: table presence and extent, the data of multiple writes,
// and the decoding of a request's range with both. Each returns the exception code to send, or
// ExceptionCode::None.
#ifndef QUORVEL_MODBUS_REQUEST_CHECKS_H
#define QUORVEL_MODBUS_REQUEST_CHECKS_H

#include "byte_order.h"
#include "context.h"
#include "protocol.h"

namespace modbus {

// The host hands over tables of kTableEntries entries, so a range is served only when it lies
// wholly inside 0..0xFFFF. Computed in 32 bits: start + quantity cannot wrap.
inline ExceptionCode::Value CheckTableRange(const void *table, quint32 start, quint32 quantity) {
    if (table == 0 || start + quantity > static_cast<quint32>(kTableEntries))
        return ExceptionCode::IllegalDataAddress;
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

// The range a read or a multiple write names: bytes 8-9 the first address, 10-11 the quantity.
struct Range {
    quint32 start;
    quint32 quantity;
};

// Zeros for a frame too short to hold the range, so that the checks after it refuse it.
inline Range ReadRange(const Frame &frame) {
    Range range = {0, 0};
    if (frame.size >= kMinRequestSize) {
        range.start = ReadBe16(frame.bytes + kStartAddress);
        range.quantity = ReadBe16(frame.bytes + kQuantity);
    }
    return range;
}

// A read: a frame too short for its range or a quantity past `limit` is refused with
// exception 3, then a range outside the table with 2.
inline ExceptionCode::Value CheckReadRange(const Frame &frame, quint32 limit, const void *table,
                                           Range *range) {
    *range = ReadRange(frame);
    if (frame.size < kMinRequestSize || range->quantity > limit)
        return ExceptionCode::IllegalDataValue;
    return CheckTableRange(table, range->start, range->quantity);
}

// A multiple write: data that does not hold what its quantity needs (bytesFor(quantity)) is
// refused with exception 3, then a range outside the table with 2.
inline ExceptionCode::Value CheckWriteRange(const Frame &frame, quint32 (*bytesFor)(quint32),
                                            const void *table, Range *range) {
    *range = ReadRange(frame);
    const ExceptionCode::Value data = CheckWriteData(frame, bytesFor(range->quantity));
    if (data != ExceptionCode::None) return data;
    return CheckTableRange(table, range->start, range->quantity);
}

}  // namespace modbus

#endif  // QUORVEL_MODBUS_REQUEST_CHECKS_H
