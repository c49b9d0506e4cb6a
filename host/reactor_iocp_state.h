// The completion port backend's own records, shared by its two files: reactor_iocp.cpp (the
// wait and what it hands out) and reactor_iocp_streams.cpp (what is submitted for a stream or a
// watch). Only those include it.
#ifndef QUORVEL_HOST_REACTOR_IOCP_STATE_H
#define QUORVEL_HOST_REACTOR_IOCP_STATE_H

#include <winsock2.h>  // and windows.h, after it: before it, windows.h brings the old Winsock

#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

#include "reactor.h"
#include "reactor_parts.h"

namespace reactor_iocp {

const ULONG kMaxEntries = 256;
// What a completion's key says it is.
enum Key : ULONG_PTR { kOperation = 1, kWatchReady, kWakeUp };

}  // namespace reactor_iocp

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
    // This wake-up's completions, handed out one at a time by Next: the system's entries from
    // `at`, then the receives due (from `dueAt`), the posted tasks, the failures, the timers.
    OVERLAPPED_ENTRY entries[reactor_iocp::kMaxEntries];
    ULONG ready = 0;
    ULONG at = 0;
    bool woken = false;
    std::vector<Stream *> due;
    size_t dueAt = 0;
    enum Step { kEntries, kDeliveries, kTasks, kFailures, kTimers } step = kTimers;

    void Signal() { PostQueuedCompletionStatus(port, 0, reactor_iocp::kWakeUp, nullptr); }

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

#endif  // QUORVEL_HOST_REACTOR_IOCP_STATE_H
