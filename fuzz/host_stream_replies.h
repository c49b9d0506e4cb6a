// The model of replies: the client's request stream as it is built and sent, cut into frames by
// the model's own reading of the MBAP length, each complete frame answered through the protocol
// core over the model's tables (the plug-in's answer to it, by another path; nothing where the
// plug-in sends nothing: 11 bytes or fewer, another unit, a broadcast).
#ifndef QUORVEL_FUZZ_HOST_STREAM_REPLIES_H
#define QUORVEL_FUZZ_HOST_STREAM_REPLIES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/host_stream_setup.h"

namespace host_stream {

// One complete frame of the stream, as the model answers it.
struct ModelFrame {
    size_t end;           // where it ends in the stream
    size_t replyEnd;      // where its reply, if any, ends in the replies
    uint64_t answered;    // frames answered up to and including this one
    uint64_t exceptions;  // exception replies up to and including this one
};

class ReplyModel {
  public:
    explicit ReplyModel(Tables &tables) : tables_(tables) {}

    // Appends to the stream, cut off at its limit.
    void Append(const char *data, size_t size);
    // The stream's bytes not yet sent, and how many of them.
    const char *unsentData() const { return stream_.data() + sent_; }
    size_t unsentSize() const { return stream_.size() - sent_; }
    // n more bytes were sent: the frames they complete are answered.
    void Sent(size_t n);
    // The rest of the stream is never sent (a half-close).
    void DropUnsent() { stream_.resize(sent_); }

    size_t size() const { return stream_.size(); }
    size_t sent() const { return sent_; }
    // Where the last complete frame ends in the stream.
    size_t Framed() const { return frames_.empty() ? 0 : frames_.back().end; }
    const std::vector<ModelFrame> &frames() const { return frames_; }
    const std::string &replies() const { return replies_; }
    // A frame was answered: the tables may have been written.
    bool dirty() const { return dirty_; }

  private:
    void Frame();
    void Answer(size_t start, size_t size);

    Tables &tables_;
    std::string stream_;  // the client's requests: sent_ bytes sent, the rest to send
    size_t sent_ = 0;
    std::vector<ModelFrame> frames_;  // the complete frames of what was sent
    std::string replies_;             // the model's replies to them, in order
    bool dirty_ = false;
};

}  // namespace host_stream

#endif  // QUORVEL_FUZZ_HOST_STREAM_REPLIES_H
