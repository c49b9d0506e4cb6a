#include "intake.h"

#include "byte_order.h"
#include "protocol.h"
#include "read_bits.h"
#include "read_registers.h"
#include "reply.h"
#include "write_coils.h"
#include "write_registers.h"

namespace modbus {

HeaderVerdict::Value CheckFrameHeader(const Frame &frame, qint32 stationNumber) {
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

void AnswerFrame(RequestContext &ctx, const Frame &frame, HeaderVerdict::Value verdict) {
    ctx.replyLength = 0;
    if (verdict == HeaderVerdict::Handle)
        DispatchRequest(ctx, frame);
    else if (verdict == HeaderVerdict::LengthMismatch)
        BuildExceptionReply(ctx, frame, ExceptionCode::LengthMismatch);
}

int DispatchRequest(RequestContext &ctx, const Frame &frame) {
    switch (ReadByte(frame.bytes + kFunctionCode)) {
        case FunctionCode::ReadCoils:
        case FunctionCode::ReadDiscreteInputs:
            return HandleReadBits(ctx, frame);
        case FunctionCode::ReadHoldingRegisters:
        case FunctionCode::ReadInputRegisters:
            return HandleReadRegisters(ctx, frame);
        case FunctionCode::WriteSingleCoil:
        case FunctionCode::WriteMultipleCoils:
            return HandleWriteCoils(ctx, frame);
        case FunctionCode::WriteSingleRegister:
        case FunctionCode::WriteMultipleRegisters:
            return HandleWriteRegisters(ctx, frame);
    }
    return Refuse(ctx, frame, ExceptionCode::IllegalFunction);
}

}  // namespace modbus
