// The Modbus TCP side of the host: one epoll loop that accepts clients, cuts their byte streams
// into frames by the MBAP length field, hands each frame to the plug-in and sends back its reply.
// Every plug-in call happens on this one thread, one at a time, as the plug-in requires.
#ifndef QUORVEL_HOST_SERVER_H
#define QUORVEL_HOST_SERVER_H

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "options.h"
#include "plugin_library.h"

struct ServerStats {
    uint64_t connections = 0;       // accepted and served
    uint64_t requests = 0;          // frames handed to the plug-in
    uint64_t replies = 0;           // reply frames sent back
    uint64_t exceptions[256] = {};  // exception replies by exception code
    uint64_t disallowed = 0;        // closed at accept by --allow
    uint64_t evicted = 0;           // closed to make room under --max-connections
    uint64_t timedOut = 0;          // closed by --idle-timeout
    uint64_t overflowed = 0;        // closed for not reading their replies (--max-output)
    uint64_t shed = 0;              // dropped at accept for want of a descriptor
};

class Server {
  public:
    Server(const Options &options, PluginLibrary &plugin);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens on --bind/--port; the bound port is then port().
    bool Listen(std::string *error);
    int port() const { return port_; }
    // Serves until SIGINT or SIGTERM, then stops listening and closes every connection.
    bool Run(std::string *error);
    const ServerStats &stats() const { return stats_; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        std::string peer;    // for --trace
        std::string input;   // the start of a frame that has not fully arrived
        std::string output;  // replies the socket has not taken yet
        Clock::time_point lastRequest;
        bool writing = false;  // EPOLLOUT is armed
        std::list<Connection>::iterator self;
    };

    int Wait(struct epoll_event *events);
    void AcceptAll();
    void Read(Connection &c);
    size_t HandleFrames(Connection &c, const char *data, size_t size);
    void HandleFrame(Connection &c, const char *frame, size_t size);
    void Flush(Connection &c);
    void SetWriting(Connection &c, bool on);
    void Close(Connection &c);
    void DropClosed();
    void ExpireIdle();
    int NextTimeoutMs() const;
    void Trace(const Connection &c, char direction, const char *bytes, size_t size);

    const Options &options_;
    PluginLibrary &plugin_;
    int listen_ = -1;
    int epoll_ = -1;
    int signals_ = -1;
    int reserve_ = -1;  // a spare descriptor, given up to shed a connection when none are left
    int port_ = 0;
    Clock::duration idleTimeout_;
    Clock::duration busyPoll_;
    Clock::time_point spinUntil_;
    Clock::time_point now_;
    // Ordered by last completed request, oldest first: the front is the next to time out and
    // the one evicted when the connection cap is reached.
    std::list<Connection> connections_;
    std::vector<std::list<Connection>::iterator> closed_;  // closed, erased after the batch
    size_t connectionCount_ = 0;
    std::string replies_;  // this wake-up's replies for one connection
    ServerStats stats_;
    char readBuffer_[64 * 1024];
};

#endif  // QUORVEL_HOST_SERVER_H
