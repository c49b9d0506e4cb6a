#include "reply.h"

#include <cstring>

#include "byte_order.h"

namespace modbus {

char *StartReply(ComPacket &reply, int frameLength) {
    reply.frame.resize(frameLength);
    reply.byteCount = frameLength;
    return reply.frame.data();
}

void WriteReplyHeader(char *out, const char *request, int frameLength) {
    std::memcpy(out + kTransactionId, request + kTransactionId, 4);
    WriteBe16(out + kLengthField, static_cast<quint16>(frameLength - kLengthFieldBase));
    out[kUnitId] = request[kUnitId];
    out[kFunctionCode] = request[kFunctionCode];
}

void AppendReply(RequestContext &ctx, const ComPacket &reply) { ctx.replyQueue->append(reply); }

void BuildExceptionReply(RequestContext &ctx, const QByteArray &request, ExceptionCode code) {
    const char *in = request.constData();
    // Frames that reach here hold at least 12 bytes; the guard keeps a direct caller safe.
    const quint8 function = request.size() > kFunctionCode ? ReadByte(in + kFunctionCode) : 0;
    const quint16 transaction = request.size() > kTransactionId + 1 ? ReadBe16(in) : 0;

    ComPacket reply;
    char *out = StartReply(reply, kExceptionReplySize);
    WriteBe16(out + kTransactionId, transaction);
    WriteBe16(out + kProtocolId, 0);
    WriteBe16(out + kLengthField, kExceptionReplySize - kLengthFieldBase);
    out[kUnitId] = static_cast<char>(ctx.stationNumber & 0xFF);
    out[kFunctionCode] = static_cast<char>(static_cast<quint8>(function + kExceptionFlag));
    out[kExceptionCodePos] = static_cast<char>(code);
    AppendReply(ctx, reply);
}

int Refuse(RequestContext &ctx, const QByteArray &request, ExceptionCode code) {
    BuildExceptionReply(ctx, request, code);
    return 1;
}

void SendWriteAcknowledgement(RequestContext &ctx, const QByteArray &request) {
    const char *in = request.constData();
    ComPacket reply;
    char *out = StartReply(reply, kWriteAckSize);
    WriteReplyHeader(out, in, kWriteAckSize);
    std::memcpy(out + kStartAddress, in + kStartAddress, 4);  // address and value or quantity
    AppendReply(ctx, reply);
}

}  // namespace modbus
