// Every rule by which a handler refuses a request, and the decoding of a request's fields with
// them: table presence and extent, the quantity of reads, the data of multiple writes, the value
// and address of single writes. Each check returns the exception code to send, or
// ExceptionCode::None. Every frame that reaches a handler has passed the header check, so it
// holds at least the 12 bytes up to the quantity (or value).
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
// A single write holds its address and its value in the same places.
struct Range {
    quint32 start;
    quint32 quantity;
};

inline Range ReadRange(const Frame &frame) {
    const Range range = {ReadBe16(frame.bytes + kStartAddress), ReadBe16(frame.bytes + kQuantity)};
    return range;
}

// A read: a quantity past `limit` is refused with exception 3, then a range outside the table
// with 2.
inline ExceptionCode::Value CheckReadRange(const Frame &frame, quint32 limit, const void *table,
                                           Range *range) {
    *range = ReadRange(frame);
    if (range->quantity > limit) return ExceptionCode::IllegalDataValue;
    return CheckTableRange(table, range->start, range->quantity);
}

// A single write's address and value.
struct SingleWrite {
    quint32 address;
    quint16 value;
};

inline SingleWrite ReadSingleWrite(const Frame &frame) {
    const Range fields = ReadRange(frame);
    const SingleWrite write = {fields.start, static_cast<quint16>(fields.quantity)};
    return write;
}

// A single coil write: a value other than on (0xFF00) or off (0x0000) is refused with exception
// 3, then an address outside the table with 2. Every address of the table is taken.
inline ExceptionCode::Value CheckSingleCoilWrite(const Frame &frame, const void *table,
                                                 SingleWrite *write) {
    *write = ReadSingleWrite(frame);
    if (write->value != kCoilOn && write->value != kCoilOff) return ExceptionCode::IllegalDataValue;
    return CheckTableRange(table, write->address, kSingleEntry);
}

// A single register write: every value is taken; an address outside the table is refused with
// exception 2, and so is the last address, 0xFFFF, although the register exists: reads of it and
// a multiple write of one register there are served.
inline ExceptionCode::Value CheckSingleRegisterWrite(const Frame &frame, const void *table,
                                                     SingleWrite *write) {
    *write = ReadSingleWrite(frame);
    const ExceptionCode::Value outside = CheckTableRange(table, write->address, kSingleEntry);
    if (outside != ExceptionCode::None) return outside;
    if (write->address == kLastAddress) return ExceptionCode::IllegalDataAddress;
    return ExceptionCode::None;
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
