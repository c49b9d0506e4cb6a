#include "connection.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/wire/mbap_framing.h"

namespace probe {

namespace {

#ifdef _WIN32
using Handle = SOCKET;
const Handle kNoSocket = INVALID_SOCKET;
void CloseHandle(Handle s) { closesocket(s); }
bool SetBlocking(Handle s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}
bool ConnectPending() { return WSAGetLastError() == WSAEWOULDBLOCK; }
const int kSendFlags = 0;
#else
using Handle = int;
const Handle kNoSocket = -1;
void CloseHandle(Handle s) { close(s); }
bool SetBlocking(Handle s, bool blocking) {
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 &&
           fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
bool ConnectPending() { return errno == EINPROGRESS; }
const int kSendFlags = MSG_NOSIGNAL;
#endif

Handle AsHandle(long long s) { return static_cast<Handle>(s); }

// select() on one socket, for reading or writing, at most timeoutMs: the call both systems
// have, and all a single connection needs.
bool WaitFor(Handle s, bool forWrite, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait;
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    const int n = select(static_cast<int>(s) + 1, forWrite ? nullptr : &set,
                         forWrite ? &set : nullptr, nullptr, &wait);
    return n > 0;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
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
        if (SetBlocking(s, false)) {
            if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
                connected = true;
            } else if (ConnectPending() && WaitFor(s, true, timeoutMs)) {
                int failure = 0;
                socklen_t length = sizeof failure;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&failure), &length);
                connected = failure == 0;
                if (!connected) *error = "connection to " + host + " port " + port + " refused";
            }
        }
        if (connected && SetBlocking(s, true)) {
            const int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
            socket_ = static_cast<long long>(s);
            break;
        }
        CloseHandle(s);
    }
    freeaddrinfo(found);
    return socket_ != -1;
}

bool Connection::Send(const std::string &bytes) {
    if (socket_ == -1) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = send(AsHandle(socket_), bytes.data() + done,
                           static_cast<int>(bytes.size() - done), kSendFlags);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Connection::WaitReadable(int timeoutMs) {
    return WaitFor(AsHandle(socket_), false, timeoutMs);
}

Received Connection::ReceiveFrame(int timeoutMs, std::string *frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t size = mbap::CompleteFrame(pending_.data(), pending_.size());
        if (size != 0) {
            *frame = pending_.substr(0, size);
            pending_.erase(0, size);
            return Received::Frame;
        }
        *frame = pending_;
        if (socket_ == -1) return Received::Closed;
        if (!WaitReadable(MillisecondsLeft(deadline))) return Received::Timeout;
        char buffer[1024];
        const int n = recv(AsHandle(socket_), buffer, sizeof buffer, 0);
        if (n <= 0) {
            Close();
            return Received::Closed;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

void Connection::Close() {
    if (socket_ != -1) CloseHandle(AsHandle(socket_));
    socket_ = -1;
}

}  // namespace probe
