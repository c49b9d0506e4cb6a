// The reactor over an I/O completion port, for quorvel-host.exe: operations are submitted and
// their completions collected. A stream's receive is an overlapped WSARecv into a buffer of the
// stream's own, copied into the caller's just before OnReceived, so one caller's buffer may serve
// every stream as the interface allows; a pending send is an overlapped WSASend of the caller's
// bytes, which stay in place until it completes. A watch (the listener) is told of a waiting
// connection by Winsock's event for it, which a wait of the system's thread pool turns into a
// completion. Posts and wake-ups are completions too, so one wait covers everything.
#include <cstring>

#include "reactor_iocp_state.h"

using reactor_iocp::kMaxEntries;
using reactor_iocp::kOperation;
using reactor_iocp::kWakeUp;
using reactor_iocp::kWatchReady;

namespace {

// How long the destructor waits for the system to give back the operations of closed streams,
// whose buffers it must not free before.
const DWORD kDrainMs = 2000;

}  // namespace

Reactor::Reactor(Handler &handler, Clock::duration busyPoll)
    : handler_(handler), busyPoll_(busyPoll), now_(Clock::now()), state_(new State) {}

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
    // memory go. Those the system does not give back in time are left allocated.
    const DWORD until = GetTickCount() + kDrainMs;
    while (!st.closed.empty() && st.port != nullptr) {
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(until - now) <= 0) break;
        OVERLAPPED_ENTRY entries[kMaxEntries];
        ULONG count = 0;
        if (!GetQueuedCompletionStatusEx(st.port, entries, kMaxEntries, &count, until - now, FALSE))
            break;
        for (ULONG i = 0; i < count; ++i)
            if (entries[i].lpCompletionKey == kOperation)
                reinterpret_cast<Operation *>(entries[i].lpOverlapped)->outstanding = false;
        st.FreeFinished();
    }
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

int Reactor::Poll(int timeoutMs, std::string *error) {
    State &st = *state_;
    // The earliest armed timer bounds the wait, and the spin of a busy poll; reports due
    // without a completion keep it from sleeping.
    const Clock::time_point next = st.timers.Next();
    const auto waitMs = [&](Clock::time_point at) {
        const bool due = !st.failures.empty() || !st.deliveries.empty();
        return static_cast<DWORD>(reactor_parts::WaitMs(due ? 0 : timeoutMs, next, at));
    };

    OVERLAPPED_ENTRY entries[kMaxEntries];
    ULONG ready = 0;
    bool waited = false;
    // With a busy poll the reactor keeps looking without sleeping for a while after the last
    // event, as on Linux; what comes meanwhile is handled at once.
    const Clock::time_point spinEnd = std::min(st.spinUntil, next);
    bool spun = false;
    while (waitMs(Clock::now()) > 0 && Clock::now() < spinEnd) {
        spun = true;
        waited = GetQueuedCompletionStatusEx(st.port, entries, kMaxEntries, &ready, 0, FALSE);
        if (waited) break;
    }
    if (!spun || !waited)
        waited = GetQueuedCompletionStatusEx(st.port, entries, kMaxEntries, &ready,
                                             waitMs(Clock::now()), FALSE);
    if (!waited) {
        ready = 0;
        if (GetLastError() != WAIT_TIMEOUT) {
            *error =
                "GetQueuedCompletionStatusEx failed with error " + std::to_string(GetLastError());
            return -1;
        }
    }
    now_ = Clock::now();
    int reports = 0;
    bool woken = false;
    for (ULONG i = 0; i < ready; ++i) {
        const OVERLAPPED_ENTRY &entry = entries[i];
        if (entry.lpCompletionKey == kWakeUp) {
            woken = true;
            continue;
        }
        if (entry.lpCompletionKey == kWatchReady) {
            Watch &w = *reinterpret_cast<Watch *>(entry.lpOverlapped);
            if (w.paused) {
                w.missed = true;
                continue;
            }
            ++reports;
            handler_.OnReady(w.tag);
            continue;
        }
        Operation &op = *reinterpret_cast<Operation *>(entry.lpOverlapped);
        op.outstanding = false;
        Stream &s = *op.stream;
        // Closed earlier, or failed: nothing more is reported.
        if (s.closed) continue;
        // The operation's status, as the system's own status codes: negative is an error.
        const bool ok = static_cast<LONG>(op.overlapped.Internal) >= 0;
        const size_t bytes = entry.dwNumberOfBytesTransferred;
        ++reports;
        if (!ok) {
            handler_.OnFailed(s.tag, Failure::kBroken);
            continue;
        }
        if (op.kind == Operation::kSend) {
            s.unsent += bytes;
            s.unsentSize -= std::min(bytes, s.unsentSize);
            const bool done = s.unsentSize == 0;
            if (done) s.unsent = nullptr;
            handler_.OnSent(s.tag, bytes, done);
            if (!done && !s.closed) st.SubmitSend(s);
            continue;
        }
        if (bytes == 0) {
            s.endOfInput = true;
        } else {
            s.heldAt = 0;
            s.held = bytes;
        }
        if (s.wanted) st.deliveries.push_back(&s);
    }
    // Input that a Receive may take now: what just arrived, what was held while the caller had
    // stopped receiving, and the end of file. One delivery per stream and wake-up, as from the
    // system: a Receive asked within a report that finds more held is served at the next one.
    std::vector<Stream *> due;
    due.swap(st.deliveries);
    for (Stream *stream : due) {
        Stream &s = *stream;
        if (s.closed || !s.wanted) continue;
        if (s.held > 0) {
            const size_t n = std::min(s.held, s.capacity);
            std::memcpy(s.buffer, s.own.data() + s.heldAt, n);
            s.heldAt += n;
            s.held -= n;
            s.wanted = false;
            ++reports;
            handler_.OnReceived(s.tag, n);
        } else if (s.endOfInput) {
            s.wanted = false;
            ++reports;
            handler_.OnReceived(s.tag, 0);
        } else {
            continue;
        }
        // Asked again within the report: the next receive goes out now.
        if (!s.closed && s.wanted && s.held == 0) st.SubmitReceive(s);
    }
    if (woken) reports += st.posted.RunAll();
    // Submissions the system refused, including those that the reports above caused.
    for (size_t i = 0; i < st.failures.size(); ++i) {
        Stream &s = *st.failures[i];
        if (s.closed) continue;
        ++reports;
        handler_.OnFailed(s.tag, Failure::kBroken);
    }
    st.failures.clear();
    reports += st.timers.Fire(handler_, now_);
    if (ready > 0 && busyPoll_.count() > 0) st.spinUntil = now_ + busyPoll_;
    st.FreeFinished();
    return reports;
}
