// The probe's socket layer: one TCP client connection to the host under test, over POSIX sockets
// or Winsock, with a deadline on every wait (connecting, sending, receiving), so that no step can
// hang on a silent host. Waits use poll (WSAPoll), which takes a socket of any descriptor number;
// on Windows a connect is waited for with select, which sees a refusal that WSAPoll misses.
#ifndef QUORVEL_PROBE_CONNECTION_H
#define QUORVEL_PROBE_CONNECTION_H

#include <functional>
#include <string>

namespace probe {

// Winsock must be started before the first socket and stopped after the last: one of these in
// main. On POSIX it only keeps a peer's reset from raising SIGPIPE.
class Network {
  public:
    Network();
    ~Network();
    Network(const Network &) = delete;
    Network &operator=(const Network &) = delete;
    bool ready() const { return ready_; }

  private:
    bool ready_ = false;
};

enum class Received {
    Frame,    // one whole Modbus TCP frame, cut by its MBAP length field
    Timeout,  // nothing more within the time; `frame` holds what had arrived
    Closed    // the host closed or reset the connection; `frame` holds what had arrived
};

// What a connection's observer is shown: each send's bytes, each frame received, and the bytes
// of a frame that had not completed when the wait for it ended.
enum class Traffic { Sent, Received, ReceivedIncomplete };
using Observer = std::function<void(Traffic, const std::string &)>;

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Connects within timeoutMs, one deadline for all the addresses host resolves to
    // (TCP_NODELAY set, so each Send leaves as its own segment); false with the reason in *error.
    bool Open(const std::string &host, const std::string &port, int timeoutMs, std::string *error);
    // All of bytes, waiting at most Open's timeoutMs for the socket to take them (a host that
    // reads nothing fills the buffers); false when it did not or the connection is gone.
    bool Send(const std::string &bytes);
    // The next frame the host sends, waiting at most timeoutMs for all of it.
    Received ReceiveFrame(int timeoutMs, std::string *frame);
    void Close();
    // Shown every byte sent and received from now on (for a trace).
    void Observe(Observer observer) { observer_ = std::move(observer); }

  private:
    Received Unfinished(Received how);


    // A socket handle is an int on POSIX and a pointer-sized integer on Windows.
    long long socket_ = -1;
    int sendTimeoutMs_ = 0;
    std::string pending_;  // bytes received past the frames handed out
    size_t shownIncomplete_ = 0;  // of pending_, already shown to the observer as incomplete
    Observer observer_;
};

}  // namespace probe

#endif  // QUORVEL_PROBE_CONNECTION_H
