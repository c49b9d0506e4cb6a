// A TCP client's socket, as the tests and the load generators open and close theirs: connected
// from a chosen source address without taking a port before the connect, and closed with a reset
// where the close is not what is being driven, so that no TIME_WAIT is left behind.
#ifndef QUORVEL_COMMON_WIRE_CLIENT_SOCKET_H
#define QUORVEL_COMMON_WIRE_CLIENT_SOCKET_H

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/wire/socket_address.h"

struct ConnectOptions {
    // The local address; none: the system's choice. Bound with IP_BIND_ADDRESS_NO_PORT, so the
    // port is still picked at the connect, by the whole four-tuple, as for any client: a bind
    // that picked it alone would fail among many other sockets on the machine.
    const char *source = nullptr;
    // SO_RCVBUF before the connect, so that the window the connection opens with matches it;
    // 0: the default.
    int receiveBuffer = 0;
    // The connect started and not waited for (EINPROGRESS counts as success).
    bool nonBlocking = false;
};

// A socket connected (or connecting) to address:port, TCP_NODELAY on and close-on-exec; -1 on
// failure, with errno kept.
inline int ConnectTcp(const std::string &address, int port, const ConnectOptions &options = {}) {
    sockaddr_storage target;
    socklen_t length = 0;
    if (!ParseSocketAddress(address, port, &target, &length)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(target.ss_family,
                          SOCK_STREAM | SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (options.receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer,
                   sizeof options.receiveBuffer);
    bool ok = true;
    if (options.source != nullptr) {
        sockaddr_storage local;
        socklen_t localLength = 0;
        ok = ParseSocketAddress(options.source, 0, &local, &localLength) &&
             setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) == 0 &&
             bind(fd, reinterpret_cast<sockaddr *>(&local), localLength) == 0;
    }
    if (ok && connect(fd, reinterpret_cast<sockaddr *>(&target), length) != 0)
        ok = options.nonBlocking && errno == EINPROGRESS;
    if (!ok) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Closes with a reset (SO_LINGER 0): the connection ends at once on both sides, and neither
// keeps a TIME_WAIT socket for it.
inline void CloseWithReset(int fd) {
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

#endif  // QUORVEL_COMMON_WIRE_CLIENT_SOCKET_H
