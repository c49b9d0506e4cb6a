#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "socket_helpers.h"

namespace socket_helpers {

void CloseWithReset(Reactor::Socket socket) {
    const int fd = static_cast<int>(socket);
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

void SetClientOptions(Reactor::Socket socket) {
    const int fd = static_cast<int>(socket);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

// The buffer's size less what it already holds. The kernel counts its own overhead against the
// size as well, so half is taken.
size_t SendRoom(Reactor::Socket socket) {
    const int fd = static_cast<int>(socket);
    int size = 0, queued = 0;
    socklen_t length = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0 ||
        ioctl(fd, SIOCOUTQ, &queued) != 0)
        return 0;
    const size_t half = static_cast<size_t>(std::max(0, size)) / 2;
    const size_t held = static_cast<size_t>(std::max(0, queued));
    return half > held ? half - held : 0;
}

// A socket that cannot be asked is taken to hold nothing.
bool Undelivered(Reactor::Socket socket) {
    int queued = 0;
    return ioctl(static_cast<int>(socket), SIOCOUTQ, &queued) == 0 && queued > 0;
}

}  // namespace socket_helpers
