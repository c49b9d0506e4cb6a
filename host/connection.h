// One client's connection: the requests received and not yet used, the replies its socket has
// not taken, and the pacing between the two. It knows bytes, not frames or the plug-in: the loop
// hands what it receives to the pipeline and the pipeline's replies to Send.
//
// A connection is paced, not cut off: while its unsent replies reach the high-water mark its
// requests are not received, and receiving resumes once they drain to the low-water mark (a
// quarter of the high). End of file from the client means no more requests: what it is owed is
// still sent; the loop closes it once nothing is owed.
#ifndef QUORVEL_HOST_CONNECTION_H
#define QUORVEL_HOST_CONNECTION_H

#include <cstddef>
#include <string>

#include "reactor.h"

class Connection {
  public:
    // buffer: where each receive goes, lent by the loop for every connection (see
    // Reactor::Receive). Nothing is done before Attach gives it its stream.
    Connection(Reactor &reactor, size_t highWater, char *buffer, size_t capacity);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void Attach(Reactor::Stream *stream) { stream_ = stream; }
    // Asks for the next receive, unless paused, at end of input, or one is outstanding.
    void ReceiveMore();
    // A receive completed: size bytes are at the start of the lent buffer, or, with 0, the client
    // sent end of file (the requests kept are dropped: a partial frame can never complete).
    void Received(size_t size);
    // Requests kept from earlier receives: a partial frame, or what came while paused.
    const std::string &input() const { return input_; }
    void Keep(const char *data, size_t size) { input_.append(data, size); }
    // The first `used` bytes of input() were handed over.
    void Used(size_t used);

    // Sends replies (emptied) after those still unsent: what the socket takes at once, the rest
    // when it is writable. False when the socket is broken.
    bool Send(std::string *replies);
    // The pending send moved on (the reactor's kSent).
    void Sent(size_t size, bool done);

    // Replies not yet taken by the socket.
    size_t unsent() const { return sendingLeft_ + queued_.size(); }
    bool paused() const { return paused_; }
    bool endOfInput() const { return endOfInput_; }
    // Whether the system still holds replies sent that the client has not taken.
    bool Undelivered() const { return reactor_.Undelivered(stream_); }
    size_t SendRoom() const { return reactor_.SendRoom(stream_); }

    // Closes the socket (none before Attach); nothing else may be called after.
    void Close(Reactor::Ending ending);

  private:
    void Pace();

    Reactor &reactor_;
    Reactor::Stream *stream_ = nullptr;
    const size_t highWater_;
    const size_t lowWater_;
    char *buffer_;
    const size_t capacity_;
    std::string input_;
    std::string sending_;     // the pending send's bytes, in place until it is done
    size_t sendingLeft_ = 0;  // of those, not yet taken
    std::string queued_;      // replies behind the pending send
    bool receiving_ = false;  // a receive is outstanding
    bool paused_ = false;     // too many replies unsent: requests are not received
    bool endOfInput_ = false;
};

#endif  // QUORVEL_HOST_CONNECTION_H
