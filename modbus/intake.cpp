#include "intake.h"

#include "byte_order.h"
#include "protocol.h"
#include "read_bits.h"
#include "read_registers.h"
#include "reply.h"
#include "write_coils.h"
#include "write_registers.h"

namespace modbus {

namespace {

// Hands an accepted frame (at least 12 bytes) to the handler of its function code.
void DispatchRequest(RequestContext &ctx, const Frame &frame) {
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
    BuildExceptionReply(ctx, frame, ExceptionCode::IllegalFunction);
}

}  // namespace

void AnswerFrame(RequestContext &ctx, const Frame &frame, HeaderVerdict::Value verdict) {
    ctx.replyLength = 0;
    if (verdict == HeaderVerdict::Handle)
        DispatchRequest(ctx, frame);
    else if (verdict == HeaderVerdict::LengthMismatch)
        BuildExceptionReply(ctx, frame, ExceptionCode::LengthMismatch);
}

}  // namespace modbus
