// Where a Modbus TCP frame ends in a byte stream, and what a reply says about its request: the
// MBAP header as a host reads it, without the plug-in's own definitions.
//
//   [0-1 transaction id][2-3 protocol id][4-5 length: the bytes after byte 5][6 unit id]
//   [7 function code][8... data]; an exception reply is 9 bytes: [7 function | 0x80][8 code]
#ifndef QUORVEL_COMMON_WIRE_MBAP_FRAMING_H
#define QUORVEL_COMMON_WIRE_MBAP_FRAMING_H

#include <cstddef>
#include <cstdint>

namespace mbap {

const size_t kHeaderSize = 7;
const size_t kLengthFieldOffset = 4;
const size_t kLengthFieldBase = 6;  // the length field counts from the unit identifier on
const size_t kFunctionCodeOffset = 7;
const size_t kExceptionCodeOffset = 8;
const size_t kExceptionReplySize = 9;
const uint8_t kExceptionFlag = 0x80;
const size_t kMaxFrameSize = kLengthFieldBase + 0xFFFF;

// The size of the frame that starts at data, once the header has arrived (0 before): a length
// field of 0 cannot even cover the unit identifier, so the header alone is taken as the frame,
// which the plug-in ignores as too short. The frame is complete when size reaches it.
inline size_t FrameSize(const char *data, size_t size) {
    if (size < kHeaderSize) return 0;
    const size_t length =
        (static_cast<size_t>(static_cast<uint8_t>(data[kLengthFieldOffset])) << 8) |
        static_cast<uint8_t>(data[kLengthFieldOffset + 1]);
    return kLengthFieldBase + (length == 0 ? 1 : length);
}

// The size of the whole frame at the start of data, or 0 when it has not fully arrived.
inline size_t CompleteFrameSize(const char *data, size_t size) {
    const size_t frame = FrameSize(data, size);
    return frame != 0 && frame <= size ? frame : 0;
}

// The exception code of a reply, or -1 when it is not an exception reply to this request: the
// 9-byte reply whose function byte is the request's plus the exception flag, modulo 256, as the
// plug-in builds it (so a request with code 0x81 gets an exception reply with function byte 0x01).
inline int ExceptionCode(const char *request, size_t requestSize, const char *reply,
                         size_t replySize) {
    if (replySize != kExceptionReplySize || requestSize <= kFunctionCodeOffset) return -1;
    const uint8_t flagged =
        static_cast<uint8_t>(static_cast<uint8_t>(request[kFunctionCodeOffset]) + kExceptionFlag);
    if (static_cast<uint8_t>(reply[kFunctionCodeOffset]) != flagged) return -1;
    return static_cast<uint8_t>(reply[kExceptionCodeOffset]);
}

}  // namespace mbap

#endif  // QUORVEL_COMMON_WIRE_MBAP_FRAMING_H
