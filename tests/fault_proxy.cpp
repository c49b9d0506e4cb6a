#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/wire/mbap_framing.h"
#include "modbus/protocol.h"
#include "server_process.h"

namespace {

const int kPollMs = 20;
const size_t kModbusTcpLimit = 260;
const size_t kShortFrame = 11;  // frames of this size or less get no reply from Quorvel

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The plug-in's exception 8 to a frame, as it builds it: the station as unit identifier.
std::string LengthMismatchReply(const std::string &frame, uint8_t station) {
    std::string reply = frame.substr(0, 2) + std::string("\0\0\0\3", 4);
    reply += static_cast<char>(station);
    reply += static_cast<char>(static_cast<uint8_t>(frame[modbus::kFunctionCode]) |
                               modbus::kExceptionFlag);
    reply += static_cast<char>(modbus::ExceptionCode::LengthMismatch);
    return reply;
}

// One client's connection and the one to the server behind it.
struct Pair {
    int client = -1;
    int server = -1;
    std::string fromClient;  // bytes not yet cut into frames, for the faults that frame
    std::string fromServer;
    bool stalled = false;
    ~Pair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

}  // namespace

FaultProxy::FaultProxy(HostFault fault, int targetPort, uint8_t station)
    : fault_(fault), targetPort_(targetPort), station_(station) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

FaultProxy::~FaultProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

void FaultProxy::Run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    // What the client sent, as this host hands it on: false to drop the connection.
    auto fromClient = [this](Pair &p, const std::string &chunk) {
        if (p.stalled) return true;
        if (fault_ == HostFault::None || fault_ == HostFault::TruncateLongReplies)
            return SendAll(p.server, chunk);
        if (fault_ == HostFault::FramePerSegment) {
            if (mbap::CompleteFrameSize(chunk.data(), chunk.size()) == chunk.size())
                return SendAll(p.server, chunk);
            if (chunk.size() <= kShortFrame) return true;
            return SendAll(p.client, LengthMismatchReply(chunk, station_));
        }
        p.fromClient += chunk;
        bool first = true;
        while (size_t size = mbap::CompleteFrameSize(p.fromClient.data(), p.fromClient.size())) {
            std::string frame = p.fromClient.substr(0, size);
            p.fromClient.erase(0, size);
            if (fault_ == HostFault::DropSecondFrame && !first) continue;
            first = false;
            const bool hasUnit = frame.size() > static_cast<size_t>(modbus::kUnitId);
            const uint8_t unit = hasUnit ? static_cast<uint8_t>(frame[modbus::kUnitId]) : 0;
            if (hasUnit && unit != station_ &&
                (fault_ == HostFault::AnswerEveryUnit ||
                 (fault_ == HostFault::AnswerBroadcasts && unit == 0)))
                frame[modbus::kUnitId] = static_cast<char>(station_);
            if (!SendAll(p.server, frame)) return false;
            if (fault_ == HostFault::StallAfterUnanswered &&
                (frame.size() <= kShortFrame || unit != station_)) {
                p.stalled = true;
                return true;
            }
        }
        return true;
    };
    // What the server replied, as this host passes it back.
    auto fromServer = [this](Pair &p, const std::string &chunk) {
        if (fault_ != HostFault::TruncateLongReplies) return SendAll(p.client, chunk);
        p.fromServer += chunk;
        while (size_t size = mbap::CompleteFrameSize(p.fromServer.data(), p.fromServer.size())) {
            if (!SendAll(p.client, p.fromServer.substr(0, std::min(size, kModbusTcpLimit))))
                return false;
            p.fromServer.erase(0, size);
        }
        return true;
    };

    while (!stop_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (const auto &p : pairs) {
            fds.push_back({p->client, POLLIN, 0});
            fds.push_back({p->server, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
        std::vector<std::unique_ptr<Pair>> open;
        for (size_t i = 0; i < pairs.size(); ++i) {
            Pair &p = *pairs[i];
            bool alive = true;
            for (int side = 0; side < 2 && alive; ++side) {
                const pollfd &f = fds[1 + 2 * i + static_cast<size_t>(side)];
                if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                const ssize_t n = recv(f.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    alive = false;
                    break;
                }
                const std::string chunk(buffer, static_cast<size_t>(n));
                alive = side == 0 ? fromClient(p, chunk) : fromServer(p, chunk);
            }
            if (alive) open.push_back(std::move(pairs[i]));
        }
        pairs.swap(open);
        // After the pairs polled, so that each of them has its entries in fds.
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto p = std::make_unique<Pair>();
                p->client = client;
                const int on = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                p->server = Connect(targetPort_);
                if (p->server >= 0) pairs.push_back(std::move(p));
            }
        }
    }
}
