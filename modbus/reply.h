// Reply builders: the normal-reply header, the exception reply and the write acknowledgement,
// and the one way a reply reaches the queue.
#ifndef QUORVEL_MODBUS_REPLY_H
#define QUORVEL_MODBUS_REPLY_H

#include <QtCore/QByteArray>

#include "context.h"
#include "protocol.h"

namespace modbus {

// The reply to the current request is built in place in the queue's one record: once its frame
// buffer has grown to the largest reply, a reply costs no allocation. This sizes the frame once
// and sets the byte count to match; the caller fills every byte. A host that kept a copy of an
// earlier record keeps it intact: the shared buffer is copied before it is written.
char *StartReply(RequestContext &ctx, int frameLength);

// Bytes 0-7 of a normal reply: identifiers (0-3), the length field for frameLength (4-5), and the
// request's unit identifier and function code (6-7).
void WriteReplyHeader(char *out, const char *request, int frameLength);

// The 9-byte exception reply:
// [0-1 request transaction id][2-3 0x0000][4-5 0x0003][6 station LSB][7 fc | 0x80][8 code]
void BuildExceptionReply(RequestContext &ctx, const QByteArray &request, ExceptionCode::Value code);

// Builds the exception reply and returns the handlers' result, so a refusal is one statement.
int Refuse(RequestContext &ctx, const QByteArray &request, ExceptionCode::Value code);

// The 12-byte acknowledgement of every write: request bytes 0-3, length 0x0006, bytes 6-11.
void SendWriteAcknowledgement(RequestContext &ctx, const QByteArray &request);

}  // namespace modbus

#endif  // QUORVEL_MODBUS_REPLY_H
