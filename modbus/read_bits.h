#ifndef QUORVEL_MODBUS_READ_BITS_H
#define QUORVEL_MODBUS_READ_BITS_H

#include "context.h"

namespace modbus {

// Read Coils (1) and Read Discrete Inputs (2), both from the one bit table.
void HandleReadBits(RequestContext &ctx, const Frame &frame);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_READ_BITS_H
