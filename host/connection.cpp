#include "connection.h"

namespace {

// Buffers that grew for a burst are given back once drained, so idle connections stay small.
const size_t kKeepCapacity = 4096;

void Release(std::string &buffer) {
    if (buffer.empty() && buffer.capacity() > kKeepCapacity) std::string().swap(buffer);
}

}  // namespace

Connection::Connection(Reactor &reactor, size_t highWater, char *buffer, size_t capacity)
    : reactor_(reactor),
      highWater_(highWater),
      lowWater_(highWater / 4),
      buffer_(buffer),
      capacity_(capacity) {}

void Connection::ReceiveMore() {
    if (receiving_ || paused_ || endOfInput_) return;
    receiving_ = true;
    reactor_.Receive(stream_, buffer_, capacity_);
}

void Connection::Received(size_t size) {
    receiving_ = false;
    if (size > 0) return;
    endOfInput_ = true;
    input_.clear();
    Release(input_);
}

void Connection::Used(size_t used) {
    input_.erase(0, used);
    Release(input_);
}

bool Connection::Send(std::string *replies) {
    if (replies->empty()) return true;
    if (sendingLeft_ > 0) {
        queued_ += *replies;
    } else {
        // The common case: everything one receive asked for goes out at once.
        size_t taken = 0;
        if (!reactor_.TrySend(stream_, replies->data(), replies->size(), &taken)) {
            replies->clear();
            return false;
        }
        if (taken < replies->size()) {
            sending_.assign(*replies, taken, std::string::npos);
            sendingLeft_ = sending_.size();
            reactor_.Send(stream_, sending_.data(), sending_.size());
        }
    }
    replies->clear();
    Pace();
    return true;
}

void Connection::Sent(size_t size, bool done) {
    sendingLeft_ -= size;
    if (done) {
        sending_.clear();
        sending_.swap(queued_);
        Release(queued_);
        sendingLeft_ = sending_.size();
        if (sendingLeft_ > 0) reactor_.Send(stream_, sending_.data(), sending_.size());
        Release(sending_);
    }
    Pace();
}

// Pauses at the high-water mark and resumes at the low one; the loop asks for the next receive
// once it has served what was kept.
void Connection::Pace() {
    if (unsent() >= highWater_)
        paused_ = true;
    else if (unsent() <= lowWater_)
        paused_ = false;
    if (receiving_ && paused_) {
        receiving_ = false;
        reactor_.StopReceiving(stream_);
    }
}

void Connection::Close(Reactor::Ending ending) {
    if (stream_ != nullptr) reactor_.Close(stream_, ending);
    stream_ = nullptr;
}
