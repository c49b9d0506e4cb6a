// Request intake: the MBAP header check, the path a frame takes after it, and the dispatch by
// function code.
#ifndef QUORVEL_MODBUS_INTAKE_H
#define QUORVEL_MODBUS_INTAKE_H

#include <QtCore/QByteArray>

#include "context.h"

namespace modbus {

enum HeaderVerdict {
    Ignore = 0,
    Handle = 1,
    Broadcast = 2,
    LengthMismatch = 8  // the exception code this verdict is answered with
};

// Judges a frame of `size` bytes by its size, its MBAP length field (bytes 4-5) and its unit
// identifier (byte 6), tested in that order.
HeaderVerdict CheckFrameHeader(const QByteArray &frame, qint32 size, qint32 stationNumber);

// Takes one received frame and judges it. A handled frame (or a length mismatch) leaves exactly
// one record in the reply queue, its reply; a broadcast is not executed and leaves the queue
// empty, so the host has nothing to send; an ignored frame changes nothing.
HeaderVerdict ReceiveFrame(RequestContext &ctx, const QByteArray &frame);

// Hands an accepted frame (at least 12 bytes) to the handler of its function code.
int DispatchRequest(RequestContext &ctx, const QByteArray &frame);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_INTAKE_H
