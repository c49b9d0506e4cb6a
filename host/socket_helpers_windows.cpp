#include <winsock2.h>
#include <ws2tcpip.h>

#include "socket_helpers.h"

namespace {

// A client's send buffer, fixed at Windows' own default: Winsock does not say how much of it is
// taken, so the reactor knows replies wait for a client only by its send staying pending, which
// a buffer left to grow (as Wine's, a Linux socket's, does to megabytes) would hide.
const int kClientSendBuffer = 64 * 1024;

}  // namespace

namespace socket_helpers {

void CloseWithReset(Reactor::Socket socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    const linger abortive{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive),
               sizeof abortive);
    closesocket(s);
}

void SetClientOptions(Reactor::Socket socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&kClientSendBuffer),
               sizeof kClientSendBuffer);
}

// Winsock does not say how much of its send buffer is taken: half its size, as on Linux for an
// empty one (the reactor gives no room while a send of its own is pending).
size_t SendRoom(Reactor::Socket socket) {
    int size = 0;
    int length = sizeof size;
    if (getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF,
                   reinterpret_cast<char *>(&size), &length) != 0 ||
        size <= 0)
        return 0;
    return static_cast<size_t>(size) / 2;
}

// Nor what the peer has not acknowledged: the socket is taken to hold nothing beyond the sends
// the reactor still has pending, which it knows itself.
bool Undelivered(Reactor::Socket) { return false; }

}  // namespace socket_helpers
