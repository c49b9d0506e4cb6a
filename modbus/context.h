// What one request needs from the plug-in instance, handed to the protocol core as an argument
// so that nothing under modbus/ reaches back into the instance.
#ifndef QUORVEL_MODBUS_CONTEXT_H
#define QUORVEL_MODBUS_CONTEXT_H

#include <QtCore/QList>

#include "plugin/host_records/host_records.h"

namespace modbus {

struct RequestContext {
    quint8 *bitTable;        // host-owned, kTableEntries entries, or null
    quint16 *registerTable;  // host-owned, kTableEntries entries, or null
    qint32 stationNumber;    // read from the host's settings record for this frame
    QList<ComPacket> *replyQueue;
};

}  // namespace modbus

#endif  // QUORVEL_MODBUS_CONTEXT_H
