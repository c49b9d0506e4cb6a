// Request intake: the MBAP header check, the path a frame takes after it, and the dispatch by
// function code.
#ifndef QUORVEL_MODBUS_INTAKE_H
#define QUORVEL_MODBUS_INTAKE_H

#include "context.h"

namespace modbus {

// What the MBAP header says about a frame, in a namespace of its own like the codes in
// protocol.h.
namespace HeaderVerdict {
enum Value { Ignore = 0, Handle = 1, Broadcast = 2, LengthMismatch };
}  // namespace HeaderVerdict

// Judges a frame by its size, its MBAP length field (bytes 4-5) and its unit identifier (byte 6),
// tested in that order. An ignored frame is not answered and changes nothing.
HeaderVerdict::Value CheckFrameHeader(const Frame &frame, qint32 stationNumber);

// Answers a frame that was not ignored: a handled frame (or a length mismatch) leaves its reply in
// ctx.reply; a broadcast is not executed and leaves nothing to send (replyLength 0).
void AnswerFrame(RequestContext &ctx, const Frame &frame, HeaderVerdict::Value verdict);

// Hands an accepted frame (at least 12 bytes) to the handler of its function code.
int DispatchRequest(RequestContext &ctx, const Frame &frame);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_INTAKE_H
