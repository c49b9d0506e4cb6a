#include "fuzz/host_stream_replies.h"

#include <algorithm>

#include "modbus/intake.h"
#include "modbus/protocol.h"

namespace host_stream {

namespace {

// The model's reading of the MBAP header: the length field counts the bytes after byte 5; a
// length of 0 cannot cover even the unit identifier, and the header alone is taken as the frame.
const size_t kHeader = 7;
// The stream is cut off here: room for the largest frame, twice, while the replies to a stream of
// short reads (over twenty times its size) stay a few megabytes.
const size_t kMaxStream = 2 * kLargestFrame;

}  // namespace

void ReplyModel::Append(const char *data, size_t size) {
    stream_.append(data, std::min(size, kMaxStream - stream_.size()));
}

void ReplyModel::Sent(size_t n) {
    sent_ += n;
    Frame();
}

// Cuts newly sent bytes into the model's frames and answers each.
void ReplyModel::Frame() {
    for (;;) {
        const size_t start = Framed();
        if (sent_ - start < kHeader) return;
        const auto *p = reinterpret_cast<const uint8_t *>(stream_.data() + start);
        const size_t length = static_cast<size_t>(p[4]) << 8 | p[5];
        const size_t size = 6 + (length == 0 ? 1 : length);
        if (sent_ - start < size) return;
        Answer(start, size);
    }
}

// The plug-in's answer to one frame: what the protocol core answers over the model's tables, and
// nothing where the plug-in sends nothing.
void ReplyModel::Answer(size_t start, size_t size) {
    ModelFrame frame{start + size, replies_.size(), 0, 0};
    if (!frames_.empty()) {
        frame.answered = frames_.back().answered;
        frame.exceptions = frames_.back().exceptions;
    }
    const char *request = stream_.data() + start;
    const modbus::Frame in = {request, static_cast<int>(size)};
    const modbus::HeaderVerdict::Value verdict = modbus::CheckFrameHeader(in, kStation);
    if (verdict != modbus::HeaderVerdict::Ignore) {
        char reply[modbus::kLargestReply];
        modbus::RequestContext ctx = {tables_.bits.data(), tables_.registers.data(), kStation,
                                      reply, 0};
        modbus::AnswerFrame(ctx, in, verdict);
        if (ctx.replyLength > 0) {
            dirty_ = true;
            replies_.append(reply, static_cast<size_t>(ctx.replyLength));
            frame.replyEnd = replies_.size();
            ++frame.answered;
            // An exception reply: 9 bytes, the request's function code with its top bit set.
            if (ctx.replyLength == 9 &&
                static_cast<uint8_t>(reply[7]) == static_cast<uint8_t>(request[7] + 0x80))
                ++frame.exceptions;
        }
    }
    frames_.push_back(frame);
}

}  // namespace host_stream
