#ifndef QUORVEL_MODBUS_WRITE_REGISTERS_H
#define QUORVEL_MODBUS_WRITE_REGISTERS_H

#include "context.h"

namespace modbus {

// Write Single Register (6) and Write Multiple Registers (16).
int HandleWriteRegisters(RequestContext &ctx, const Frame &frame);
int WriteSingleRegister(RequestContext &ctx, const Frame &frame);
int WriteMultipleRegisters(RequestContext &ctx, const Frame &frame);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_WRITE_REGISTERS_H
