#include "intake.h"

#include "byte_order.h"
#include "protocol.h"
#include "read_bits.h"
#include "read_registers.h"
#include "reply.h"
#include "write_coils.h"
#include "write_registers.h"

namespace modbus {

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

}  // namespace modbus
