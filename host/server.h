// The Modbus TCP side of the host: the listener, the signals and --threads event loops, each on
// its own thread but the first, which runs on the caller's and also accepts. Admission decides
// what becomes of each newcomer and which loop takes it. Plug-in calls from all loops go
// through the one exchange, one at a time, as the plug-in requires.
#ifndef QUORVEL_HOST_SERVER_H
#define QUORVEL_HOST_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include "admission.h"
#include "common/wire/socket_address.h"
#include "event_loop.h"
#include "options.h"
#include "plugin_exchange.h"
#include "server_stats.h"

class TraceOutput;

class Server {
  public:
    // trace is null without --trace.
    Server(const Options &options, PluginExchange &exchange, TraceOutput *trace);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens on --bind/--port and sets up every loop, so that a client may connect as
    // soon as this returns; the bound port is then port().
    bool Listen(std::string *error);
    int port() const { return port_; }
    // Serves until SIGINT or SIGTERM (on Windows: Ctrl+C, Ctrl+Break or the console's close),
    // then stops listening, stops every loop and joins them; each
    // closes its connections.
    bool Run(std::string *error);
    // After Run: each loop's counts, the first loop's including what it refused at accept.
    std::vector<ServerStats> ThreadStats() const;
    // For a driver that runs the loops step by step instead of calling Run.
    EventLoop &loop(size_t index) { return *loops_[index]; }

  private:
    // What one accept gave: a socket, nothing now but another may come at once, nothing until
    // the next wake-up, or no room to take one (the listener is paused).
    enum class Accepted { kSocket, kRetry, kNone, kPause };

    bool SetUpLoops(std::string *error);
    static void OnListener(void *self);
    static void OnSignal(void *self);
    void AcceptAll();
    void Place(Reactor::Socket socket, const sockaddr_storage &peer, ServerStats &stats);

    // The platform's own, in server_posix.cpp and server_windows.cpp: the listener, the
    // requests to stop (blocked before the loops' threads start, watched once the first loop
    // is), one accept.
    bool OpenListener(std::string *error);
    void CloseListener();
    void BlockStopRequests();
    bool WatchListenerAndStopRequests(std::string *error);
    Accepted AcceptOne(Reactor::Socket *socket, sockaddr_storage *peer);
    bool ShedQueued();

    const Options &options_;
    PluginExchange &exchange_;
    TraceOutput *trace_;
    Admission admission_;  // before the loops, which give counts back as they close
    std::vector<std::unique_ptr<EventLoop>> loops_;
    EventLoop::Watched *listening_ = nullptr;
    Reactor::Socket listen_ = -1;
    int signals_ = -1;  // Linux: the signal descriptor
    int spare_ = -1;  // Linux: a spare descriptor, given up to shed a connection when none are left
    int port_ = 0;
};

#endif  // QUORVEL_HOST_SERVER_H
