// What the probe holds a host to, in its own words: Modbus TCP's function codes, exception codes,
// byte positions and limits as the Modbus standard gives them, and the departures Quorvel
// documents (docs/integrators.md, "Where Quorvel departs from the Modbus standard"). Nothing here
// comes from the plug-in's sources, so that a wrong limit there cannot pass its own check; a test
// holds the two side by side, so that a change to either is a visible decision.
//
//   request  [0-1 transaction][2-3 protocol 0][4-5 length][6 unit][7 function][8... data]
//   read     data = [address][quantity]         reply data = [byte count][values...]
//   write    5/6: [address][value], 15/16: [address][quantity][byte count][values...]
//   exception reply: [7 function | 0x80][8 exception code], 9 bytes
#ifndef QUORVEL_PROBE_WIRE_H
#define QUORVEL_PROBE_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace probe {

namespace fc {
const uint8_t kReadCoils = 1;
const uint8_t kReadDiscreteInputs = 2;
const uint8_t kReadHoldingRegisters = 3;
const uint8_t kReadInputRegisters = 4;
const uint8_t kWriteSingleCoil = 5;
const uint8_t kWriteSingleRegister = 6;
const uint8_t kWriteMultipleCoils = 15;
const uint8_t kWriteMultipleRegisters = 16;
}  // namespace fc

namespace exception {
const int kIllegalFunction = 1;
const int kIllegalDataAddress = 2;
const int kIllegalDataValue = 3;
// Quorvel's departure: a frame whose MBAP length field disagrees with its size.
const int kLengthMismatch = 8;
}  // namespace exception

// Byte positions, counted from the first byte of the MBAP header.
const int kTransactionAt = 0;
const int kProtocolAt = 2;
const int kLengthAt = 4;
const int kUnitAt = 6;
const int kFunctionAt = 7;
const int kAddressAt = 8;   // a single write's address too
const int kQuantityAt = 10;  // a single write's value too
const int kWriteDataAt = 13;
const int kReplyByteCountAt = 8;
const int kReplyDataAt = 9;

// The length field counts the bytes after it: everything but the first six.
const size_t kLengthFieldBase = 6;
// The header, the function code and four data bytes: the shortest request Quorvel takes.
const size_t kMinRequestSize = 12;
// A write's acknowledgement repeats its first 12 bytes (address and value or quantity)...
const size_t kWriteAckSize = 12;
// ...of which bytes 8 to 11 are the write's own.
const size_t kWriteEchoBytes = 4;

const uint16_t kLastAddress = 0xFFFF;
const uint16_t kCoilOn = 0xFF00;
const uint16_t kCoilOff = 0x0000;
const size_t kBitsPerByte = 8;
const size_t kBytesPerRegister = 2;

// The standard's largest reads (a reply within Modbus TCP's 260-byte frame)...
const uint16_t kStandardMaxReadRegisters = 125;
const uint16_t kStandardMaxReadBits = 2000;
// ...and Quorvel's departure: reads up to what the reply's one-byte byte count holds.
const uint16_t kQuorvelMaxReadRegisters = 127;
const uint16_t kQuorvelMaxReadBits = 2040;
// The standard's largest multiple writes, which any server takes in one request.
const uint16_t kStandardMaxWriteCoils = 1968;
const uint16_t kStandardMaxWriteRegisters = 123;

// Big-endian 16-bit fields, the wire's byte order.
inline std::string Be16(uint16_t value) {
    const char bytes[2] = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    return std::string(bytes, sizeof bytes);
}
inline uint16_t Be16At(const std::string &frame, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(frame[at]) << 8) |
                                 static_cast<uint8_t>(frame[at + 1]));
}

}  // namespace probe

#endif  // QUORVEL_PROBE_WIRE_H
