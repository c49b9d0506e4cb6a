// What the completion port backend submits for a stream (receives, sends, the close) and does
// for a watch; the wait that collects their completions is in reactor_iocp.cpp.
#include <climits>

#include "reactor_iocp_state.h"
#include "socket_helpers.h"

using reactor_iocp::kWatchReady;

namespace {

// On a thread of the system's pool: the watched socket's event is set.
void CALLBACK OnWatchEvent(void *context, BOOLEAN) {
    auto *watch = static_cast<Reactor::Watch *>(context);
    PostQueuedCompletionStatus(watch->port, 0, kWatchReady, reinterpret_cast<OVERLAPPED *>(watch));
}

}  // namespace

Reactor::Stream *Reactor::Open(Socket socket, void *tag) {
    const SOCKET handle = static_cast<SOCKET>(socket);
    Stream *s = state_->Take();
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(handle), state_->port, s->serial, 0) ==
        nullptr) {
        socket_helpers::CloseWithReset(socket);
        state_->free.push_back(s);
        return nullptr;
    }
    s->socket = handle;
    s->tag = tag;
    return s;
}

void Reactor::Receive(Stream *stream, char *buffer, size_t capacity) {
    stream->buffer = buffer;
    stream->capacity = capacity;
    stream->wanted = true;
    if (stream->readable)
        state_->deliveries.push_back(stream);
    else
        state_->SubmitReceive(*stream);
}

// The zero-byte receive may stay out: it holds nothing, and what arrives meanwhile stays in the
// system's buffer, which stops taking input once full, as on Linux.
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
// port, aborted, or not at all (see reactor_iocp.cpp); the record is reused either way.
void Reactor::Close(Stream *stream, Ending ending) {
    CancelIoEx(reinterpret_cast<HANDLE>(stream->socket), nullptr);
    if (ending == Ending::kReset)
        socket_helpers::CloseWithReset(static_cast<Socket>(stream->socket));
    else
        closesocket(stream->socket);
    stream->socket = INVALID_SOCKET;
    stream->closed = true;
    stream->wanted = false;
    state_->closing.push_back(stream);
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
