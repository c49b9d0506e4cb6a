// Request intake: the MBAP header check, the path a frame takes after it, and the dispatch by
// function code.
#ifndef QUORVEL_MODBUS_INTAKE_H
#define QUORVEL_MODBUS_INTAKE_H

#include "byte_order.h"
#include "code_placement.h"
#include "context.h"
#include "protocol.h"
#include "reply.h"

namespace modbus {

// What the MBAP header says about a frame, in a namespace of its own like the codes in
// protocol.h.
namespace HeaderVerdict {
enum Value { Ignore = 0, Handle = 1, Broadcast = 2, LengthMismatch };
}  // namespace HeaderVerdict

// Judges a frame by its size, its MBAP length field (bytes 4-5) and its unit identifier (byte 6),
// tested in that order. An ignored frame is not answered and changes nothing. Inline: it is the
// whole of the work for a frame for another station.
inline HeaderVerdict::Value CheckFrameHeader(const Frame &frame, qint32 stationNumber) {
    if (frame.size < kMinRequestSize) return HeaderVerdict::Ignore;
    const char *in = frame.bytes;
    // Unsigned arithmetic: a length field with its top bit set asks for a long frame, never a
    // negative one.
    const qint32 expected = static_cast<qint32>(ReadBe16(in + kLengthField)) + kLengthFieldBase;
    if (frame.size != expected) return HeaderVerdict::LengthMismatch;
    const qint32 unitId = ReadByte(in + kUnitId);
    if (unitId == stationNumber) return HeaderVerdict::Handle;
    if (unitId == 0) return HeaderVerdict::Broadcast;
    return HeaderVerdict::Ignore;
}

// Hands an accepted frame (at least 12 bytes) to the handler of its function code; an unknown
// code gets the exception reply for an illegal function.
void DispatchRequest(RequestContext &ctx, const Frame &frame);

// Answers a frame that was not ignored: a handled frame (or a length mismatch) leaves its reply in
// ctx.reply; a broadcast is not executed and leaves nothing to send (replyLength 0). Inline, so
// that the plug-in's one call on the request path is the dispatch.
inline void AnswerFrame(RequestContext &ctx, const Frame &frame, HeaderVerdict::Value verdict) {
    ctx.replyLength = 0;
    if (QUORVEL_LIKELY(verdict == HeaderVerdict::Handle))
        DispatchRequest(ctx, frame);
    else if (verdict == HeaderVerdict::LengthMismatch)
        BuildExceptionReply(ctx, frame, ExceptionCode::LengthMismatch);
}

}  // namespace modbus

#endif  // QUORVEL_MODBUS_INTAKE_H
