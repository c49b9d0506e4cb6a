// The reactor over an I/O completion port, for quorvel-host.exe: operations are submitted and
// their completions collected. A stream's receive is an overlapped WSARecv into a buffer of the
// stream's own, copied into the caller's just before OnReceived, so one caller's buffer may serve
// every stream as the interface allows; a pending send is an overlapped WSASend of the caller's
// bytes, which stay in place until it completes. A watch (the listener) is told of a waiting
// connection by Winsock's event for it, which a wait of the system's thread pool turns into a
// completion. Posts and wake-ups are completions too, so one wait covers everything.
#include <winsock2.h>  // and windows.h, after it: before it, windows.h brings the old Winsock

#include <algorithm>
#include <climits>
#include <cstring>
#include <list>
#include <vector>

#include "reactor.h"
#include "reactor_parts.h"
#include "socket_helpers.h"

namespace {

const ULONG kMaxEntries = 256;
// How long the destructor waits for the system to give back the operations of closed streams,
// whose buffers it must not free before.
const DWORD kDrainMs = 2000;

// What a completion's key says it is.
enum Key : ULONG_PTR { kOperation = 1, kWatchReady, kWakeUp };

}  // namespace

// One overlapped operation of a stream: the system writes into it until its completion.
struct Operation {
    OVERLAPPED overlapped;
    enum Kind { kReceive, kSend } kind;
    Reactor::Stream *stream;
    bool outstanding;
};

struct Reactor::Stream {
    SOCKET socket = INVALID_SOCKET;
    void *tag = nullptr;
    bool closed = false;
    Operation receiving{};
    Operation sending{};
    // The receive: the caller's buffer and what it takes, and the stream's own that the system
    // fills. `held` bytes from `heldAt` arrived but are not delivered yet (the caller stopped
    // receiving, or asked for less than arrived).
    char *buffer = nullptr;
    size_t capacity = 0;
    bool wanted = false;  // a Receive is outstanding, as the caller sees it
    std::vector<char> own;
    size_t heldAt = 0;
    size_t held = 0;
    bool endOfInput = false;  // the system reported the peer's end of file; reported once
    // The pending send: its bytes not yet taken.
    const char *unsent = nullptr;
    size_t unsentSize = 0;
};

struct Reactor::Watch {
    SOCKET socket = INVALID_SOCKET;
    void *tag = nullptr;
    HANDLE event = nullptr;  // Winsock's FD_ACCEPT / FD_READ event for the socket
    HANDLE wait = nullptr;   // the thread pool's wait on it
    HANDLE port = nullptr;
    bool paused = false;
    bool missed = false;  // became ready while paused
};

struct Reactor::State {
    HANDLE port = nullptr;
    Clock::time_point spinUntil;
    reactor_parts::Timers timers;
    reactor_parts::Posted posted;
    std::list<Watch> watches;
    // Reports due without a completion: held input a new Receive can take at once, failures of
    // submissions. Looked at on every wake-up, and they keep the wait from sleeping.
    std::vector<Stream *> deliveries;
    std::vector<Stream *> failures;
    std::vector<Stream *> closed;  // freed once the system has given back their operations

    void Signal() { PostQueuedCompletionStatus(port, 0, kWakeUp, nullptr); }

    void Fail(Stream &s) {
        if (std::find(failures.begin(), failures.end(), &s) == failures.end())
            failures.push_back(&s);
    }

    // Submits a receive into the stream's own buffer, unless one is out or input is held.
    void SubmitReceive(Stream &s) {
        if (s.closed || s.receiving.outstanding || s.held > 0 || s.endOfInput) return;
        if (s.own.size() < s.capacity) s.own.resize(s.capacity);
        std::memset(&s.receiving.overlapped, 0, sizeof s.receiving.overlapped);
        WSABUF buffer{static_cast<ULONG>(s.own.size()), s.own.data()};
        DWORD flags = 0;
        if (WSARecv(s.socket, &buffer, 1, nullptr, &flags, &s.receiving.overlapped, nullptr) != 0 &&
            WSAGetLastError() != WSA_IO_PENDING) {
            Fail(s);
            return;
        }
        s.receiving.outstanding = true;  // its completion comes through the port either way
    }

    void SubmitSend(Stream &s) {
        std::memset(&s.sending.overlapped, 0, sizeof s.sending.overlapped);
        WSABUF buffer{static_cast<ULONG>(s.unsentSize), const_cast<char *>(s.unsent)};
        if (WSASend(s.socket, &buffer, 1, nullptr, 0, &s.sending.overlapped, nullptr) != 0 &&
            WSAGetLastError() != WSA_IO_PENDING) {
            Fail(s);
            return;
        }
        s.sending.outstanding = true;
    }

    // A stream may be freed once closed with no operation left in the system's hands.
    static bool Finished(const Stream *s) {
        return s->closed && !s->receiving.outstanding && !s->sending.outstanding;
    }
    void FreeFinished() {
        // Nothing due may point at a stream about to be freed.
        const auto isClosed = [](const Stream *s) { return s->closed; };
        deliveries.erase(std::remove_if(deliveries.begin(), deliveries.end(), isClosed),
                         deliveries.end());
        failures.erase(std::remove_if(failures.begin(), failures.end(), isClosed), failures.end());
        closed.erase(std::remove_if(closed.begin(), closed.end(),
                                    [](Stream *s) {
                                        if (!Finished(s)) return false;
                                        delete s;
                                        return true;
                                    }),
                     closed.end());
    }
};

namespace {

// On a thread of the system's pool: the watched socket's event is set.
void CALLBACK OnWatchEvent(void *context, BOOLEAN) {
    auto *watch = static_cast<Reactor::Watch *>(context);
    PostQueuedCompletionStatus(watch->port, 0, kWatchReady, reinterpret_cast<OVERLAPPED *>(watch));
}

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

Reactor::Stream *Reactor::Open(Socket socket, void *tag) {
    const SOCKET handle = static_cast<SOCKET>(socket);
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(handle), state_->port, kOperation, 0) ==
        nullptr) {
        socket_helpers::CloseWithReset(socket);
        return nullptr;
    }
    auto *s = new Stream;
    s->socket = handle;
    s->tag = tag;
    s->receiving.kind = Operation::kReceive;
    s->receiving.stream = s;
    s->sending.kind = Operation::kSend;
    s->sending.stream = s;
    return s;
}

void Reactor::Receive(Stream *stream, char *buffer, size_t capacity) {
    stream->buffer = buffer;
    stream->capacity = capacity;
    stream->wanted = true;
    if (stream->held > 0)
        state_->deliveries.push_back(stream);
    else
        state_->SubmitReceive(*stream);
}

// An overlapped receive cannot be taken back without losing what it may already hold, so it
// stays out: what it brings is held for the next Receive, at most one buffer more than a
// readiness backend would leave in the system, and the system stops taking input after it.
void Reactor::StopReceiving(Stream *stream) { stream->wanted = false; }

bool Reactor::TrySend(Stream *stream, const char *data, size_t size, size_t *taken) {
    *taken = 0;
    // Behind a pending send, nothing may overtake it.
    if (stream->sending.outstanding) return true;
    while (*taken < size) {
        const int chunk = static_cast<int>(std::min<size_t>(size - *taken, INT_MAX));
        const int sent = send(stream->socket, data + *taken, chunk, 0);
        if (sent >= 0) {
            *taken += static_cast<size_t>(sent);
        } else {
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) break;
            if (error != WSAEINTR) return false;
        }
    }
    return true;
}

void Reactor::Send(Stream *stream, const char *data, size_t size) {
    stream->unsent = data;
    stream->unsentSize = size;
    state_->SubmitSend(*stream);
}

// Winsock says neither how much its send buffer holds nor what the peer has not acknowledged:
// with no send pending, half the buffer's size is taken as room, as on Linux for an empty one.
size_t Reactor::SendRoom(Stream *stream) const {
    if (stream->sending.outstanding) return 0;
    return socket_helpers::SendRoom(static_cast<Socket>(stream->socket));
}

bool Reactor::Undelivered(Stream *stream) const {
    return stream->sending.outstanding ||
           socket_helpers::Undelivered(static_cast<Socket>(stream->socket));
}

// The operations still out are cancelled first: Wine keeps a socket open while one is pending,
// so a send that a client never takes would hold its reset back. They come back through the
// port, aborted, and the stream's memory is kept until they have.
void Reactor::Close(Stream *stream, Ending ending) {
    CancelIoEx(reinterpret_cast<HANDLE>(stream->socket), nullptr);
    if (ending == Ending::kReset)
        socket_helpers::CloseWithReset(static_cast<Socket>(stream->socket));
    else
        closesocket(stream->socket);
    stream->socket = INVALID_SOCKET;
    stream->closed = true;
    state_->closed.push_back(stream);
}

Reactor::Timer *Reactor::AddTimer(void *tag) { return state_->timers.Add(tag); }

// FD_ACCEPT for a listener, FD_READ for anything else; Winsock sets the event again after each
// accept or recv while more is waiting, so a taker that stops early hears again.
Reactor::Watch *Reactor::AddWatch(Socket socket, void *tag) {
    state_->watches.emplace_back();
    Watch &w = state_->watches.back();
    w.socket = static_cast<SOCKET>(socket);
    w.tag = tag;
    w.port = state_->port;
    BOOL listening = FALSE;
    int length = sizeof listening;
    getsockopt(w.socket, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char *>(&listening), &length);
    w.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (w.event == nullptr ||
        WSAEventSelect(w.socket, w.event, listening ? FD_ACCEPT : FD_READ) != 0 ||
        !RegisterWaitForSingleObject(&w.wait, w.event, OnWatchEvent, &w, INFINITE,
                                     WT_EXECUTEINWAITTHREAD)) {
        if (w.event != nullptr) CloseHandle(w.event);
        state_->watches.pop_back();
        return nullptr;
    }
    return &w;
}

bool Reactor::Pause(Watch *watch) {
    watch->paused = true;
    return true;
}

bool Reactor::Resume(Watch *watch) {
    watch->paused = false;
    if (watch->missed) {
        watch->missed = false;
        PostQueuedCompletionStatus(state_->port, 0, kWatchReady,
                                   reinterpret_cast<OVERLAPPED *>(watch));
    }
    return true;
}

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
