// The completion port backend's own records, shared by its two files: reactor_iocp.cpp (the
// wait and what it hands out) and reactor_iocp_streams.cpp (what is submitted for a stream or a
// watch). Only those include it.
#ifndef QUORVEL_HOST_REACTOR_IOCP_STATE_H
#define QUORVEL_HOST_REACTOR_IOCP_STATE_H

#include <winsock2.h>  // and windows.h, after it: before it, windows.h brings the old Winsock

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <vector>

#include "reactor.h"
#include "reactor_parts.h"

namespace reactor_iocp {

const ULONG kMaxEntries = 256;
// What a completion's key says it is: a watch, a wake-up, or (from kFirstSerial on) the socket
// of the stream whose serial it is. A socket's key is fixed for its life, so a completion of an
// operation on a closed socket still names that socket, not a stream that took over its record.
enum Key : ULONG_PTR { kWatchReady = 1, kWakeUp, kFirstSerial };
// How many closed streams' records may wait for the system to give back their cancelled
// operations. Beyond it the oldest is taken for a new stream anyway (a completion the system
// gives back later names the old socket and is dropped), so what the system never gives back
// costs a bounded number of records, never one per connection.
const size_t kMaxClosing = 64;

}  // namespace reactor_iocp

// One overlapped operation of a stream: the system writes into it until its completion.
struct Operation {
    OVERLAPPED overlapped;
    enum Kind { kReceive, kSend } kind;
    Reactor::Stream *stream;  // the record it is part of, for the record's life
    bool outstanding;
};

// A stream's record, taken from the reactor's pool at Open and put back once closed. Records are
// never freed while the reactor lives (the system may still write into a cancelled operation's
// OVERLAPPED), only reused, so a completion that comes late points at a record still there.
//
// Its receive is a zero-byte WSARecv: the system completes it when input, an end of file or an
// error is there, without a buffer of the stream's own for it to fill, and the input is taken by
// a recv into the caller's buffer as the completion is handed out, as the readiness backend does.
// Until then the input stays in the system's buffer.
struct Reactor::Stream {
    ULONG_PTR serial = 0;  // its socket's completion key
    SOCKET socket = INVALID_SOCKET;
    void *tag = nullptr;
    bool closed = false;
    // Set when its record was taken over with an operation of its old socket still out: the
    // system may write into it at any time, so it is never freed, not even with the reactor.
    bool abandoned = false;
    Operation receiving{};
    Operation sending{};
    // The receive: the caller's buffer and what it takes, once a Receive is outstanding.
    char *buffer = nullptr;
    size_t capacity = 0;
    bool wanted = false;    // a Receive is outstanding, as the caller sees it
    bool readable = false;  // the zero-byte receive completed: recv has something to say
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
    // Every stream record made, each either open, closing or free: as many as were ever open at
    // once, and kMaxClosing more at most.
    std::vector<Stream *> records;
    std::vector<Stream *> free;
    std::deque<Stream *> closing;  // closed, in the order of their closes
    ULONG_PTR nextSerial = reactor_iocp::kFirstSerial;
    // Reports due without a completion: input a new Receive can take at once, failures of
    // submissions. Looked at on every wake-up, and they keep the wait from sleeping.
    std::vector<Stream *> deliveries;
    std::vector<Stream *> failures;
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

    // A record for a new stream, with a serial no other record holds (they wrap only after four
    // billion sockets on 32-bit Windows).
    Stream *Take() {
        Stream *s = nullptr;
        if (free.empty()) {
            s = new Stream;
            records.push_back(s);
        } else {
            s = free.back();
            free.pop_back();
            const bool abandoned = s->abandoned;
            *s = Stream{};
            s->abandoned = abandoned;
        }
        s->serial = nextSerial;
        nextSerial = nextSerial == ~ULONG_PTR{0} ? reactor_iocp::kFirstSerial : nextSerial + 1;
        s->receiving.kind = Operation::kReceive;
        s->receiving.stream = s;
        s->sending.kind = Operation::kSend;
        s->sending.stream = s;
        return s;
    }

    // Submits the zero-byte receive, unless one is out or the last one's news is not taken yet.
    void SubmitReceive(Stream &s) {
        if (s.closed || s.receiving.outstanding || s.readable) return;
        std::memset(&s.receiving.overlapped, 0, sizeof s.receiving.overlapped);
        WSABUF nothing{0, nullptr};
        DWORD flags = 0;
        if (WSARecv(s.socket, &nothing, 1, nullptr, &flags, &s.receiving.overlapped, nullptr) !=
                0 &&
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

    static bool Outstanding(const Stream *s) {
        return s->receiving.outstanding || s->sending.outstanding;
    }

    // Between wake-ups: closed streams go back to the pool once the system has given back their
    // operations, and the oldest at once when more than kMaxClosing wait (see kMaxClosing).
    void Recycle() {
        // Nothing due may point at a record about to be reused.
        const auto isClosed = [](const Stream *s) { return s->closed; };
        deliveries.erase(std::remove_if(deliveries.begin(), deliveries.end(), isClosed),
                         deliveries.end());
        failures.erase(std::remove_if(failures.begin(), failures.end(), isClosed), failures.end());
        const auto done = std::stable_partition(closing.begin(), closing.end(), Outstanding);
        free.insert(free.end(), done, closing.end());
        closing.erase(done, closing.end());
        while (closing.size() > reactor_iocp::kMaxClosing) {
            Stream *s = closing.front();
            closing.pop_front();
            s->abandoned = true;
            s->receiving.outstanding = s->sending.outstanding = false;
            free.push_back(s);
        }
    }
};

#endif  // QUORVEL_HOST_REACTOR_IOCP_STATE_H
