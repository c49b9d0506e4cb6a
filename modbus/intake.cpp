#include "intake.h"

#include "byte_order.h"
#include "protocol.h"
#include "read_bits.h"
#include "read_registers.h"
#include "reply.h"
#include "write_coils.h"
#include "write_registers.h"

namespace modbus {

HeaderVerdict CheckFrameHeader(const QByteArray &frame, qint32 size, qint32 stationNumber) {
    if (size < kMinRequestSize) return Ignore;
    const char *in = frame.constData();
    // Unsigned arithmetic: a length field with its top bit set asks for a long frame, never a
    // negative one.
    const qint32 expected = static_cast<qint32>(ReadBe16(in + kLengthField)) + kLengthFieldBase;
    if (size != expected) return LengthMismatch;
    const qint32 unitId = ReadByte(in + kUnitId);
    if (unitId == stationNumber) return Handle;
    if (unitId == 0) return Broadcast;
    return Ignore;
}

HeaderVerdict ReceiveFrame(RequestContext &ctx, const QByteArray &frame) {
    const HeaderVerdict verdict = CheckFrameHeader(frame, frame.size(), ctx.stationNumber);
    // Every reply path replaces the queue's one record (see StartReply); a broadcast leaves the
    // queue empty, so the host sends nothing.
    if (verdict == Handle)
        DispatchRequest(ctx, frame);
    else if (verdict == LengthMismatch)
        BuildExceptionReply(ctx, frame, ExceptionCode::LengthMismatch);
    else if (verdict == Broadcast)
        ctx.replyQueue->clear();
    return verdict;
}

int DispatchRequest(RequestContext &ctx, const QByteArray &frame) {
    switch (ReadByte(frame.constData() + kFunctionCode)) {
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
