// Reply builders: the normal-reply header, the exception reply and the write acknowledgement,
// and the one way a reply reaches the caller's buffer.
#ifndef QUORVEL_MODBUS_REPLY_H
#define QUORVEL_MODBUS_REPLY_H

#include <string.h>

#include "byte_order.h"
#include "context.h"
#include "protocol.h"

namespace modbus {

// The reply is built in place in the caller's buffer, which holds the largest reply, so a reply
// costs no allocation. This sets its length; the caller fills every byte. Inline, as is the
// header below: every normal reply runs both, and a call apiece costs more than their bodies.
inline char *StartReply(RequestContext &ctx, int frameLength) {
    ctx.replyLength = frameLength;
    return ctx.reply;
}

// Bytes 0-7 of a normal reply: identifiers (0-3), the length field for frameLength (4-5), and the
// request's unit identifier and function code (6-7).
inline void WriteReplyHeader(char *out, const char *request, int frameLength) {
    memcpy(out + kTransactionId, request + kTransactionId, kIdentifierBytes);
    WriteBe16(out + kLengthField, static_cast<quint16>(frameLength - kLengthFieldBase));
    out[kUnitId] = request[kUnitId];
    out[kFunctionCode] = request[kFunctionCode];
}

// The 9-byte exception reply:
// [0-1 request transaction id][2-3 0x0000][4-5 0x0003][6 station LSB][7 fc | 0x80][8 code]
void BuildExceptionReply(RequestContext &ctx, const Frame &request, ExceptionCode::Value code);

// The 12-byte acknowledgement of every write: request bytes 0-3, length 0x0006, bytes 6-11.
void SendWriteAcknowledgement(RequestContext &ctx, const Frame &request);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_REPLY_H
