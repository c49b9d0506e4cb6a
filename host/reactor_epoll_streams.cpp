// The epoll reactor's streams: each operation done at once where the socket allows it, and the
// events asked of epoll changed only when what the stream waits for changes.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "reactor_epoll_state.h"
#include "socket_helpers.h"

Reactor::Stream *Reactor::Open(Socket socket, void *tag) {
    auto *s = new Stream;
    s->fd = static_cast<int>(socket);
    s->tag = tag;
    epoll_event event{};
    event.data.ptr = s;
    if (epoll_ctl(state_->epoll, EPOLL_CTL_ADD, s->fd, &event) != 0) {
        socket_helpers::CloseWithReset(socket);
        delete s;
        return nullptr;
    }
    return s;
}

void Reactor::Receive(Stream *stream, char *buffer, size_t capacity) {
    stream->buffer = buffer;
    stream->capacity = capacity;
    stream->receiving = true;
    state_->Sync(*stream);
}

void Reactor::StopReceiving(Stream *stream) {
    stream->receiving = false;
    state_->Sync(*stream);
}

bool Reactor::TrySend(Stream *stream, const char *data, size_t size, size_t *taken) {
    *taken = 0;
    while (*taken < size) {
        const ssize_t sent = send(stream->fd, data + *taken, size - *taken, MSG_NOSIGNAL);
        if (sent >= 0)
            *taken += static_cast<size_t>(sent);
        else if (errno == EAGAIN)
            break;
        else if (errno != EINTR)
            return false;
    }
    return true;
}

// The socket was full a moment ago (TrySend came first), so the send waits for it to be writable.
void Reactor::Send(Stream *stream, const char *data, size_t size) {
    stream->sending = data;
    stream->unsent = size;
    state_->Sync(*stream);
}

size_t Reactor::SendRoom(Stream *stream) const { return socket_helpers::SendRoom(stream->fd); }

bool Reactor::Undelivered(Stream *stream) const { return socket_helpers::Undelivered(stream->fd); }

void Reactor::Close(Stream *stream, Ending ending) {
    epoll_ctl(state_->epoll, EPOLL_CTL_DEL, stream->fd, nullptr);
    if (ending == Ending::kReset)
        socket_helpers::CloseWithReset(stream->fd);
    else
        close(stream->fd);
    stream->fd = -1;
    state_->closed.push_back(stream);
}
