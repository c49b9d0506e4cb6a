#include "event_loop.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "socket_helpers.h"

struct EventLoop::Client {
    Client(Reactor &reactor, size_t highWater, char *buffer, size_t capacity)
        : connection(reactor, highWater, buffer, capacity) {}
    Connection connection;
    std::list<Client>::iterator self;
    Probation<Client>::Place place;  // while on probation
    bool onProbation = true;
    bool closed = false;
    std::string address;  // counted in the address counts
    std::string peer;     // for --trace
    Clock::time_point lastActive;
};

struct EventLoop::Watched {
    void (*onReady)(void *context);
    void *context;
    Reactor::Watch *watch;
    Reactor::Timer *resume;
    TimerTag tag;
    bool paused;
};

// The connection as the pipeline sees it: a send that fails closes it here, in the loop.
class EventLoop::ClientOutlet : public Pipeline::Outlet {
  public:
    ClientOutlet(EventLoop &loop, Client &c) : loop_(loop), c_(c) {}
    size_t Unsent() const override { return c_.connection.unsent(); }
    size_t SendRoom() override { return c_.connection.SendRoom(); }
    bool Take(std::string *replies) override {
        if (!c_.closed && !c_.connection.Send(replies)) loop_.Close(c_);
        replies->clear();
        return !c_.closed && !c_.connection.paused();
    }

  private:
    EventLoop &loop_;
    Client &c_;
};

EventLoop::EventLoop(const Settings &options, PluginExchange &exchange, TraceOutput *trace,
                     LoopCounts &counts, AddressCounts &addresses)
    : reactor_(std::chrono::microseconds(options.busyPollMicroseconds)),
      counts_(counts),
      addresses_(addresses),
      // The option parser keeps the timeout finite and in range, so this cannot overflow.
      idleTimeout_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.idleTimeoutSeconds))),
      highWater_(options.maxOutputBytes),
      pipeline_(exchange, trace, options.maxOutputBytes, stats_),
      probation_(counts) {}

// Newcomers still on their way are adopted, then closed with the others.
EventLoop::~EventLoop() {
    std::string ignored;
    RunOnce(0, &ignored);
    for (Client &c : clients_) Close(c);
    DropClosed();
}

bool EventLoop::Init(std::string *error) {
    idleTimer_ = reactor_.AddTimer(&idleTag_);
    releaseTimer_ = reactor_.AddTimer(&releaseTag_);
    return reactor_.Init(error);
}

EventLoop::Watched *EventLoop::Watch(Reactor::Socket socket, void (*onReady)(void *),
                                     void *context) {
    watched_.push_back(Watched{onReady, context, nullptr, nullptr, {}, false});
    Watched &w = watched_.back();
    w.tag = TimerTag{TimerTag::kResume, &w};
    w.resume = reactor_.AddTimer(&w.tag);
    w.watch = reactor_.AddWatch(socket, &w);
    return w.watch != nullptr ? &w : nullptr;
}

void EventLoop::PauseWatch(Watched *watched, Clock::duration pause) {
    if (!watched->paused && !reactor_.Pause(watched->watch)) return;
    watched->paused = true;
    reactor_.Arm(watched->resume, reactor_.now() + pause);
}

bool EventLoop::Run(std::string *error) {
    while (!stopping_.load(std::memory_order_acquire))
        if (RunOnce(-1, error) < 0) return false;
    // Even when stopping: a newcomer handed over is counted, then closed with the others.
    if (RunOnce(0, error) < 0) return false;
    for (Client &c : clients_) Close(c);
    DropClosed();
    return true;
}

int EventLoop::RunOnce(int timeoutMs, std::string *error) {
    ArmTimers();
    if (!reactor_.Wait(timeoutMs, error)) return -1;
    int handled = 0;
    Reactor::Completion completion;
    while (reactor_.Next(&completion)) {
        ++handled;
        Dispatch(completion);
    }
    DropClosed();
    return handled;
}

void EventLoop::Dispatch(Reactor::Completion &c) {
    using Kind = Reactor::Completion::Kind;
    if (c.kind == Kind::kReceived) OnReceived(c.tag, c.size);
    if (c.kind == Kind::kSent) OnSent(c.tag, c.size, c.done);
    if (c.kind == Kind::kFailed) OnFailed(c.tag, c.failure);
    if (c.kind == Kind::kReady) OnReady(c.tag);
    if (c.kind == Kind::kTimer) OnTimer(c.tag);
    if (c.kind == Kind::kTask) c.task();
}

void EventLoop::Stop() {
    stopping_.store(true, std::memory_order_release);
    reactor_.Wake();
}

void EventLoop::Adopt(Newcomer newcomer, From from) {
    if (from == From::kThisLoop) {
        AdoptNow(newcomer);
        return;
    }
    reactor_.Post([this, n = std::move(newcomer)]() mutable { AdoptNow(n); });
}

void EventLoop::AdoptNow(Newcomer &n) {
    if (n.displaces) {
        Client *displaced = probation_.ToDisplace();
        if (displaced == nullptr) {
            counts_.Gone();
            addresses_.Remove(n.address);
            socket_helpers::CloseWithReset(n.socket);
            ++stats_.refusedFull;
            return;
        }
        Close(*displaced);
        ++stats_.evicted;
    }
    socket_helpers::SetClientOptions(n.socket);
    clients_.emplace_back(reactor_, highWater_, receiveBuffer_, sizeof receiveBuffer_);
    Client &c = clients_.back();
    c.self = std::prev(clients_.end());
    c.place = probation_.Enter(&c);
    c.address = std::move(n.address);
    c.peer = std::move(n.peer);
    c.lastActive = reactor_.now();
    Reactor::Stream *stream = reactor_.Open(n.socket, &c);
    if (stream == nullptr) {
        ++stats_.unwatchable;
        Close(c);
        return;
    }
    c.connection.Attach(stream);
    ++stats_.connections;
    c.connection.ReceiveMore();
}

void EventLoop::OnReceived(void *tag, size_t size) {
    Client &c = *static_cast<Client *>(tag);
    c.connection.Received(size);
    if (size > 0 && c.connection.input().empty()) {
        const size_t used = AnswerFrom(c, receiveBuffer_, size);
        if (!c.closed) c.connection.Keep(receiveBuffer_ + used, size - used);
    } else if (size > 0) {
        c.connection.Keep(receiveBuffer_, size);
        AnswerKept(c);
    }
    if (!c.closed) c.connection.ReceiveMore();
    FinishIfDone(c);
}

// Replies the socket takes count as activity: a client still reading what it is owed (paused,
// or after its end of file) is not idle.
void EventLoop::OnSent(void *tag, size_t size, bool done) {
    Client &c = *static_cast<Client *>(tag);
    c.connection.Sent(size, done);
    if (size > 0) Touch(c);
    if (!c.connection.paused() && !c.connection.input().empty()) AnswerKept(c);
    if (!c.closed) c.connection.ReceiveMore();
    FinishIfDone(c);
}

// A reset or a socket error: nothing more can be delivered. A connection the system will not
// watch any more could neither be paced nor be told its peer is gone: it is reset and counted.
void EventLoop::OnFailed(void *tag, Reactor::Failure failure) {
    Client &c = *static_cast<Client *>(tag);
    if (failure == Reactor::Failure::kUnwatched) {
        ++stats_.unwatchable;
        Close(c, Reactor::Ending::kReset);
        return;
    }
    Close(c);
}

void EventLoop::OnReady(void *tag) {
    const Watched &w = *static_cast<Watched *>(tag);
    w.onReady(w.context);
}

void EventLoop::OnTimer(void *tag) {
    const TimerTag &timer = *static_cast<TimerTag *>(tag);
    if (timer.kind == TimerTag::kIdle) {
        ExpireIdle();
    } else if (timer.kind == TimerTag::kRelease) {
        pipeline_.ReleaseIfDue(reactor_.now());
    } else if (reactor_.Resume(timer.watched->watch)) {
        timer.watched->paused = false;
    } else {
        PauseWatch(timer.watched, std::chrono::milliseconds(100));
    }
}

// The pipeline answers; the loop moves the connection and its probation on what it answered.
size_t EventLoop::AnswerFrom(Client &c, const char *data, size_t size) {
    ClientOutlet outlet(*this, c);
    const Pipeline::Answered answered =
        pipeline_.Answer(data, size, c.peer, outlet, reactor_.now());
    if (answered.frames > 0 && !c.closed) Touch(c);
    if (answered.anyReply && c.onProbation && !c.closed) {
        c.onProbation = false;
        probation_.Served(c.place);
    }
    return answered.used;
}

void EventLoop::AnswerKept(Client &c) {
    const size_t used = AnswerFrom(c, c.connection.input().data(), c.connection.input().size());
    if (!c.closed) c.connection.Used(used);
}

void EventLoop::Touch(Client &c) {
    c.lastActive = reactor_.now();
    clients_.splice(clients_.end(), clients_, c.self);
}

// A client that sent end of file is closed once it has been sent every reply it is owed.
void EventLoop::FinishIfDone(Client &c) {
    if (!c.closed && c.connection.endOfInput() && c.connection.unsent() == 0 &&
        !Pipeline::HoldsFrame(c.connection.input()))
        Close(c);
}

// The counts the acceptor reads are given back first, so a peer that sees the close and
// connects again finds its place free. The entry is kept until the wake-up ends: a completion
// handed out earlier may still be on its way to it.
void EventLoop::Close(Client &c, Reactor::Ending ending) {
    if (c.closed) return;
    c.closed = true;
    probation_.Closed(c.onProbation ? &c.place : nullptr);
    c.onProbation = false;
    addresses_.Remove(c.address);
    c.connection.Close(ending);
    closed_.push_back(c.self);
}

void EventLoop::DropClosed() {
    for (auto it : closed_) clients_.erase(it);
    closed_.clear();
}

// A connection that still owes replies, here or in the system's send queue, has stopped reading
// them: it is reset, so the system does not keep trying to deliver them to a peer that will not
// take them.
void EventLoop::ExpireIdle() {
    for (Client &c : clients_) {
        if (c.closed) continue;
        if (reactor_.now() - c.lastActive < idleTimeout_) break;
        if (c.connection.unsent() == 0 && !c.connection.Undelivered()) {
            ++stats_.timedOut;
            Close(c);
        } else {
            ++stats_.notReading;
            Close(c, Reactor::Ending::kReset);
        }
    }
}

// The next idle timeout, and when the kept reply buffer is due to be given back.
void EventLoop::ArmTimers() {
    reactor_.Disarm(idleTimer_);
    for (const Client &c : clients_) {
        if (c.closed) continue;
        reactor_.Arm(idleTimer_, c.lastActive + idleTimeout_);
        break;
    }
    const Clock::time_point release = pipeline_.ReleaseDue();
    if (release == Clock::time_point::max())
        reactor_.Disarm(releaseTimer_);
    else
        reactor_.Arm(releaseTimer_, release);
}

EventLoop::Held EventLoop::held() const {
    Held total;
    for (const Client &c : clients_) {
        if (c.closed) continue;
        total.requests += c.connection.input().size();
        total.replies += c.connection.unsent();
    }
    return total;
}
