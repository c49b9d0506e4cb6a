#ifndef QUORVEL_MODBUS_READ_REGISTERS_H
#define QUORVEL_MODBUS_READ_REGISTERS_H

#include "context.h"

namespace modbus {

// Read Holding Registers (3) and Read Input Registers (4), both from the one register table.
void HandleReadRegisters(RequestContext &ctx, const Frame &frame);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_READ_REGISTERS_H
