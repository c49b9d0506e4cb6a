#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "socket_address.h"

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

// The tags that tell the listener and the signal descriptor apart from connections in epoll.
char listenTag, signalTag;

}  // namespace

Server::Server(const Options &options, PluginLibrary &plugin)
    : options_(options),
      plugin_(plugin),
      idleTimeout_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.idleTimeoutSeconds))),
      busyPoll_(std::chrono::microseconds(options.busyPollMicroseconds)) {}

Server::~Server() {
    for (Connection &c : connections_) Close(c);
    for (int fd : {listen_, epoll_, signals_, reserve_})
        if (fd >= 0) close(fd);
}

bool Server::Listen(std::string *error) {
    sockaddr_storage address;
    socklen_t length = 0;
    if (!ParseSocketAddress(options_.bind, options_.port, &address, &length)) {
        *error = "not an IPv4 or IPv6 address: " + options_.bind;
        return false;
    }
    listen_ = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (listen_ < 0 || setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listen_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listen_, SOMAXCONN) != 0) {
        *error = "cannot listen on " + options_.bind + " port " + std::to_string(options_.port) +
                 ": " + std::strerror(errno);
        return false;
    }
    getsockname(listen_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.ss_family == AF_INET
                      ? reinterpret_cast<const sockaddr_in &>(address).sin_port
                      : reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return true;
}

bool Server::Run(std::string *error) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signals_ = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    reserve_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listenTag;
    bool ok =
        signals_ >= 0 && epoll_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &event) == 0;
    event.data.ptr = &signalTag;
    ok = ok && epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &event) == 0;
    if (!ok) {
        *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
        return false;
    }

    epoll_event events[kMaxEvents];
    for (bool running = true; running;) {
        const int ready = Wait(events);
        if (ready < 0 && errno != EINTR) {
            *error = std::string("epoll_wait: ") + std::strerror(errno);
            return false;
        }
        now_ = Clock::now();
        for (int i = 0; i < ready; ++i) {
            void *tag = events[i].data.ptr;
            if (tag == &signalTag) {
                running = false;
            } else if (tag == &listenTag) {
                AcceptAll();
            } else {
                Connection &c = *static_cast<Connection *>(tag);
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
    }
    close(listen_);
    listen_ = -1;
    for (Connection &c : connections_) Close(c);
    DropClosed();
    return true;
}

// With --busy-poll the loop keeps polling without sleeping for a while after the last event, so a
// client's next request does not wait for this thread to be woken; it costs a core while it spins.
int Server::Wait(epoll_event *events) {
    while (Clock::now() < spinUntil_) {
        const int ready = epoll_wait(epoll_, events, kMaxEvents, 0);
        if (ready != 0) return ready;
    }
    return epoll_wait(epoll_, events, kMaxEvents, NextTimeoutMs());
}

void Server::AcceptAll() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listen_, reinterpret_cast<sockaddr *>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && reserve_ >= 0) {
                // No descriptor left: use the spare one to take the waiting connection off the
                // queue and close it, so the listener does not stay ready forever.
                close(reserve_);
                const int shed = accept(listen_, nullptr, nullptr);
                if (shed >= 0) close(shed);
                reserve_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
                ++stats_.shed;
                if (shed >= 0) continue;
            }
            return;  // EAGAIN, or a failure that the next wake-up retries
        }
        if (!options_.allow.Allows(peer)) {
            close(fd);
            ++stats_.disallowed;
            continue;
        }
        if (connectionCount_ >= static_cast<size_t>(options_.maxConnections)) {
            for (Connection &oldest : connections_) {
                if (oldest.fd < 0) continue;
                Close(oldest);
                ++stats_.evicted;
                break;
            }
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);

        connections_.emplace_back();
        Connection &c = connections_.back();
        c.self = std::prev(connections_.end());
        c.fd = fd;
        c.lastRequest = now_;
        if (options_.trace) c.peer = Describe(peer);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = &c;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
            Close(c);
            continue;
        }
        ++connectionCount_;
        ++stats_.connections;
    }
}

// One receive per wake-up and connection: a client that pipelines without pause gets its turn
// like every other, and the loop comes back while bytes are waiting.
void Server::Read(Connection &c) {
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

size_t Server::HandleFrames(Connection &c, const char *data, size_t size) {
    size_t used = 0;
    while (size - used >= kMbapHeaderSize) {
        const size_t lengthField = (static_cast<uint8_t>(data[used + kLengthFieldOffset]) << 8) |
                                   static_cast<uint8_t>(data[used + kLengthFieldOffset + 1]);
        // A length of 0 cannot even cover the unit identifier; the header alone is taken as the
        // frame, and the plug-in ignores it as too short.
        const size_t frameSize = kLengthFieldBase + std::max<size_t>(lengthField, 1);
        if (size - used < frameSize) break;
        HandleFrame(c, data + used, frameSize);
        used += frameSize;
    }
    return used;
}

void Server::HandleFrame(Connection &c, const char *bytes, size_t size) {
    ++stats_.requests;
    if (options_.trace) Trace(c, '>', bytes, size);
    c.lastRequest = now_;
    connections_.splice(connections_.end(), connections_, c.self);
    // The plug-in reads the frame in place and keeps nothing of it, so no copy is made.
    const QByteArray frame = QByteArray::fromRawData(bytes, static_cast<int>(size));
    if (plugin_.DataCom(&frame) != 1) return;
    const ComPacket *reply = plugin_.ComCommunication();
    if (reply == nullptr) return;
    const size_t length =
        static_cast<size_t>(std::max(0, std::min(reply->byteCount, reply->frame.size())));
    const char *out = reply->frame.constData();
    replies_.append(out, length);
    ++stats_.replies;
    if (length == kExceptionReplySize &&
        (static_cast<uint8_t>(out[kFunctionCodeOffset]) & kExceptionFlag))
        ++stats_.exceptions[static_cast<uint8_t>(out[kFunctionCodeOffset + 1])];
    if (options_.trace) Trace(c, '<', out, length);
}

void Server::Flush(Connection &c) {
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

void Server::SetWriting(Connection &c, bool on) {
    if (c.writing == on) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (on ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    event.data.ptr = &c;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
    c.writing = on;
}

// Closes the socket but keeps the entry until DropClosed, after the batch of events: a pointer
// to it may still be waiting in that batch.
void Server::Close(Connection &c) {
    if (c.fd < 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
    --connectionCount_;
    closed_.push_back(c.self);
}

void Server::DropClosed() {
    for (auto it : closed_) connections_.erase(it);
    closed_.clear();
}

void Server::ExpireIdle() {
    for (Connection &c : connections_) {
        if (c.fd < 0) continue;
        if (now_ - c.lastRequest < idleTimeout_) break;
        Close(c);
        ++stats_.timedOut;
    }
}

int Server::NextTimeoutMs() const {
    for (const Connection &c : connections_) {
        if (c.fd < 0) continue;
        const auto left = c.lastRequest + idleTimeout_ - Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        return static_cast<int>(std::max<long long>(0, std::min<long long>(ms, 60 * 1000)));
    }
    return -1;
}

void Server::Trace(const Connection &c, char direction, const char *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        hex += digits[static_cast<uint8_t>(bytes[i]) >> 4];
        hex += digits[static_cast<uint8_t>(bytes[i]) & 0xF];
    }
    std::printf("%s %c %s\n", c.peer.c_str(), direction, hex.c_str());
}
