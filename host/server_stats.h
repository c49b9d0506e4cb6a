// What the server counts while it serves, per loop, and the one-line summary printed at the end.
#ifndef QUORVEL_HOST_SERVER_STATS_H
#define QUORVEL_HOST_SERVER_STATS_H

#include <cstdint>
#include <string>
#include <vector>

struct ServerStats {
    uint64_t accepted = 0;          // taken from the listener, whatever became of them (acceptor)
    uint64_t connections = 0;       // adopted and watched by this loop
    uint64_t requests = 0;          // frames handed to the plug-in
    uint64_t replies = 0;           // reply frames built by the plug-in
    uint64_t exceptions[256] = {};  // exception replies by exception code
    uint64_t disallowed = 0;        // closed at accept by --allow
    uint64_t evicted = 0;           // on probation, closed to make room at --max-connections
    uint64_t timedOut = 0;          // closed by --idle-timeout with no reply owed
    uint64_t notReading = 0;        // reset by --idle-timeout while replies waited for them
    uint64_t shed = 0;              // closed at accept for want of a descriptor
    uint64_t refusedFull = 0;       // closed at accept: at --max-connections, none on probation
    uint64_t refusedAddress = 0;    // closed at accept: its address at --max-per-address
    uint64_t unwatchable = 0;       // reset: the system refused to watch it (epoll's limit)

    void Add(const ServerStats &other);
};

// "quorvel-host: stopped: ...": the totals, each loop's connections/requests when there are
// several, and the trace lines dropped when tracing. Ends in a newline.
std::string Summary(const std::vector<ServerStats> &loops, bool tracing, uint64_t traceDropped);

#endif  // QUORVEL_HOST_SERVER_STATS_H
