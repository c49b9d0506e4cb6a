#include "write_registers.h"

#include "byte_order.h"
#include "protocol.h"
#include "reply.h"
#include "request_checks.h"

namespace modbus {

namespace {

quint32 RegisterBytesFor(quint32 registers) { return registers * kBytesPerRegister; }

// Request: [0-6 MBAP][7 fc 6][8-9 address A][10-11 value V]
// Reply:   the write acknowledgement, which repeats A and V. Address 0xFFFF is refused with
//          exception 2, as is any address when there is no register table.
void WriteSingleRegister(RequestContext &ctx, const Frame &frame) {
    SingleWrite write;
    const ExceptionCode::Value refused = CheckSingleRegisterWrite(frame, ctx.registerTable, &write);
    if (refused != ExceptionCode::None) return BuildExceptionReply(ctx, frame, refused);

    ctx.registerTable[write.address] = write.value;
    SendWriteAcknowledgement(ctx, frame);
}

// Request: [0-6 MBAP][7 fc 16][8-9 start S][10-11 quantity Q][12 byte count N][13 .. N bytes]
//          register S+i takes bytes 13+2i (high) and 14+2i (low); 2Q must not exceed N.
// Reply:   the write acknowledgement, which repeats S and Q.
void WriteMultipleRegisters(RequestContext &ctx, const Frame &frame) {
    Range range;
    const ExceptionCode::Value refused =
        CheckWriteRange(frame, &RegisterBytesFor, ctx.registerTable, &range);
    if (refused != ExceptionCode::None) return BuildExceptionReply(ctx, frame, refused);

    quint16 *registers = ctx.registerTable + range.start;
    const char *values = frame.bytes + kWriteData;
    for (quint32 i = 0; i < range.quantity; ++i)
        registers[i] = ReadBe16(values + kBytesPerRegister * i);
    SendWriteAcknowledgement(ctx, frame);
}

}  // namespace

void HandleWriteRegisters(RequestContext &ctx, const Frame &frame) {
    if (ReadByte(frame.bytes + kFunctionCode) == FunctionCode::WriteSingleRegister)
        return WriteSingleRegister(ctx, frame);
    return WriteMultipleRegisters(ctx, frame);
}

}  // namespace modbus
