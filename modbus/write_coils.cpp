#include "write_coils.h"

#include "bit_packing.h"
#include "byte_order.h"
#include "protocol.h"
#include "reply.h"
#include "request_checks.h"

namespace modbus {

namespace {

// Request: [0-6 MBAP][7 fc 5][8-9 address A][10-11 0xFF00 on | 0x0000 off]
// Reply:   the write acknowledgement, which repeats A and the value. Every address is taken.
void WriteSingleCoil(RequestContext &ctx, const Frame &frame) {
    SingleWrite write;
    const ExceptionCode::Value refused = CheckSingleCoilWrite(frame, ctx.bitTable, &write);
    if (refused != ExceptionCode::None) return BuildExceptionReply(ctx, frame, refused);

    ctx.bitTable[write.address] = write.value == kCoilOn ? 1 : 0;
    SendWriteAcknowledgement(ctx, frame);
}

// Request: [0-6 MBAP][7 fc 15][8-9 start S][10-11 quantity Q][12 byte count N][13 .. N bytes]
//          entry S+i takes bit i%8 of byte 13+i/8; ceil(Q/8) must not exceed N.
// Reply:   the write acknowledgement, which repeats S and Q.
void WriteMultipleCoils(RequestContext &ctx, const Frame &frame) {
    Range range;
    const ExceptionCode::Value refused = CheckWriteRange(frame, &PackedBytes, ctx.bitTable, &range);
    if (refused != ExceptionCode::None) return BuildExceptionReply(ctx, frame, refused);

    UnpackBits(frame.bytes + kWriteData, range.quantity, ctx.bitTable + range.start);
    SendWriteAcknowledgement(ctx, frame);
}

}  // namespace

void HandleWriteCoils(RequestContext &ctx, const Frame &frame) {
    if (ReadByte(frame.bytes + kFunctionCode) == FunctionCode::WriteSingleCoil)
        return WriteSingleCoil(ctx, frame);
    return WriteMultipleCoils(ctx, frame);
}

}  // namespace modbus
