#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/wire/socket_address.h"
#include "socket_helpers.h"

namespace {

// The connections one wake-up of the first loop accepts at most. The listener stays ready while
// more wait, so the rest are taken at the next wake-up, after the loop's own clients have had
// their turn: under a flood, accepting without end held them for tens of milliseconds.
const int kMaxAcceptsPerWakeUp = 16;
// How long the listener is left out of the wait when a connection waits and no descriptor can
// be had for it, not even by giving up the spare: long against a wake-up, so the loop does not
// spin on a listener that stays ready, short against a client's connect timeout.
const auto kAcceptPause = std::chrono::milliseconds(100);

int OpenSpare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// What --max-per-address counts of a peer: its address without the port.
std::string AddressKey(const sockaddr_storage &peer) {
    if (peer.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(peer);
        return std::string(reinterpret_cast<const char *>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(peer);
    return std::string(reinterpret_cast<const char *>(&v6.sin6_addr), sizeof v6.sin6_addr);
}

// The peer as --trace names it.
std::string Describe(const sockaddr_storage &peer) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(peer);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(peer);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

}  // namespace

Server::Server(const Options &options, PluginExchange &exchange, TraceOutput *trace)
    : options_(options),
      exchange_(exchange),
      trace_(trace),
      admission_(static_cast<size_t>(options.threads), static_cast<size_t>(options.maxConnections),
                 options.maxPerAddress) {}

Server::~Server() {
    loops_.clear();
    for (int fd : {listen_, signals_, spare_})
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
    return SetUpLoops(error);
}

bool Server::SetUpLoops(std::string *error) {
    // Blocked before any loop thread starts, so every thread inherits the mask and the signals
    // reach only the signal descriptor.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signals_ = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    spare_ = OpenSpare();
    const EventLoop::Settings settings{options_.idleTimeoutSeconds, options_.busyPollMicroseconds,
                                       options_.maxOutputBytes};
    for (size_t i = 0; i < static_cast<size_t>(options_.threads); ++i) {
        loops_.push_back(std::make_unique<EventLoop>(settings, exchange_, trace_,
                                                     admission_.loop(i), admission_.addresses()));
        if (!loops_.back()->Init(error)) return false;
    }
    listening_ = loops_[0]->Watch(listen_, OnListener, this);
    if (signals_ < 0 || listening_ == nullptr || !loops_[0]->Watch(signals_, OnSignal, this)) {
        *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool Server::Run(std::string *error) {
    std::vector<std::thread> threads;
    std::vector<std::string> errors(loops_.size());
    for (size_t i = 1; i < loops_.size(); ++i)
        threads.emplace_back([this, i, &errors] {
            if (!loops_[i]->Run(&errors[i])) OnSignal(this);
        });
    const bool ok = loops_[0]->Run(&errors[0]);
    for (auto &loop : loops_) loop->Stop();
    for (auto &t : threads) t.join();
    close(listen_);
    listen_ = -1;
    for (const std::string &e : errors)
        if (!e.empty()) *error = e;
    return ok && error->empty();
}

std::vector<ServerStats> Server::ThreadStats() const {
    std::vector<ServerStats> stats;
    for (const auto &loop : loops_) stats.push_back(loop->stats());
    return stats;
}

void Server::OnListener(void *self) { static_cast<Server *>(self)->AcceptAll(); }

// Stopping the first loop ends Run, which stops the others.
void Server::OnSignal(void *self) { static_cast<Server *>(self)->loops_[0]->Stop(); }

// On the first loop's thread. A newcomer that finds no room is reset at once rather than left in
// the listen queue: the queue keeps moving under a flood, and the client learns at once.
void Server::AcceptAll() {
    ServerStats &stats = loops_[0]->stats();
    // Given up at the last wake-up to shed one, or never had: taken again before it is needed.
    if (spare_ < 0) spare_ = OpenSpare();
    for (int accepted = 0; accepted < kMaxAcceptsPerWakeUp; ++accepted) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listen_, reinterpret_cast<sockaddr *>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            ++stats.accepted;
            Place(fd, peer, stats);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
            if (OutOfDescriptors()) continue;
            loops_[0]->PauseWatch(listening_, kAcceptPause);
        }
        return;  // EAGAIN, or a failure that the next wake-up retries
    }
}

// A connection waits and no descriptor is left: the spare is given up to take it off the queue
// and close it (counted as shed), so that the listener does not stay ready. False when that
// cannot be done (no spare, or the system is out of memory, not descriptors).
bool Server::OutOfDescriptors() {
    if (spare_ < 0 || (errno != EMFILE && errno != ENFILE)) return false;
    close(spare_);
    const int shed = accept(listen_, nullptr, nullptr);
    spare_ = OpenSpare();
    if (shed < 0) return false;
    socket_helpers::CloseWithReset(shed);
    ++loops_[0]->stats().accepted;
    ++loops_[0]->stats().shed;
    return true;
}

void Server::Place(int fd, const sockaddr_storage &peer, ServerStats &stats) {
    const std::string address = admission_.addresses().limited() ? AddressKey(peer) : std::string();
    const Admission::Decision decision = admission_.Decide(options_.allow.Allows(peer), address);
    switch (decision.verdict) {
        case Admission::Verdict::kNotAllowed:
            ++stats.disallowed;
            break;
        case Admission::Verdict::kRefusedAddress:
            ++stats.refusedAddress;
            break;
        case Admission::Verdict::kRefusedFull:
            ++stats.refusedFull;
            break;
        case Admission::Verdict::kAdmit:
        case Admission::Verdict::kDisplace: {
            EventLoop &loop = *loops_[decision.loop];
            loop.Adopt({fd, address, trace_ != nullptr ? Describe(peer) : std::string(),
                        decision.verdict == Admission::Verdict::kDisplace},
                       &loop == loops_[0].get() ? EventLoop::From::kThisLoop
                                                : EventLoop::From::kAnotherThread);
            return;
        }
    }
    socket_helpers::CloseWithReset(fd);
}
