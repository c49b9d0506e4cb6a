#include "read_registers.h"

#include "byte_order.h"
#include "protocol.h"
#include "reply.h"
#include "request_checks.h"

namespace modbus {

// Request: [0-6 MBAP][7 fc 3|4][8-9 start S][10-11 quantity N]
// Reply:   [0-3 request][4-5 length 2N+3][6 unit][7 fc][8 byte count 2N][9 .. register S+i, high
//          byte first]
void HandleReadRegisters(RequestContext &ctx, const Frame &frame) {
    Range range;
    const ExceptionCode::Value refused =
        CheckReadRange(frame, kMaxReadRegisters, ctx.registerTable, &range);
    if (refused != ExceptionCode::None) return BuildExceptionReply(ctx, frame, refused);

    const int byteCount = static_cast<int>(range.quantity) * kBytesPerRegister;
    const int frameLength = kReplyData + byteCount;
    char *out = StartReply(ctx, frameLength);
    WriteReplyHeader(out, frame.bytes, frameLength);
    out[kReplyByteCount] = static_cast<char>(byteCount);
    WriteBe16Run(out + kReplyData, ctx.registerTable + range.start, range.quantity);
}

}  // namespace modbus
