// Modbus TCP wire constants: function codes, exception codes, byte positions and limits.
#ifndef QUORVEL_MODBUS_PROTOCOL_H
#define QUORVEL_MODBUS_PROTOCOL_H

#include "types.h"

namespace modbus {

// Plain enums, each in a namespace of its own: the sources are C++98 too, and the enumerators
// still read FunctionCode::ReadCoils at every use (a namespace, not a struct, so that they shadow
// no handler of the same name). Values are compared as the wire's byte, so no received byte is
// ever cast to an enum type.
namespace FunctionCode {
enum Value {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16
};
}  // namespace FunctionCode

namespace ExceptionCode {
enum Value {
    None = 0,  // not sent: a check that passed
    IllegalFunction = 1,
    IllegalDataAddress = 2,
    IllegalDataValue = 3,
    // Sent for a frame whose MBAP length field disagrees with its size.
    LengthMismatch = 8
};
}  // namespace ExceptionCode

// Byte positions, counted from the first byte of the MBAP header.
const int kTransactionId = 0;
const int kProtocolId = 2;
const int kLengthField = 4;
const int kUnitId = 6;
const int kFunctionCode = 7;
const int kStartAddress = 8;  // also the single-write address
const int kQuantity = 10;     // also the single-write value
const int kWriteByteCount = 12;
const int kWriteData = 13;
const int kReplyByteCount = 8;
const int kReplyData = 9;
const int kExceptionCodePos = 8;
// Bytes 0-3, the transaction and protocol identifiers, which normal replies repeat.
const int kIdentifierBytes = 4;
// Bytes 8-11 of a write, the address and the value or quantity, which its acknowledgement repeats.
const int kWriteEchoBytes = 4;

// The MBAP length field counts the bytes after it: everything but the first six.
const int kLengthFieldBase = 6;
// The header, the function code and four data bytes: the shortest request that is taken.
const int kMinRequestSize = 12;
const int kExceptionReplySize = 9;
const int kWriteAckSize = 12;
const quint8 kExceptionFlag = 0x80;

const quint16 kLastAddress = 0xFFFF;

// The largest reads whose byte count still fits the reply's one-byte field.
const quint32 kMaxReadBits = 2040;
const quint32 kMaxReadRegisters = 127;

const quint32 kSingleEntry = 1;  // the range of a single write
const quint8 kLowByteMask = 0xFF;

const quint16 kCoilOn = 0xFF00;
const quint16 kCoilOff = 0x0000;

const int kBitsPerByte = 8;
const int kBytesPerRegister = 2;

// The largest reply, the longer of a read of 2040 bits and one of 127 registers behind the 9
// bytes before the data: the room the reply buffer is made with, a compile-time constant so that
// nothing made at load depends on the order of static initialization.
const int kLargestBitData = static_cast<int>(kMaxReadBits) / kBitsPerByte;
const int kLargestRegisterData = static_cast<int>(kMaxReadRegisters) * kBytesPerRegister;
const int kLargestReply =
    kReplyData + (kLargestBitData > kLargestRegisterData ? kLargestBitData : kLargestRegisterData);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_PROTOCOL_H
