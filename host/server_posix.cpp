// The server's Linux side: the listener, SIGINT and SIGTERM through a signal descriptor, and
// accept4 with a spare descriptor for when none are left.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server.h"
#include "socket_helpers.h"

namespace {

int OpenSpare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

Server::~Server() {
    loops_.clear();
    for (int fd : {static_cast<int>(listen_), signals_, spare_})
        if (fd >= 0) close(fd);
}

bool Server::OpenListener(std::string *error) {
    sockaddr_storage address;
    socklen_t length = 0;
    if (!ParseSocketAddress(options_.bind, options_.port, &address, &length)) {
        *error = "not an IPv4 or IPv6 address: " + options_.bind;
        return false;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    listen_ = fd;
    const int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        *error = "cannot listen on " + options_.bind + " port " + std::to_string(options_.port) +
                 ": " + std::strerror(errno);
        return false;
    }
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = PortOf(address);
    return true;
}

void Server::CloseListener() {
    close(static_cast<int>(listen_));
    listen_ = -1;
}

// Blocked before any loop thread starts, so every thread inherits the mask and the signals
// reach only the signal descriptor.
void Server::BlockStopRequests() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signals_ = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    spare_ = OpenSpare();
}

bool Server::WatchListenerAndStopRequests(std::string *error) {
    listening_ = loops_[0]->Watch(listen_, OnListener, this);
    if (signals_ < 0 || listening_ == nullptr || !loops_[0]->Watch(signals_, OnSignal, this)) {
        *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
        return false;
    }
    return true;
}

Server::Accepted Server::AcceptOne(Reactor::Socket *socket, sockaddr_storage *peer) {
    // Given up at the last wake-up to shed one, or never had: taken again before it is needed.
    if (spare_ < 0) spare_ = OpenSpare();
    socklen_t length = sizeof *peer;
    const int fd = accept4(static_cast<int>(listen_), reinterpret_cast<sockaddr *>(peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        *socket = fd;
        return Accepted::kSocket;
    }
    if (errno == EINTR || errno == ECONNABORTED) return Accepted::kRetry;
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
        return ShedQueued() ? Accepted::kRetry : Accepted::kPause;
    return Accepted::kNone;  // EAGAIN
}

// A connection waits and no descriptor is left: the spare is given up to take it off the queue
// and close it (counted as shed), so that the listener does not stay ready. False when that
// cannot be done (no spare, or the system is out of memory, not descriptors).
bool Server::ShedQueued() {
    if (spare_ < 0 || (errno != EMFILE && errno != ENFILE)) return false;
    close(spare_);
    const int shed = accept(static_cast<int>(listen_), nullptr, nullptr);
    // Closed first, so that the spare takes its place again.
    if (shed >= 0) socket_helpers::CloseWithReset(shed);
    spare_ = OpenSpare();
    if (shed < 0) return false;
    ++loops_[0]->stats().accepted;
    ++loops_[0]->stats().shed;
    return true;
}
