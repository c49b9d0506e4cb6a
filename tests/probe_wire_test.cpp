// quorvel-probe states what it holds a host to in its own header (probe/wire.h), apart from the
// plug-in's (modbus/protocol.h), so that a wrong limit in the plug-in cannot pass its own check.
// This is the one place the two meet: each row a value both must state alike, so that a change
// to either side fails here and is made on purpose on both, or the probe's check is changed.
#include <gtest/gtest.h>

#include "modbus/protocol.h"
#include "probe/wire.h"

namespace {

const struct {
    const char *what;
    long probe, plugin;
} kAgreed[] = {
    {"code 1, read coils", probe::fc::kReadCoils, modbus::FunctionCode::ReadCoils},
    {"code 2, read discrete inputs", probe::fc::kReadDiscreteInputs,
     modbus::FunctionCode::ReadDiscreteInputs},
    {"code 3, read holding registers", probe::fc::kReadHoldingRegisters,
     modbus::FunctionCode::ReadHoldingRegisters},
    {"code 4, read input registers", probe::fc::kReadInputRegisters,
     modbus::FunctionCode::ReadInputRegisters},
    {"code 5, write one coil", probe::fc::kWriteSingleCoil, modbus::FunctionCode::WriteSingleCoil},
    {"code 6, write one register", probe::fc::kWriteSingleRegister,
     modbus::FunctionCode::WriteSingleRegister},
    {"code 15, write coils", probe::fc::kWriteMultipleCoils,
     modbus::FunctionCode::WriteMultipleCoils},
    {"code 16, write registers", probe::fc::kWriteMultipleRegisters,
     modbus::FunctionCode::WriteMultipleRegisters},
    {"exception 1, illegal function", probe::exception::kIllegalFunction,
     modbus::ExceptionCode::IllegalFunction},
    {"exception 2, illegal data address", probe::exception::kIllegalDataAddress,
     modbus::ExceptionCode::IllegalDataAddress},
    {"exception 3, illegal data value", probe::exception::kIllegalDataValue,
     modbus::ExceptionCode::IllegalDataValue},
    {"exception 8, a length field that disagrees with the frame",
     probe::exception::kLengthMismatch, modbus::ExceptionCode::LengthMismatch},
    {"the transaction identifier's place", probe::kTransactionAt, modbus::kTransactionId},
    {"the protocol identifier's place", probe::kProtocolAt, modbus::kProtocolId},
    {"the length field's place", probe::kLengthAt, modbus::kLengthField},
    {"the unit identifier's place", probe::kUnitAt, modbus::kUnitId},
    {"the function code's place", probe::kFunctionAt, modbus::kFunctionCode},
    {"the address's place", probe::kAddressAt, modbus::kStartAddress},
    {"the quantity's place", probe::kQuantityAt, modbus::kQuantity},
    {"a write's data's place", probe::kWriteDataAt, modbus::kWriteData},
    {"a read reply's byte count's place", probe::kReplyByteCountAt, modbus::kReplyByteCount},
    {"a read reply's data's place", probe::kReplyDataAt, modbus::kReplyData},
    {"what the length field does not count", static_cast<long>(probe::kLengthFieldBase),
     modbus::kLengthFieldBase},
    {"the shortest request taken", static_cast<long>(probe::kMinRequestSize),
     modbus::kMinRequestSize},
    {"a write acknowledgement's size", static_cast<long>(probe::kWriteAckSize),
     modbus::kWriteAckSize},
    {"the bytes an acknowledgement repeats", static_cast<long>(probe::kWriteEchoBytes),
     modbus::kWriteEchoBytes},
    {"the last address", probe::kLastAddress, modbus::kLastAddress},
    {"a coil on", probe::kCoilOn, modbus::kCoilOn},
    {"a coil off", probe::kCoilOff, modbus::kCoilOff},
    {"Quorvel's largest read of registers", probe::kQuorvelMaxReadRegisters,
     static_cast<long>(modbus::kMaxReadRegisters)},
    {"Quorvel's largest read of bits", probe::kQuorvelMaxReadBits,
     static_cast<long>(modbus::kMaxReadBits)},
};

TEST(ProbeAndPlugin, StateTheWireAlike) {
    for (const auto &row : kAgreed) EXPECT_EQ(row.probe, row.plugin) << row.what;
}

}  // namespace
