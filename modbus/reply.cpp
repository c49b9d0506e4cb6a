#include "reply.h"

#include <cstring>

#include "byte_order.h"

namespace modbus {

namespace {

// The largest reply: the longer of a read of 2040 bits and one of 127 registers, behind the
// 9 bytes before the data.
const int kLargestReply =
    kReplyData + qMax(static_cast<int>(kMaxReadBits) / kBitsPerByte,
                      static_cast<int>(kMaxReadRegisters) * kBytesPerRegister);

}  // namespace

char *StartReply(RequestContext &ctx, int frameLength) {
    QList<ComPacket> &queue = *ctx.replyQueue;
    if (queue.isEmpty()) {
        queue.append(ComPacket());
        // Reserved capacity also keeps Qt from reallocating when a short reply follows a long one.
        queue.first().frame.reserve(kLargestReply);
    }
    ComPacket &reply = queue.first();
    reply.frame.resize(frameLength);
    reply.byteCount = frameLength;
    return reply.frame.data();
}

void WriteReplyHeader(char *out, const char *request, int frameLength) {
    std::memcpy(out + kTransactionId, request + kTransactionId, kIdentifierBytes);
    WriteBe16(out + kLengthField, static_cast<quint16>(frameLength - kLengthFieldBase));
    out[kUnitId] = request[kUnitId];
    out[kFunctionCode] = request[kFunctionCode];
}

void BuildExceptionReply(RequestContext &ctx, const QByteArray &request,
                         ExceptionCode::Value code) {
    const char *in = request.constData();
    // Frames that reach here hold at least 12 bytes; the guard keeps a direct caller safe.
    const quint8 function = request.size() > kFunctionCode ? ReadByte(in + kFunctionCode) : 0;
    const quint16 transaction = request.size() > kProtocolId ? ReadBe16(in + kTransactionId) : 0;

    char *out = StartReply(ctx, kExceptionReplySize);
    WriteBe16(out + kTransactionId, transaction);
    WriteBe16(out + kProtocolId, 0);
    WriteBe16(out + kLengthField, kExceptionReplySize - kLengthFieldBase);
    out[kUnitId] = static_cast<char>(ctx.stationNumber & kLowByteMask);
    out[kFunctionCode] = static_cast<char>(static_cast<quint8>(function + kExceptionFlag));
    out[kExceptionCodePos] = static_cast<char>(code);
}

int Refuse(RequestContext &ctx, const QByteArray &request, ExceptionCode::Value code) {
    BuildExceptionReply(ctx, request, code);
    return 1;
}

void SendWriteAcknowledgement(RequestContext &ctx, const QByteArray &request) {
    const char *in = request.constData();
    char *out = StartReply(ctx, kWriteAckSize);
    WriteReplyHeader(out, in, kWriteAckSize);
    std::memcpy(out + kStartAddress, in + kStartAddress, kWriteEchoBytes);
}

}  // namespace modbus
