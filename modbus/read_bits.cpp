#include "read_bits.h"

#include "bit_packing.h"
#include "protocol.h"
#include "reply.h"
#include "request_checks.h"

namespace modbus {

// Request: [0-6 MBAP][7 fc 1|2][8-9 start S][10-11 quantity N]
// Reply:   [0-3 request][4-5 length C+3][6 unit][7 fc][8 byte count C][9 .. 8+C packed bits]
// C = ceil(N / 8); address S sits in bit 0 of the first data byte, padding bits are 0.
void HandleReadBits(RequestContext &ctx, const Frame &frame) {
    Range range;
    const ExceptionCode::Value refused = CheckReadRange(frame, kMaxReadBits, ctx.bitTable, &range);
    if (refused != ExceptionCode::None) return BuildExceptionReply(ctx, frame, refused);

    const int byteCount = static_cast<int>(PackedBytes(range.quantity));
    const int frameLength = kReplyData + byteCount;
    char *out = StartReply(ctx, frameLength);
    WriteReplyHeader(out, frame.bytes, frameLength);
    out[kReplyByteCount] = static_cast<char>(byteCount);
    PackBits(ctx.bitTable + range.start, range.quantity, out + kReplyData);
}

}  // namespace modbus
