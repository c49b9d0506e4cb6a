#include "event_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The MBAP header: the length field at bytes 4-5 counts the bytes after byte 5.
const size_t kMbapHeaderSize = 7;
const size_t kLengthFieldOffset = 4;
const size_t kLengthFieldBase = 6;
const size_t kFunctionCodeOffset = 7;
const size_t kExceptionReplySize = 9;
const uint8_t kExceptionFlag = 0x80;
// Buffers that grew for a burst are given back once drained, so idle connections stay small.
const size_t kKeepCapacity = 4096;
const int kMaxEvents = 256;
const long long kMaxWaitMs = 60 * 1000;

std::string Describe(const sockaddr_storage &address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

void Release(std::string &buffer) {
    if (buffer.empty() && buffer.capacity() > kKeepCapacity) std::string().swap(buffer);
}

}  // namespace

void ServerStats::Add(const ServerStats &other) {
    connections += other.connections;
    requests += other.requests;
    replies += other.replies;
    for (size_t i = 0; i < sizeof exceptions / sizeof exceptions[0]; ++i)
        exceptions[i] += other.exceptions[i];
    disallowed += other.disallowed;
    evicted += other.evicted;
    timedOut += other.timedOut;
    overflowed += other.overflowed;
    shed += other.shed;
}

EventLoop::EventLoop(const Options &options, PluginAccess &plugin)
    : options_(options),
      plugin_(plugin),
      idleTimeout_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.idleTimeoutSeconds))),
      busyPoll_(std::chrono::microseconds(options.busyPollMicroseconds)) {}

EventLoop::~EventLoop() {
    for (Connection &c : connections_) Close(c);
    for (const Handoff &h : handoffs_) close(h.fd);
    for (int fd : {epoll_, wake_})
        if (fd >= 0) close(fd);
}

bool EventLoop::Init(std::string *error) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &wakeSource_;
    if (epoll_ < 0 || wake_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
        *error = std::string("cannot set up an event loop: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool EventLoop::Watch(int fd, void (*onEvent)(void *), void *context) {
    watched_.emplace_back(onEvent, context);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &watched_.back();
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::Run(std::string *error) {
    epoll_event events[kMaxEvents];
    now_ = Clock::now();
    while (!stopping_.load(std::memory_order_acquire)) {
        const int ready = Wait(events);
        if (ready < 0 && errno != EINTR) {
            *error = std::string("epoll_wait: ") + std::strerror(errno);
            return false;
        }
        now_ = Clock::now();
        for (int i = 0; i < ready; ++i) {
            auto *source = static_cast<EventSource *>(events[i].data.ptr);
            if (source->kind == EventSource::kWake) {
                TakeHandoffs();
            } else if (source->kind == EventSource::kWatched) {
                const auto *watched = static_cast<Watched *>(source);
                watched->onEvent(watched->context);
            } else {
                Connection &c = *static_cast<Connection *>(source);
                // A connection closed earlier in this batch is never reused before the next
                // epoll_wait: Close() removes it from epoll and from the list only.
                if (c.fd < 0) continue;
                if (events[i].events & EPOLLOUT) Flush(c);
                if (c.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))) Read(c);
            }
        }
        if (ready > 0 && busyPoll_.count() > 0) spinUntil_ = now_ + busyPoll_;
        ExpireIdle();
        DropClosed();
        PublishOldest();
    }
    TakeHandoffs();
    for (Connection &c : connections_) Close(c);
    DropClosed();
    return true;
}

void EventLoop::Stop() {
    stopping_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
        // Only EAGAIN, with the counter at its maximum: the loop is being woken anyway.
    }
}

// With --busy-poll the loop keeps polling without sleeping for a while after the last event, so a
// client's next request does not wait for this thread to be woken; it costs a core while it spins.
int EventLoop::Wait(epoll_event *events) {
    while (busyPoll_.count() > 0 && Clock::now() < spinUntil_) {
        const int ready = epoll_wait(epoll_, events, kMaxEvents, 0);
        if (ready != 0) return ready;
    }
    return epoll_wait(epoll_, events, kMaxEvents, NextTimeoutMs());
}

void EventLoop::Adopt(int fd, const sockaddr_storage &peer, bool evictFirst, bool fromOwnThread) {
    open_.fetch_add(1, std::memory_order_relaxed);
    const Handoff handoff{fd, peer, evictFirst};
    if (fromOwnThread) {
        AdoptNow(handoff);
        return;
    }
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> hold(handoffLock_);
        wasEmpty = handoffs_.empty();
        handoffs_.push_back(handoff);
    }
    // One wake-up per batch: the loop takes the whole queue after reading the counter.
    const uint64_t one = 1;
    if (wasEmpty && write(wake_, &one, sizeof one) < 0) {
        // As in Stop: a full counter means a wake-up is already pending.
    }
}

void EventLoop::TakeHandoffs() {
    uint64_t count;
    if (read(wake_, &count, sizeof count) < 0) {
        // EAGAIN: nothing was signalled, the queue is looked at all the same.
    }
    {
        std::lock_guard<std::mutex> hold(handoffLock_);
        taken_.swap(handoffs_);
    }
    // Even when stopping: an accepted connection is counted, then closed with the others.
    for (const Handoff &h : taken_) AdoptNow(h);
    taken_.clear();
}

void EventLoop::AdoptNow(const Handoff &handoff) {
    if (handoff.evictFirst) EvictOldest();
    const int on = 1;
    setsockopt(handoff.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(handoff.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);

    connections_.emplace_back();
    Connection &c = connections_.back();
    c.self = std::prev(connections_.end());
    c.fd = handoff.fd;
    c.lastRequest = now_;
    if (options_.trace) c.peer = Describe(handoff.peer);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = &c;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event) != 0) {
        Close(c);
        return;
    }
    ++stats_.connections;
}

void EventLoop::EvictOldest() {
    for (Connection &oldest : connections_) {
        if (oldest.fd < 0) continue;
        Close(oldest);
        ++stats_.evicted;
        return;
    }
}

// One receive per wake-up and connection: a client that pipelines without pause gets its turn
// like every other, and the loop comes back while bytes are waiting.
void EventLoop::Read(Connection &c) {
    const ssize_t n = recv(c.fd, readBuffer_, sizeof readBuffer_, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(c);
        return;
    }
    if (n < 0) return;
    replies_.clear();
    if (c.input.empty()) {
        const size_t used = HandleFrames(c, readBuffer_, static_cast<size_t>(n));
        c.input.assign(readBuffer_ + used, static_cast<size_t>(n) - used);
    } else {
        c.input.append(readBuffer_, static_cast<size_t>(n));
        c.input.erase(0, HandleFrames(c, c.input.data(), c.input.size()));
        Release(c.input);
    }
    if (replies_.empty()) return;
    if (c.output.empty()) {
        // The common case: everything this read asked for goes out in one send.
        const ssize_t sent = send(c.fd, replies_.data(), replies_.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            Close(c);
            return;
        }
        const size_t done = sent < 0 ? 0 : static_cast<size_t>(sent);
        if (done == replies_.size()) return;
        c.output.assign(replies_, done, std::string::npos);
    } else {
        c.output += replies_;
    }
    if (c.output.size() > options_.maxOutputBytes) {
        ++stats_.overflowed;
        Close(c);
        return;
    }
    Flush(c);
}

// The plug-in lock is taken once for every whole frame of one read, not once per frame.
size_t EventLoop::HandleFrames(Connection &c, const char *data, size_t size) {
    size_t used = 0;
    std::unique_lock<PluginLock> hold(plugin_.lock, std::defer_lock);
    while (size - used >= kMbapHeaderSize) {
        const size_t lengthField = (static_cast<uint8_t>(data[used + kLengthFieldOffset]) << 8) |
                                   static_cast<uint8_t>(data[used + kLengthFieldOffset + 1]);
        // A length of 0 cannot even cover the unit identifier; the header alone is taken as the
        // frame, and the plug-in ignores it as too short.
        const size_t frameSize = kLengthFieldBase + std::max<size_t>(lengthField, 1);
        if (size - used < frameSize) break;
        if (!hold.owns_lock()) hold.lock();
        HandleFrame(c, data + used, frameSize);
        used += frameSize;
    }
    return used;
}

// Called with the plug-in lock held: the reply record is only valid until the next frame the
// plug-in accepts, which may come from another thread once the lock is released.
void EventLoop::HandleFrame(Connection &c, const char *bytes, size_t size) {
    ++stats_.requests;
    if (options_.trace) Trace(c, '>', bytes, size);
    c.lastRequest = now_;
    connections_.splice(connections_.end(), connections_, c.self);
    // The plug-in reads the frame in place and keeps nothing of it, so no copy is made.
    const qt4::BorrowedBytes frame(bytes, static_cast<int>(size));
    if (plugin_.plugin.DataCom(frame.Array()) != 1) return;
    const ComPacket *reply = plugin_.plugin.ComCommunication();
    if (reply == nullptr) return;
    const size_t length =
        static_cast<size_t>(std::max(0, std::min(reply->byteCount, reply->frame.Size())));
    const char *out = reply->frame.Bytes();
    replies_.append(out, length);
    ++stats_.replies;
    if (length == kExceptionReplySize &&
        (static_cast<uint8_t>(out[kFunctionCodeOffset]) & kExceptionFlag))
        ++stats_.exceptions[static_cast<uint8_t>(out[kFunctionCodeOffset + 1])];
    if (options_.trace) Trace(c, '<', out, length);
}

void EventLoop::Flush(Connection &c) {
    while (!c.output.empty()) {
        const ssize_t sent = send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            Close(c);
            return;
        }
        c.output.erase(0, static_cast<size_t>(sent));
    }
    Release(c.output);
    SetWriting(c, !c.output.empty());
}

void EventLoop::SetWriting(Connection &c, bool on) {
    if (c.writing == on) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (on ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    event.data.ptr = &c;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
    c.writing = on;
}

// Closes the socket but keeps the entry until DropClosed, after the batch of events: a pointer
// to it may still be waiting in that batch.
void EventLoop::Close(Connection &c) {
    if (c.fd < 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
    open_.fetch_sub(1, std::memory_order_relaxed);
    closed_.push_back(c.self);
}

void EventLoop::DropClosed() {
    for (auto it : closed_) connections_.erase(it);
    closed_.clear();
}

void EventLoop::ExpireIdle() {
    for (Connection &c : connections_) {
        if (c.fd < 0) continue;
        if (now_ - c.lastRequest < idleTimeout_) break;
        Close(c);
        ++stats_.timedOut;
    }
}

// After DropClosed, so the front is an open connection.
void EventLoop::PublishOldest() {
    oldestRequest_.store(
        connections_.empty() ? kNone : connections_.front().lastRequest.time_since_epoch().count(),
        std::memory_order_relaxed);
}

int EventLoop::NextTimeoutMs() const {
    for (const Connection &c : connections_) {
        if (c.fd < 0) continue;
        const auto left = c.lastRequest + idleTimeout_ - Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        return static_cast<int>(std::max<long long>(0, std::min<long long>(ms, kMaxWaitMs)));
    }
    return -1;
}

// One printf per line: stdio's own lock keeps lines whole, and frames are traced under the
// plug-in lock anyway, so the request and reply lines of one exchange stay together.
void EventLoop::Trace(const Connection &c, char direction, const char *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        hex += digits[static_cast<uint8_t>(bytes[i]) >> 4];
        hex += digits[static_cast<uint8_t>(bytes[i]) & 0xF];
    }
    std::printf("%s %c %s\n", c.peer.c_str(), direction, hex.c_str());
}
