#ifndef QUORVEL_MODBUS_WRITE_COILS_H
#define QUORVEL_MODBUS_WRITE_COILS_H

#include <QtCore/QByteArray>

#include "context.h"

namespace modbus {

// Write Single Coil (5) and Write Multiple Coils (15), into the bit table.
int HandleWriteCoils(RequestContext &ctx, const QByteArray &frame);
int WriteSingleCoil(RequestContext &ctx, const QByteArray &frame);
int WriteMultipleCoils(RequestContext &ctx, const QByteArray &frame);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_WRITE_COILS_H
