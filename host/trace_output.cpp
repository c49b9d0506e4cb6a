#include "trace_output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "hex.h"

namespace {

// Lines waiting to be written at most; past it new lines are dropped at once.
const size_t kMaxPending = 1 << 20;
// One write at most: a pipe takes a write of up to PIPE_BUF bytes whole or not at all, and once
// poll reports room it takes one without blocking. A trace line is well under it (about 600
// bytes for the largest frame).
const size_t kMaxWrite = PIPE_BUF;

size_t Lines(const char *text, size_t size) {
    return static_cast<size_t>(std::count(text, text + size, '\n'));
}

// The end of the whole lines in [at, at + kMaxWrite).
size_t ChunkEnd(const std::string &text, size_t at) {
    if (text.size() - at <= kMaxWrite) return text.size();
    const size_t newline = text.rfind('\n', at + kMaxWrite - 1);
    return newline == std::string::npos || newline < at ? text.size() : newline + 1;
}

bool Writable(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// Writes one chunk; false when the output did not take all of it.
bool WriteChunk(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void TraceOutput::Record(const std::string &peer, char direction, const char *bytes, size_t size) {
    std::lock_guard<std::mutex> hold(pendingLock_);
    if (pending_.size() + peer.size() + 4 + 2 * size > kMaxPending) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pending_ += peer;
    pending_ += ' ';
    pending_ += direction;
    pending_ += ' ';
    AppendHex(&pending_, bytes, size);
    pending_ += '\n';
}

void TraceOutput::Flush() {
    std::lock_guard<std::mutex> writing(writeLock_);
    {
        std::lock_guard<std::mutex> hold(pendingLock_);
        if (pending_.empty()) return;
        writing_.swap(pending_);
    }
    size_t at = 0;
    while (at < writing_.size()) {
        const size_t end = ChunkEnd(writing_, at);
        if (!Writable(fd_, 0) || !WriteChunk(fd_, writing_.data() + at, end - at)) break;
        at = end;
    }
    if (at < writing_.size())
        dropped_.fetch_add(Lines(writing_.data() + at, writing_.size() - at),
                           std::memory_order_relaxed);
    writing_.clear();
    if (writing_.capacity() > kMaxWrite * 4) std::string().swap(writing_);
}

bool WriteWithin(int fd, const std::string &text, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (size_t at = 0; at < text.size();) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const size_t end = ChunkEnd(text, at);
        if (!Writable(fd, static_cast<int>(std::max<long long>(0, left))) ||
            !WriteChunk(fd, text.data() + at, end - at))
            return false;
        at = end;
    }
    return true;
}
