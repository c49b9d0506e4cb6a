// What one request needs, handed to the protocol core as arguments so that nothing under modbus/
// reaches back into the plug-in instance: the frame, the host's tables, the station number and
// the buffer the reply is built in.
#ifndef QUORVEL_MODBUS_CONTEXT_H
#define QUORVEL_MODBUS_CONTEXT_H

#include "types.h"

namespace modbus {

// One received Modbus TCP frame, read in place.
struct Frame {
    const char *bytes;
    int size;
};

struct RequestContext {
    quint8 *bitTable;        // host-owned, kTableEntries entries, or null
    quint16 *registerTable;  // host-owned, kTableEntries entries, or null
    qint32 stationNumber;    // read from the host's settings record for this frame
    char *reply;             // room for kLargestReply bytes
    int replyLength;         // set by the reply builders; 0: nothing to send
};

}  // namespace modbus

#endif  // QUORVEL_MODBUS_CONTEXT_H
