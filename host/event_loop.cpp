#include "event_loop.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/wire/mbap_framing.h"

namespace {

// Buffers that grew for a burst are given back once drained, so idle connections stay small.
const size_t kKeepCapacity = 4096;
// The loop's own reply buffer is one for all its connections. While a client pipelines, freeing
// it after every read and growing it again for the next costs a fresh mapping and its page faults
// each time, so it keeps what a read's replies needed until it has gone unused for a while.
const auto kKeepRepliesFor = std::chrono::seconds(1);
const int kMaxEvents = 256;
const long long kMaxWaitMs = 60 * 1000;
const uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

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

// About what the socket's send buffer takes now without refusing: its size less what it already
// holds. The kernel counts its own overhead against the size as well, so half is taken.
size_t SendRoom(int fd) {
    int size = 0, queued = 0;
    socklen_t length = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0 ||
        ioctl(fd, SIOCOUTQ, &queued) != 0)
        return 0;
    const size_t half = static_cast<size_t>(std::max(0, size)) / 2;
    const size_t held = static_cast<size_t>(std::max(0, queued));
    return half > held ? half - held : 0;
}

}  // namespace

EventLoop::EventLoop(const Options &options, PluginExchange &exchange, TraceOutput *trace,
                     AddressCounts *addresses)
    : options_(options),
      exchange_(exchange),
      trace_(trace),
      addresses_(addresses != nullptr && addresses->limited() ? addresses : nullptr),
      // The option parser keeps the timeout finite and in range, so this cannot overflow.
      idleTimeout_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.idleTimeoutSeconds))),
      busyPoll_(std::chrono::microseconds(options.busyPollMicroseconds)),
      highWater_(options.maxOutputBytes),
      lowWater_(options.maxOutputBytes / 4) {}

EventLoop::~EventLoop() {
    for (Connection &c : connections_) Close(c);
    for (const Handoff &h : handoffs_) close(h.fd);
    for (int fd : {epoll_, wake_})
        if (fd >= 0) close(fd);
}

bool EventLoop::Init(std::string *error) {
    now_ = Clock::now();  // a connection adopted before the first wake-up is idle from now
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
    now_ = Clock::now();
    while (!stopping_.load(std::memory_order_acquire))
        if (RunOnce(-1, error) < 0) return false;
    TakeHandoffs();
    for (Connection &c : connections_) Close(c);
    DropClosed();
    return true;
}

int EventLoop::RunOnce(int timeoutMs, std::string *error) {
    epoll_event events[kMaxEvents];
    const int ready = Wait(events, timeoutMs);
    if (ready < 0 && errno != EINTR) {
        *error = std::string("epoll_wait: ") + std::strerror(errno);
        return -1;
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
            const uint32_t happened = events[i].events;
            // A reset or an error: nothing more can be delivered.
            if (happened & (EPOLLERR | EPOLLHUP)) {
                Close(c);
                continue;
            }
            if (happened & EPOLLOUT) OnWritable(c);
            if (c.fd >= 0 && (happened & kReadEvents)) Read(c);
        }
    }
    if (ready > 0 && busyPoll_.count() > 0) spinUntil_ = now_ + busyPoll_;
    ExpireIdle();
    ReleaseReplies();
    DropClosed();
    return std::max(ready, 0);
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
int EventLoop::Wait(epoll_event *events, int timeoutMs) {
    while (busyPoll_.count() > 0 && Clock::now() < spinUntil_) {
        const int ready = epoll_wait(epoll_, events, kMaxEvents, 0);
        if (ready != 0) return ready;
    }
    int timeout = NextTimeoutMs();
    if (timeoutMs >= 0 && (timeout < 0 || timeout > timeoutMs)) timeout = timeoutMs;
    return epoll_wait(epoll_, events, kMaxEvents, timeout);
}

void EventLoop::Adopt(int fd, const sockaddr_storage &peer, AtCapacity atCapacity, From from) {
    // Counted before the handoff, so the acceptor's next choice already sees it.
    open_.fetch_add(1, std::memory_order_relaxed);
    unclaimed_.fetch_add(1, std::memory_order_relaxed);
    const Handoff handoff{fd, peer, atCapacity};
    if (from == From::kThisLoop) {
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

void EventLoop::Refuse(int fd) {
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

// Only the acceptor takes reservations, so nothing but this loop's own departures can come in
// between the load and the exchange.
bool EventLoop::ClaimProbationer() {
    long unclaimed = unclaimed_.load(std::memory_order_relaxed);
    while (unclaimed > 0)
        if (unclaimed_.compare_exchange_weak(unclaimed, unclaimed - 1, std::memory_order_relaxed))
            return true;
    return false;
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

// The handoffs reach the loop in the order the acceptor made them, so a connection on probation
// that was on its way when the acceptor reserved it is adopted before the newcomer that displaces
// it.
void EventLoop::AdoptNow(const Handoff &handoff) {
    if (handoff.atCapacity == AtCapacity::kDisplace && !DisplaceOldestProbationer()) {
        // The one reserved was served or closed meanwhile: the newcomer's reservation and its own
        // place on probation cancel out, so only the counts of the connection are given back.
        open_.fetch_sub(1, std::memory_order_relaxed);
        if (addresses_ != nullptr) addresses_->Remove(AddressCounts::KeyOf(handoff.peer));
        Refuse(handoff.fd);
        ++stats_.refusedFull;
        return;
    }
    const int on = 1;
    setsockopt(handoff.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(handoff.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);

    connections_.emplace_back();
    Connection &c = connections_.back();
    c.self = std::prev(connections_.end());
    c.fd = handoff.fd;
    c.lastRequest = now_;
    probation_.push_back(&c);
    c.probation = std::prev(probation_.end());
    if (addresses_ != nullptr) c.address = AddressCounts::KeyOf(handoff.peer);
    if (trace_ != nullptr) c.peer = Describe(handoff.peer);
    epoll_event event{};
    event.events = c.events = kReadEvents;
    event.data.ptr = &c;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event) != 0) {
        Close(c);
        return;
    }
    ++stats_.connections;
}

// A closed connection leaves probation at once, so the front is open. Its reservation was taken
// when the newcomer was accepted: it is handed back here, as Close takes one off.
bool EventLoop::DisplaceOldestProbationer() {
    if (probation_.empty()) return false;
    unclaimed_.fetch_add(1, std::memory_order_relaxed);
    Close(*probation_.front());
    ++stats_.evicted;
    return true;
}

void EventLoop::LeaveProbation(Connection &c) {
    if (c.served) return;
    c.served = true;
    probation_.erase(c.probation);
    unclaimed_.fetch_sub(1, std::memory_order_relaxed);
}

// One receive per wake-up and connection: a client that pipelines without pause gets its turn
// like every other, and the loop comes back while bytes are waiting.
void EventLoop::Read(Connection &c) {
    if (c.paused || c.endOfInput) return;
    const ssize_t n = recv(c.fd, readBuffer_, sizeof readBuffer_, 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) Close(c);
        return;
    }
    if (n == 0) {
        // No more requests; a partial frame can never be completed.
        c.endOfInput = true;
        c.input.clear();
        Release(c.input);
        UpdateEvents(c);
    } else if (c.input.empty()) {
        const size_t used = Serve(c, readBuffer_, static_cast<size_t>(n));
        c.input.assign(readBuffer_ + used, static_cast<size_t>(n) - used);
    } else {
        c.input.append(readBuffer_, static_cast<size_t>(n));
        ServeInput(c);
    }
    FinishIfDone(c);
}

void EventLoop::OnWritable(Connection &c) {
    Flush(c);
    if (c.fd >= 0 && !c.paused && !c.input.empty()) ServeInput(c);
    FinishIfDone(c);
}

void EventLoop::ServeInput(Connection &c) {
    c.input.erase(0, Serve(c, c.input.data(), c.input.size()));
    Release(c.input);
}

// Hands the whole frames at the start of [data, data + size) to the plug-in, a bounded batch per
// hold of its lock, and sends their replies in order; stops early when the connection's unsent
// replies pass the high-water mark. Returns the bytes used.
//
// The replies of one read go out in one send where the socket can take them: each send wakes
// the client, and a pipelining client woken for every high-water mark's worth of its replies
// spends more on those wake-ups than on its requests (docs/performance.md has the figures).
// So replies are built up to the mark, and past it, once per call, up to what the socket's
// buffer takes now: the replies that stay unsent, and with them the mark, are not exceeded by
// more than that estimate's error. The lock is still released after every batch.
size_t EventLoop::Serve(Connection &c, const char *data, size_t size) {
    size_t used = 0;
    const PluginExchange::TraceSink trace{trace_, &c.peer};
    size_t room = highWater_ > c.output.size() ? highWater_ - c.output.size() : 1;
    bool widened = false;
    while (c.fd >= 0 && !c.paused) {
        size_t count = 0;
        for (size_t at = used; count < PluginExchange::kFramesPerHold; ++count) {
            const size_t frame = mbap::CompleteFrame(data + at, size - at);
            if (frame == 0) break;
            frames_[count] = {data + at, frame};
            at += frame;
        }
        if (count == 0) break;
        const size_t handled =
            exchange_.Exchange(frames_, count, &replies_, room, outcomes_, trace);
        for (size_t i = 0; i < handled; ++i) used += frames_[i].size;
        Served(c, outcomes_, handled);
        if (trace_ != nullptr) trace_->Flush();  // outside the lock, never blocking
        if (replies_.size() < room) continue;
        if (!widened && c.output.empty()) {
            widened = true;
            room += SendRoom(c.fd);
            if (replies_.size() < room) continue;
        }
        // Mid-stream, replies go out once they fill the room; the rest after the last batch.
        Deliver(c);
        room = highWater_ > c.output.size() ? highWater_ - c.output.size() : 1;
    }
    if (c.fd >= 0) Deliver(c);
    return used;
}

// After the lock is released: the connection and the counts take what a batch produced.
void EventLoop::Served(Connection &c, const PluginExchange::Outcome *outcomes, size_t count) {
    if (count == 0) return;
    stats_.requests += count;
    for (size_t i = 0; i < count; ++i) {
        if (!outcomes[i].answered) continue;
        ++stats_.replies;
        if (outcomes[i].exception >= 0) ++stats_.exceptions[outcomes[i].exception];
        LeaveProbation(c);
    }
    c.lastRequest = now_;
    connections_.splice(connections_.end(), connections_, c.self);
}

// Sends the replies just built after those already waiting.
void EventLoop::Deliver(Connection &c) {
    if (replies_.empty()) return;
    if (c.output.empty()) {
        // The common case: everything one read asked for goes out in one send.
        const ssize_t sent = send(c.fd, replies_.data(), replies_.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            replies_.clear();
            Close(c);
            return;
        }
        const size_t done = sent < 0 ? 0 : static_cast<size_t>(sent);
        if (done < replies_.size()) c.output.assign(replies_, done, std::string::npos);
    } else {
        c.output += replies_;
    }
    replies_.clear();
    if (replies_.capacity() > kKeepCapacity) repliesUsed_ = now_;
    if (!c.output.empty()) Flush(c);
}

// Replies the socket takes count as activity: a client still reading what it is owed (paused,
// or after its end of file) is not idle.
void EventLoop::Flush(Connection &c) {
    const size_t before = c.output.size();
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
    if (c.output.size() < before) {
        c.lastRequest = now_;
        connections_.splice(connections_.end(), connections_, c.self);
    }
    Release(c.output);
    UpdateEvents(c);
}

// Pauses reading above the high-water mark and resumes below the low one; writes are watched
// while replies wait.
void EventLoop::UpdateEvents(Connection &c) {
    if (c.output.size() >= highWater_)
        c.paused = true;
    else if (c.output.size() <= lowWater_)
        c.paused = false;
    const uint32_t wanted = (c.paused || c.endOfInput ? 0u : kReadEvents) |
                            (c.output.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
    if (wanted == c.events) return;
    epoll_event event{};
    event.events = c.events = wanted;
    event.data.ptr = &c;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
}

// A client that sent end of file is closed once it has been sent every reply it is owed.
void EventLoop::FinishIfDone(Connection &c) {
    if (c.fd >= 0 && c.endOfInput && c.output.empty() &&
        mbap::CompleteFrame(c.input.data(), c.input.size()) == 0)
        Close(c);
}

// Closes the socket but keeps the entry until DropClosed, after the batch of events: a pointer
// to it may still be waiting in that batch. A reset discards what the kernel still holds to send.
// The counts the acceptor reads are given back first, so a peer that sees the close and connects
// again finds its place free.
void EventLoop::Close(Connection &c, Ending ending) {
    if (c.fd < 0) return;
    if (!c.served) {
        probation_.erase(c.probation);
        unclaimed_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (addresses_ != nullptr) addresses_->Remove(c.address);
    open_.fetch_sub(1, std::memory_order_relaxed);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    if (ending == Ending::kReset) {
        const linger abortive{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    close(c.fd);
    c.fd = -1;
    closed_.push_back(c.self);
}

void EventLoop::DropClosed() {
    for (auto it : closed_) connections_.erase(it);
    closed_.clear();
}

// A connection that still owes replies, here or in the kernel's send queue, has stopped reading
// them: it is reset, so the kernel does not keep trying to deliver them to a peer that will not
// take them.
void EventLoop::ExpireIdle() {
    for (Connection &c : connections_) {
        if (c.fd < 0) continue;
        if (now_ - c.lastRequest < idleTimeout_) break;
        int queued = 0;
        if (c.output.empty() && (ioctl(c.fd, SIOCOUTQ, &queued) != 0 || queued == 0)) {
            ++stats_.timedOut;
            Close(c);
        } else {
            ++stats_.notReading;
            Close(c, Ending::kReset);
        }
    }
}

EventLoop::Held EventLoop::held() const {
    Held total;
    for (const Connection &c : connections_) {
        if (c.fd < 0) continue;
        total.requests += c.input.size();
        total.replies += c.output.size();
    }
    return total;
}

void EventLoop::ReleaseReplies() {
    if (replies_.capacity() > kKeepCapacity && now_ - repliesUsed_ >= kKeepRepliesFor)
        std::string().swap(replies_);
}

// Until the next idle timeout, or until a kept reply buffer is due to be given back.
int EventLoop::NextTimeoutMs() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Connection &c : connections_) {
        if (c.fd < 0) continue;
        next = c.lastRequest + idleTimeout_;
        break;
    }
    if (replies_.capacity() > kKeepCapacity) next = std::min(next, repliesUsed_ + kKeepRepliesFor);
    if (next == Clock::time_point::max()) return -1;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    return static_cast<int>(std::max<long long>(0, std::min<long long>(ms, kMaxWaitMs)));
}
