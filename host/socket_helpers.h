// The few things done to a socket outside the reactor's operations, one place for each, with no
// platform header in the interface (socket_helpers_posix.cpp is the Linux side).
#ifndef QUORVEL_HOST_SOCKET_HELPERS_H
#define QUORVEL_HOST_SOCKET_HELPERS_H

#include <cstddef>

#include "reactor.h"

namespace socket_helpers {

// Closes with a reset: the server keeps nothing of the socket (no TIME_WAIT, no orphan waiting
// for the peer's end), which matters under a flood of refusals, and the client sees the same
// whether or not its request had already arrived (a close with unread bytes is a reset anyway).
void CloseWithReset(Reactor::Socket socket);
// An accepted client's socket: no delay for small replies, and keepalive, so a vanished peer is
// found out even when the idle timeout is set longer than the system's keepalive timers.
void SetClientOptions(Reactor::Socket socket);
// About what the socket's send buffer takes now without refusing.
size_t SendRoom(Reactor::Socket socket);
// Whether the system still holds bytes sent on the socket that the peer has not taken.
bool Undelivered(Reactor::Socket socket);

}  // namespace socket_helpers

#endif  // QUORVEL_HOST_SOCKET_HELPERS_H
