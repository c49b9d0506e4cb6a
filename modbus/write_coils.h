#ifndef QUORVEL_MODBUS_WRITE_COILS_H
#define QUORVEL_MODBUS_WRITE_COILS_H

#include "context.h"

namespace modbus {

// Write Single Coil (5) and Write Multiple Coils (15), into the bit table.
void HandleWriteCoils(RequestContext &ctx, const Frame &frame);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_WRITE_COILS_H
