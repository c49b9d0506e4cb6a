#include "server_stats.h"

namespace {

const int kReportedExceptions[] = {1, 2, 3, 8};  // the codes the plug-in sends

std::string N(uint64_t value) { return std::to_string(value); }

// "1 reply", "2 replies".
std::string Count(uint64_t value, const char *one, const char *many) {
    return N(value) + " " + (value == 1 ? one : many);
}

}  // namespace

void ServerStats::Add(const ServerStats &other) {
    accepted += other.accepted;
    connections += other.connections;
    requests += other.requests;
    replies += other.replies;
    for (size_t i = 0; i < sizeof exceptions / sizeof exceptions[0]; ++i)
        exceptions[i] += other.exceptions[i];
    disallowed += other.disallowed;
    evicted += other.evicted;
    timedOut += other.timedOut;
    notReading += other.notReading;
    shed += other.shed;
    refusedFull += other.refusedFull;
    refusedAddress += other.refusedAddress;
    unwatchable += other.unwatchable;
}

std::string Summary(const std::vector<ServerStats> &loops, bool tracing, uint64_t traceDropped) {
    ServerStats total;
    for (const ServerStats &loop : loops) total.Add(loop);
    std::string line =
        "quorvel-host: stopped: " + Count(total.accepted, "connection", "connections") + ", " +
        Count(total.requests, "request", "requests") + ", " +
        Count(total.replies, "reply", "replies") + ", exceptions";
    uint64_t other = 0;
    for (int code = 0; code < 256; ++code) other += total.exceptions[code];
    for (int code : kReportedExceptions) {
        line += " " + N(static_cast<uint64_t>(code)) + ":" + N(total.exceptions[code]);
        other -= total.exceptions[code];
    }
    if (other != 0) line += " other:" + N(other);
    line += "; closed: " + N(total.timedOut) + " idle, " + N(total.evicted) + " evicted, " +
            N(total.notReading) + " not reading, " + N(total.disallowed) + " not allowed, " +
            N(total.shed) + " shed, " + N(total.refusedFull) + " refused full, " +
            N(total.refusedAddress) + " refused per address, " + N(total.unwatchable) +
            " unwatchable";
    if (tracing) line += "; trace lines dropped: " + N(traceDropped);
    if (loops.size() > 1) {
        line += "; per thread (connections/requests):";
        for (const ServerStats &loop : loops)
            line += " " + N(loop.connections) + "/" + N(loop.requests);
    }
    return line + "\n";
}
