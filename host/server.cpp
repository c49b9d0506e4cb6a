#include "server.h"

#include <thread>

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

bool Server::Listen(std::string *error) { return OpenListener(error) && SetUpLoops(error); }

bool Server::SetUpLoops(std::string *error) {
    BlockStopRequests();
    const EventLoop::Settings settings{options_.idleTimeoutSeconds, options_.busyPollMicroseconds,
                                       options_.maxOutputBytes};
    for (size_t i = 0; i < static_cast<size_t>(options_.threads); ++i) {
        loops_.push_back(std::make_unique<EventLoop>(settings, exchange_, trace_,
                                                     admission_.loop(i), admission_.addresses()));
        if (!loops_.back()->Init(error)) return false;
    }
    return WatchListenerAndStopRequests(error);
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
    CloseListener();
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
        Reactor::Socket socket = -1;
        switch (AcceptOne(&socket, &peer)) {
            case Accepted::kSocket:
                ++stats.accepted;
                Place(socket, peer, stats);
                continue;
            case Accepted::kRetry:
                continue;
            case Accepted::kPause:
                loops_[0]->PauseWatch(listening_, kAcceptPause);
                return;
            case Accepted::kNone:
                return;  // nothing waits, or a failure that the next wake-up retries
        }
    }
}

void Server::Place(Reactor::Socket socket, const sockaddr_storage &peer, ServerStats &stats) {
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
            loop.Adopt({socket, address, trace_ != nullptr ? Describe(peer) : std::string(),
                        decision.verdict == Admission::Verdict::kDisplace},
                       &loop == loops_[0].get() ? EventLoop::From::kThisLoop
                                                : EventLoop::From::kAnotherThread);
            return;
        }
    }
    socket_helpers::CloseWithReset(socket);
}
