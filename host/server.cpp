#include "server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/wire/socket_address.h"

namespace {

// The connections one wake-up of the first loop accepts at most. The listener stays ready while
// more wait, so the rest are taken at the next wake-up, after the loop's own clients have had
// their turn: under a flood, accepting without end held them for tens of milliseconds.
const int kMaxAcceptsPerWakeUp = 16;

}  // namespace

Server::Server(const Options &options, PluginExchange &exchange, TraceOutput *trace)
    : options_(options), exchange_(exchange), trace_(trace), addresses_(options.maxPerAddress) {}

Server::~Server() {
    loops_.clear();
    for (int fd : {listen_, signals_, reserve_})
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
    reserve_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int i = 0; i < options_.threads; ++i) {
        loops_.push_back(std::make_unique<EventLoop>(options_, exchange_, trace_, &addresses_));
        if (!loops_.back()->Init(error)) return false;
    }
    if (signals_ < 0 || !loops_[0]->Watch(listen_, OnListener, this) ||
        !loops_[0]->Watch(signals_, OnSignal, this)) {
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
    for (int accepted = 0; accepted < kMaxAcceptsPerWakeUp; ++accepted) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listen_, reinterpret_cast<sockaddr *>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && reserve_ >= 0) {
                ++stats.shed;
                if (Shed()) continue;
            }
            return;  // EAGAIN, or a failure that the next wake-up retries
        }
        if (!options_.allow.Allows(peer)) {
            EventLoop::Refuse(fd);
            ++stats.disallowed;
            continue;
        }
        std::string address;
        if (addresses_.limited()) {
            address = AddressCounts::KeyOf(peer);
            if (!addresses_.TryAdd(address)) {
                EventLoop::Refuse(fd);
                ++stats.refusedAddress;
                continue;
            }
        }
        size_t open = 0;
        for (const auto &loop : loops_) open += loop->open();
        const bool atCapacity = open >= static_cast<size_t>(options_.maxConnections);
        EventLoop *target = atCapacity ? ClaimRoom() : &Fewest();
        if (target == nullptr) {
            addresses_.Remove(address);
            EventLoop::Refuse(fd);
            ++stats.refusedFull;
            continue;
        }
        target->Adopt(fd, peer,
                      atCapacity ? EventLoop::AtCapacity::kDisplace : EventLoop::AtCapacity::kNo,
                      target == loops_[0].get() ? EventLoop::From::kThisLoop
                                                : EventLoop::From::kAnotherThread);
    }
}

// No descriptor left: use the spare one to take the waiting connection off the queue and close
// it, so the listener does not stay ready forever. True when one was taken.
bool Server::Shed() {
    close(reserve_);
    const int shed = accept(listen_, nullptr, nullptr);
    if (shed >= 0) EventLoop::Refuse(shed);
    reserve_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return shed >= 0;
}

// Below the cap, the loop with fewest connections (the first on a tie, so a lone client is served
// where it was accepted). Connections stay on their loop, so after uneven disconnects the loops
// can differ by more than one until new connections fill the emptiest.
EventLoop &Server::Fewest() {
    EventLoop *best = loops_[0].get();
    for (const auto &loop : loops_)
        if (loop->open() < best->open()) best = loop.get();
    return *best;
}

// At the cap, the next loop in turn with a connection on probation not yet reserved: it closes its
// oldest and takes the newcomer, so the balance stays as it was. Taking the loops in turn spreads
// a burst of newcomers over all of them: a loop's newest connections on probation are not
// displaced while others hold older ones, as they would be if a burst went to the loop that
// looked oldest (the acceptor sees the loops only as of their last wake-ups). Null when every
// connection is being served or reserved.
EventLoop *Server::ClaimRoom() {
    for (size_t tries = 0; tries < loops_.size(); ++tries) {
        EventLoop &loop = *loops_[nextRoom_];
        nextRoom_ = (nextRoom_ + 1) % loops_.size();
        if (loop.ClaimProbationer()) return &loop;
    }
    return nullptr;
}
