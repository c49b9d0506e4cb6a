// The reactor over an I/O completion port, for quorvel-host.exe: operations are submitted and
// their completions collected. A stream's receive is a zero-byte overlapped WSARecv, which the
// system completes when the socket has something to say; the input is then taken by a recv into
// the caller's buffer just before OnReceived, so one caller's buffer may serve every stream as the
// interface allows and no connection holds a receive buffer of its own. A pending send is an
// overlapped WSASend of the caller's bytes, which stay in place until it completes. A watch (the
// listener) is told of a waiting connection by Winsock's event for it, which a wait of the
// system's thread pool turns into a completion. Posts and wake-ups are completions too, so one
// wait covers everything.
//
// A stream's record outlives its Close only while the system may still write into it: its cancelled
// operations come back through the port (Windows gives them back at once), or, when they do not,
// the record is reused after kMaxClosing later closes. Wine 8 loses some of them: an overlapped
// receive that stayed out while its thread waited on the port (even a wait that found nothing at
// once), then cancelled and closed (CancelIoEx, closesocket) or closed alone, never completes, or
// completes late as though never cancelled (with its peer's close), when the same thread submits
// another overlapped receive before it next waits; with a wait in between, or none before the
// cancel, it completes at once, aborted. That is every eviction, whose newcomer's receive follows
// the close in the same wake-up. A zero-byte receive is lost the same way; completions skipped on
// success are not asked for, so play no part; the peer is told of the close all the same.
#include <climits>

#include "reactor_iocp_state.h"

using reactor_iocp::kFirstSerial;
using reactor_iocp::kMaxEntries;
using reactor_iocp::kWakeUp;
using reactor_iocp::kWatchReady;

namespace {

// How long the destructor waits for the system to give back the operations of closed streams,
// whose records it must not free before: Windows gives them back at once.
const DWORD kDrainMs = 100;

}  // namespace

Reactor::Reactor(Clock::duration busyPoll)
    : busyPoll_(busyPoll), now_(Clock::now()), state_(new State) {}

Reactor::~Reactor() {
    State &st = *state_;
    for (Watch &w : st.watches) {
        // Waits for a callback that is running to end, so none posts to a closed port.
        if (w.wait != nullptr) UnregisterWaitEx(w.wait, INVALID_HANDLE_VALUE);
        if (w.event != nullptr) {
            WSAEventSelect(w.socket, nullptr, 0);
            CloseHandle(w.event);
        }
    }
    // The closed streams' aborted operations come back through the port; only then may their
    // records go. Those the system does not give back in time, and those it may still write into
    // (abandoned), are left allocated: kMaxClosing and the most ever open at once, at most.
    const DWORD until = GetTickCount() + kDrainMs;
    while (!st.closing.empty() && st.port != nullptr) {
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(until - now) <= 0) break;
        OVERLAPPED_ENTRY entries[kMaxEntries];
        ULONG count = 0;
        if (!GetQueuedCompletionStatusEx(st.port, entries, kMaxEntries, &count, until - now, FALSE))
            break;
        for (ULONG i = 0; i < count; ++i) {
            if (entries[i].lpCompletionKey < kFirstSerial) continue;
            Operation &op = *reinterpret_cast<Operation *>(entries[i].lpOverlapped);
            if (entries[i].lpCompletionKey == op.stream->serial) op.outstanding = false;
        }
        st.closing.erase(std::remove_if(st.closing.begin(), st.closing.end(),
                                        [](const Stream *s) { return !State::Outstanding(s); }),
                         st.closing.end());
    }
    for (Stream *s : st.records)
        if (!s->abandoned && !State::Outstanding(s)) delete s;
    if (st.port != nullptr) CloseHandle(st.port);
}

bool Reactor::Init(std::string *error) {
    state_->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (state_->port == nullptr) {
        *error = "cannot set up an event loop: CreateIoCompletionPort failed with error " +
                 std::to_string(GetLastError());
        return false;
    }
    return true;
}

// One wake-up per batch: the reactor takes the whole queue when it is woken.
void Reactor::Post(std::function<void()> task) {
    if (state_->posted.Push(std::move(task))) state_->Signal();
}

void Reactor::Wake() { state_->Signal(); }

bool Reactor::Wait(int timeoutMs, std::string *error) {
    State &st = *state_;
    // The caller has taken every completion of the last wake-up: closed streams' records can go
    // back to the pool.
    st.Recycle();
    // The earliest armed timer bounds the wait, and the spin of a busy poll; completions due
    // without the system's (input a Receive takes at once, refused submissions) keep it from
    // sleeping.
    const Clock::time_point next = st.timers.Next();
    const auto waitMs = [&](Clock::time_point at) {
        const bool due = !st.failures.empty() || !st.deliveries.empty();
        return static_cast<DWORD>(reactor_parts::WaitMs(due ? 0 : timeoutMs, next, at));
    };
    ULONG ready = 0;
    bool waited = false;
    // With a busy poll the reactor keeps looking without sleeping for a while after the last
    // event, as on Linux; what comes meanwhile is handed out at once.
    const Clock::time_point spinEnd = std::min(st.spinUntil, next);
    bool spun = false;
    while (waitMs(Clock::now()) > 0 && Clock::now() < spinEnd) {
        spun = true;
        waited = GetQueuedCompletionStatusEx(st.port, st.entries, kMaxEntries, &ready, 0, FALSE);
        if (waited) break;
    }
    if (!spun || !waited)
        waited = GetQueuedCompletionStatusEx(st.port, st.entries, kMaxEntries, &ready,
                                             waitMs(Clock::now()), FALSE);
    now_ = Clock::now();
    st.ready = waited ? ready : 0;
    st.at = 0;
    st.woken = false;
    st.step = State::kEntries;
    if (st.ready > 0 && busyPoll_.count() > 0) st.spinUntil = now_ + busyPoll_;
    if (!waited && GetLastError() != WAIT_TIMEOUT) {
        *error = "GetQueuedCompletionStatusEx failed with error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool Reactor::Next(Completion *c) {
    State &st = *state_;
    *c = Completion{};
    while (st.step == State::kEntries && st.at < st.ready) {
        const OVERLAPPED_ENTRY &entry = st.entries[st.at++];
        if (entry.lpCompletionKey == kWakeUp) {
            st.woken = true;
            continue;
        }
        if (entry.lpCompletionKey == kWatchReady) {
            Watch &w = *reinterpret_cast<Watch *>(entry.lpOverlapped);
            if (w.paused) {
                w.missed = true;
                continue;
            }
            c->kind = Completion::kReady;
            c->tag = w.tag;
            return true;
        }
        Operation &op = *reinterpret_cast<Operation *>(entry.lpOverlapped);
        Stream &s = *op.stream;
        // An operation of a socket closed before its record was taken over: nothing of it is
        // left to account for.
        if (entry.lpCompletionKey != s.serial) continue;
        op.outstanding = false;
        if (s.closed) continue;  // nothing more is handed out of it
        // The operation's status, as the system's own status codes (negative is an error), from
        // the entry: the OVERLAPPED of a reused record is the system's to write into until every
        // operation once submitted through it has completed.
        if (static_cast<LONG>(entry.Internal) < 0) {
            c->kind = Completion::kFailed;
            c->tag = s.tag;
            c->failure = Failure::kBroken;
            return true;
        }
        if (op.kind == Operation::kSend) {
            const size_t bytes = entry.dwNumberOfBytesTransferred;
            s.unsent += bytes;
            s.unsentSize -= std::min(bytes, s.unsentSize);
            c->kind = Completion::kSent;
            c->tag = s.tag;
            c->size = bytes;
            c->done = s.unsentSize == 0;
            if (c->done)
                s.unsent = nullptr;
            else
                st.SubmitSend(s);
            return true;
        }
        s.readable = true;
        if (s.wanted) st.deliveries.push_back(&s);
    }
    if (st.step == State::kEntries) {
        // One receive per stream and wake-up, as from the system: one asked for while these are
        // handed out, and served from input already there, waits for the next.
        st.step = State::kDeliveries;
        st.due.clear();
        st.due.swap(st.deliveries);
        st.dueAt = 0;
    }
    // Input that a Receive takes now, received into its buffer only as it is handed out.
    while (st.step == State::kDeliveries && st.dueAt < st.due.size()) {
        Stream &s = *st.due[st.dueAt++];
        if (s.closed || !s.wanted || !s.readable) continue;
        const int capacity = static_cast<int>(std::min<size_t>(s.capacity, INT_MAX));
        const int n = recv(s.socket, s.buffer, capacity, 0);
        if (n < 0) {
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK && error != WSAEINTR) {
                s.wanted = false;
                c->kind = Completion::kFailed;
                c->tag = s.tag;
                c->failure = Failure::kBroken;
                return true;
            }
            // Taken already (a receive that filled the buffer left nothing): wait for more.
            s.readable = false;
            st.SubmitReceive(s);
            continue;
        }
        // Less than the buffer holds: the system has nothing more, and the next Receive waits
        // for it; a full buffer may have left some, which the next Receive takes at once.
        if (n > 0 && n < capacity) s.readable = false;
        s.wanted = false;
        c->kind = Completion::kReceived;
        c->tag = s.tag;
        c->size = static_cast<size_t>(n);  // 0: the end of file
        return true;
    }
    if (st.step == State::kDeliveries) {
        st.step = State::kTasks;
        if (st.woken) st.posted.TakeAll();
    }
    if (st.step == State::kTasks) {
        if (st.posted.Next(c)) return true;
        st.step = State::kFailures;
    }
    // Submissions the system refused, including those that the completions above led to.
    while (st.step == State::kFailures && !st.failures.empty()) {
        Stream *s = st.failures.back();
        st.failures.pop_back();
        if (s->closed) continue;
        c->kind = Completion::kFailed;
        c->tag = s->tag;
        c->failure = Failure::kBroken;
        return true;
    }
    st.step = State::kTimers;
    if (st.timers.NextDue(now_, c)) return true;
    return false;
}
