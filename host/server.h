// The Modbus TCP side of the host: --threads event loops, each serving its own connections.
// The first loop also accepts, and hands every new connection to the loop that holds fewest at
// that moment; at --max-connections, to a loop with a connection on probation for the newcomer to
// displace, or to none (the newcomer is closed). Plug-in calls from all loops go through the one
// exchange, one at a time, as the plug-in requires.
#ifndef QUORVEL_HOST_SERVER_H
#define QUORVEL_HOST_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include "address_counts.h"
#include "event_loop.h"
#include "options.h"
#include "plugin_exchange.h"
#include "server_stats.h"
#include "trace_output.h"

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
    // Serves until SIGINT or SIGTERM, then stops listening, stops every loop and joins them; each
    // closes its connections.
    bool Run(std::string *error);
    // After Run: each loop's counts, the first loop's including what it refused at accept.
    std::vector<ServerStats> ThreadStats() const;

  private:
    bool SetUpLoops(std::string *error);
    static void OnListener(void *self);
    static void OnSignal(void *self);
    void AcceptAll();
    bool Shed();
    EventLoop &Fewest();
    EventLoop *ClaimRoom();

    const Options &options_;
    PluginExchange &exchange_;
    TraceOutput *trace_;
    AddressCounts addresses_;  // before the loops, which give counts back as they close
    std::vector<std::unique_ptr<EventLoop>> loops_;
    int listen_ = -1;
    int signals_ = -1;
    int reserve_ = -1;  // a spare descriptor, given up to shed a connection when none are left
    int port_ = 0;
    size_t nextRoom_ = 0;  // the loop ClaimRoom tries first
};

#endif  // QUORVEL_HOST_SERVER_H
