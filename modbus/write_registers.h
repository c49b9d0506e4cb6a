#ifndef QUORVEL_MODBUS_WRITE_REGISTERS_H
#define QUORVEL_MODBUS_WRITE_REGISTERS_H

#include "context.h"

namespace modbus {

// Write Single Register (6) and Write Multiple Registers (16).
void HandleWriteRegisters(RequestContext &ctx, const Frame &frame);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_WRITE_REGISTERS_H
