#include "reply.h"

#include <cstring>

#include "byte_order.h"

namespace modbus {

void BuildExceptionReply(RequestContext &ctx, const Frame &request, ExceptionCode::Value code) {
    // Every frame answered has passed the header check: it holds at least 12 bytes.
    const char *in = request.bytes;
    const quint8 function = ReadByte(in + kFunctionCode);
    const quint16 transaction = ReadBe16(in + kTransactionId);

    char *out = StartReply(ctx, kExceptionReplySize);
    WriteBe16(out + kTransactionId, transaction);
    WriteBe16(out + kProtocolId, 0);
    WriteBe16(out + kLengthField, kExceptionReplySize - kLengthFieldBase);
    out[kUnitId] = static_cast<char>(ctx.stationNumber & kLowByteMask);
    out[kFunctionCode] = static_cast<char>(static_cast<quint8>(function + kExceptionFlag));
    out[kExceptionCodePos] = static_cast<char>(code);
}

void SendWriteAcknowledgement(RequestContext &ctx, const Frame &request) {
    const char *in = request.bytes;
    char *out = StartReply(ctx, kWriteAckSize);
    WriteReplyHeader(out, in, kWriteAckSize);
    std::memcpy(out + kStartAddress, in + kStartAddress, kWriteEchoBytes);
}

}  // namespace modbus
