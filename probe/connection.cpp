#include "connection.h"

#ifdef _WIN32
// WSAPoll is declared for Windows Vista (0x0600) and later.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#error "quorvel-probe waits with WSAPoll: build it with _WIN32_WINNT of 0x0600 or more"
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/wire/mbap_framing.h"

namespace probe {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Handle = SOCKET;
using PollEntry = WSAPOLLFD;
const Handle kNoSocket = INVALID_SOCKET;
void CloseHandle(Handle s) { closesocket(s); }
bool SetNonBlocking(Handle s) {
    u_long nonBlocking = 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}
bool ConnectPending() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool Interrupted() { return WSAGetLastError() == WSAEINTR; }
int Poll(PollEntry *entry, int timeoutMs) { return WSAPoll(entry, 1, timeoutMs); }
const int kSendFlags = 0;
#else
using Handle = int;
using PollEntry = pollfd;
const Handle kNoSocket = -1;
void CloseHandle(Handle s) { close(s); }
bool SetNonBlocking(Handle s) {
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool ConnectPending() { return errno == EINPROGRESS; }
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
bool Interrupted() { return errno == EINTR; }
int Poll(PollEntry *entry, int timeoutMs) { return poll(entry, 1, timeoutMs); }
const int kSendFlags = MSG_NOSIGNAL;
#endif

// A failure on the socket: a reset, a refused connection, a closed peer. WSAPoll reports a
// connection that failed with these (and not as writable), poll with these beside writable.
const short kFailed = POLLERR | POLLHUP | POLLNVAL;

Handle AsHandle(long long s) { return static_cast<Handle>(s); }

// Rounded up, so that a wait never ends before its deadline.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for one socket to be readable (POLLIN) or writable (POLLOUT), or to fail, until the
// deadline: what poll reported, 0 when the time is up. poll, unlike select's fixed fd_set,
// takes a socket of any descriptor number.
short WaitFor(Handle s, short events, Clock::time_point deadline) {
    for (;;) {
        PollEntry entry;
        std::memset(&entry, 0, sizeof entry);
        entry.fd = s;
        entry.events = events;
        const int n = Poll(&entry, MillisecondsLeft(deadline));
        if (n > 0) return entry.revents;
        if (n == 0 || !Interrupted()) return 0;
    }
}

}  // namespace

Network::Network() {
#ifdef _WIN32
    WSADATA data;
    ready_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
    signal(SIGPIPE, SIG_IGN);
    ready_ = true;
#endif
}

Network::~Network() {
#ifdef _WIN32
    if (ready_) WSACleanup();
#endif
}

Connection::~Connection() { Close(); }

bool Connection::Open(const std::string &host, const std::string &port, int timeoutMs,
                      std::string *error) {
    Close();
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        *error = "cannot resolve " + host;
        return false;
    }
    *error =
        "no answer from " + host + " port " + port + " within " + std::to_string(timeoutMs) + " ms";
    for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
        Handle s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == kNoSocket) continue;
        bool connected = false;
        if (SetNonBlocking(s)) {
            if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
                connected = true;
            } else if (ConnectPending()) {
                const short ready =
                    WaitFor(s, POLLOUT, Clock::now() + std::chrono::milliseconds(timeoutMs));
                int failure = 0;
                socklen_t length = sizeof failure;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&failure), &length);
                connected = (ready & POLLOUT) != 0 && (ready & kFailed) == 0 && failure == 0;
                // Failed, as reported by the wait or recorded on the socket even when the wait
                // saw nothing; otherwise still pending when the time ran out.
                if ((ready != 0 && !connected) || failure != 0)
                    *error = "connection to " + host + " port " + port + " refused";
            }
        }
        if (connected) {
            const int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
            socket_ = static_cast<long long>(s);
            sendTimeoutMs_ = timeoutMs;
            break;
        }
        CloseHandle(s);
    }
    freeaddrinfo(found);
    return socket_ != -1;
}

bool Connection::Send(const std::string &bytes) {
    if (socket_ == -1) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = send(AsHandle(socket_), bytes.data() + done,
                           static_cast<int>(bytes.size() - done), kSendFlags);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || !WouldBlock() || Clock::now() >= deadline ||
                   WaitFor(AsHandle(socket_), POLLOUT, deadline) == 0) {
            return false;
        }
    }
    return true;
}

Received Connection::ReceiveFrame(int timeoutMs, std::string *frame) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t size = mbap::CompleteFrameSize(pending_.data(), pending_.size());
        if (size != 0) {
            *frame = pending_.substr(0, size);
            pending_.erase(0, size);
            return Received::Frame;
        }
        *frame = pending_;
        if (socket_ == -1) return Received::Closed;
        if (WaitFor(AsHandle(socket_), POLLIN, deadline) == 0) return Received::Timeout;
        char buffer[1024];
        const int n = recv(AsHandle(socket_), buffer, sizeof buffer, 0);
        if (n > 0) {
            pending_.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || !WouldBlock()) {
            Close();
            return Received::Closed;
        } else if (Clock::now() >= deadline) {
            return Received::Timeout;  // readiness that held no data, and no time to wait again
        }
    }
}

void Connection::Close() {
    if (socket_ != -1) CloseHandle(AsHandle(socket_));
    socket_ = -1;
}

}  // namespace probe
