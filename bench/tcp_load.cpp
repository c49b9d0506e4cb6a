// tcp-load: a Modbus TCP load generator. C clients, one connection each, send requests in a
// closed loop (TCP_NODELAY, one request in flight per client) and time every reply.
// Reports requests/s, p50 and p99 latency, the slowest request, how evenly the clients were
// served, errors, and the server's CPU time per request. Beside them, one more client may trickle
// its requests a byte at a time or pipeline hundreds per write; it is not in the figures, except
// for the pipelined requests it completed.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process_stats/process_stats.h"
#include "common/testing/request_frames.h"
#include "common/wire/client_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    int port = 1502;
    int clients = 1;         // closed-loop clients; 0: the pipelining or trickling one alone
    long requests = 100000;  // in all
    double seconds = 10;     // time cap
    int fc = 3;
    int quantity = 125;
    int unit = 1;
    int serverPid = 0;
    bool trickle = false;  // one more client that sends its requests a byte every 100 ms
    int pipeline = 0;      // one more client that sends this many requests per write, then
                           // reads all their replies, again and again
    int hold = 0;          // idle connections opened before the run (for memory figures)
};

std::string Request(const Options &o, int transaction) {
    std::string pdu;
    if (o.fc == 15 || o.fc == 16) {
        const int bytes = o.fc == 16 ? 2 * o.quantity : (o.quantity + 7) / 8;
        pdu = Be16(0) + Be16(o.quantity) + static_cast<char>(bytes) + std::string(bytes, '\x5a');
    } else if (o.fc == 5) {
        pdu = Be16(7) + Be16(0xFF00);
    } else {
        pdu = Be16(0) + Be16(o.quantity);  // reads; fc 6 writes the quantity as the value
    }
    return Frame(transaction, o.unit, o.fc, pdu);
}

int Connect(const Options &o) {
    const int fd = ConnectTcp(o.host, o.port);
    if (fd >= 0) {
        const timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    return fd;
}

// Reads one reply frame, usually in one recv (the socket is blocking, with a receive timeout);
// true when it answers this transaction without an exception. One request is in flight per
// connection, so nothing after the frame can arrive.
bool ReadReply(int fd, int transaction) {
    char buffer[512];
    size_t have = 0, want = 7;
    while (have < want) {
        const ssize_t got = recv(fd, buffer + have, sizeof buffer - have, 0);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
        if (have >= 7) {
            want = 6 + ((static_cast<uint8_t>(buffer[4]) << 8) | static_cast<uint8_t>(buffer[5]));
            if (want < 9 || want > sizeof buffer) return false;
        }
    }
    const int got = (static_cast<uint8_t>(buffer[0]) << 8) | static_cast<uint8_t>(buffer[1]);
    return have == want && got == (transaction & 0xFFFF) &&
           !(static_cast<uint8_t>(buffer[7]) & 0x80);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        if (name == "--trickle") {
            o.trickle = true;
            continue;
        }
        ++i;
        if (name == "--host")
            o.host = value;
        else if (name == "--port")
            o.port = std::atoi(value);
        else if (name == "--clients")
            o.clients = std::atoi(value);
        else if (name == "--requests")
            o.requests = std::atol(value);
        else if (name == "--seconds")
            o.seconds = std::atof(value);
        else if (name == "--fc")
            o.fc = std::atoi(value);
        else if (name == "--quantity")
            o.quantity = std::atoi(value);
        else if (name == "--unit")
            o.unit = std::atoi(value);
        else if (name == "--server-pid")
            o.serverPid = std::atoi(value);
        else if (name == "--hold")
            o.hold = std::atoi(value);
        else if (name == "--pipeline")
            o.pipeline = std::atoi(value);
        else {
            std::fprintf(stderr,
                         "usage: tcp-load [--host A] [--port N] [--clients C] [--requests R] "
                         "[--seconds T] [--fc F] [--quantity Q] [--unit U] [--server-pid PID] "
                         "[--trickle] [--pipeline N] [--hold N]\n");
            return 2;
        }
    }

    std::vector<int> held;
    if (o.hold > 0) {
        const long before = o.serverPid ? ResidentKb(o.serverPid) : -1;
        for (int i = 0; i < o.hold; ++i) held.push_back(Connect(o));
        usleep(300000);
        const long after = o.serverPid ? ResidentKb(o.serverPid) : -1;
        std::printf(
            "memory: resident %ld kB idle, %ld kB with %d open connections (%.2f kB each)\n",
            before, after, o.hold, static_cast<double>(after - before) / o.hold);
    }

    std::atomic<long> issued{0}, errors{0};
    std::atomic<bool> done{false};
    std::vector<std::vector<float>> latencies(o.clients);
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
    const double cpuBefore = o.serverPid ? CpuSeconds(o.serverPid) : 0;
    const double ownBefore = CpuSeconds(getpid());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < o.clients; ++c) {
        threads.emplace_back([&, c] {
            const int fd = Connect(o);
            if (fd < 0) {
                ++errors;
                return;
            }
            latencies[c].reserve(static_cast<size_t>(o.requests / o.clients + 1));
            for (int t = c << 10;; ++t) {
                if (issued.fetch_add(1) >= o.requests || Clock::now() >= deadline) break;
                const std::string request = Request(o, t);
                const auto sent = Clock::now();
                if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(request.size()) ||
                    !ReadReply(fd, t)) {
                    ++errors;
                    break;
                }
                latencies[c].push_back(
                    std::chrono::duration<float, std::micro>(Clock::now() - sent).count());
            }
            close(fd);
        });
    }
    std::thread trickler;
    if (o.trickle) {
        trickler = std::thread([&] {
            const int fd = Connect(o);
            for (int t = 0; fd >= 0 && !done; ++t) {
                const std::string request = Request(o, t);
                for (char byte : request) {
                    if (done || send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
                    usleep(100000);
                }
                if (!done && !ReadReply(fd, t)) break;
            }
            if (fd >= 0) close(fd);
        });
    }
    std::atomic<long> pipelined{0};
    std::thread pipeliner;
    if (o.pipeline > 0) {
        pipeliner = std::thread([&] {
            const int fd = Connect(o);
            std::string burst;
            size_t replyBytes = 0;
            for (int t = 0; t < o.pipeline; ++t) burst += Request(o, t);
            std::vector<char> sink(1 << 16);
            while (fd >= 0 && !done) {
                if (send(fd, burst.data(), burst.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(burst.size()))
                    break;
                // Every reply of the burst before the next: the replies are all the same size.
                size_t want = 0, got = 0;
                while (want == 0 || got < want) {
                    const ssize_t n = recv(fd, sink.data(), sink.size(), 0);
                    if (n <= 0) break;
                    if (want == 0 && replyBytes == 0 && got + static_cast<size_t>(n) >= 6)
                        replyBytes = 6 + ((static_cast<uint8_t>(sink[4]) << 8) |
                                          static_cast<uint8_t>(sink[5]));
                    got += static_cast<size_t>(n);
                    if (replyBytes != 0) want = replyBytes * static_cast<size_t>(o.pipeline);
                }
                if (want == 0 || got < want) break;
                pipelined += o.pipeline;
            }
            if (fd >= 0) close(fd);
        });
    }
    for (auto &t : threads) t.join();
    // With no closed-loop clients the run is the pipelining or trickling client's alone.
    if (o.clients == 0) std::this_thread::sleep_until(deadline);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = o.serverPid ? CpuSeconds(o.serverPid) - cpuBefore : 0;
    const double own = CpuSeconds(getpid()) - ownBefore;
    done = true;
    if (trickler.joinable()) trickler.join();
    if (pipeliner.joinable()) pipeliner.join();
    for (int fd : held)
        if (fd >= 0) close(fd);

    std::vector<float> all;
    size_t fewest = SIZE_MAX;
    for (auto &l : latencies) {
        all.insert(all.end(), l.begin(), l.end());
        fewest = std::min(fewest, l.size());
    }
    // How evenly the server served its clients: the least-served client against the mean.
    const double mean = static_cast<double>(all.size()) / o.clients;
    const double fairness = mean > 0 ? static_cast<double>(fewest) / mean : 0;
    std::sort(all.begin(), all.end());
    const auto percentile = [&all](double p) {
        return all.empty() ? 0.0
                           : static_cast<double>(all[static_cast<size_t>(p * (all.size() - 1))]);
    };
    std::printf(
        "requests %zu  requests/s %.0f  p50 %.1f us  p99 %.1f us  max %.1f us  fewest/mean %.2f  "
        "errors %ld",
        all.size(), static_cast<double>(all.size()) / elapsed, percentile(0.5), percentile(0.99),
        all.empty() ? 0.0 : static_cast<double>(all.back()), fairness, errors.load());
    const double perRequest = all.empty() ? 0.0 : 1e6 / static_cast<double>(all.size());
    if (o.serverPid) std::printf("  server cpu/request %.2f us", cpu * perRequest);
    // The clients' own share of the machine: on one host they compete with the server for cores.
    std::printf("  client cpu/request %.2f us", own * perRequest);
    if (o.pipeline > 0)
        std::printf("  pipelined/s %.0f", static_cast<double>(pipelined.load()) / elapsed);
    std::printf("\n");
    return errors == 0 ? 0 : 1;
}
