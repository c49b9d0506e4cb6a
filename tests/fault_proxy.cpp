#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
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

// An exception reply to a frame, as the plug-in builds one: this unit identifier, the function
// code with the exception flag, the code.
std::string ExceptionReply(const std::string &frame, uint8_t unit, uint8_t code) {
    std::string reply = frame.substr(0, 2) + std::string("\0\0\0\3", 4);
    reply += static_cast<char>(unit);
    reply += static_cast<char>(static_cast<uint8_t>(frame[modbus::kFunctionCode]) |
                               modbus::kExceptionFlag);
    reply += static_cast<char>(code);
    return reply;
}

uint16_t Field(const std::string &frame, int at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(frame[at]) << 8) |
                                 static_cast<uint8_t>(frame[at + 1]));
}

void SetField(std::string *frame, int at, uint16_t value) {
    (*frame)[at] = static_cast<char>(value >> 8);
    (*frame)[at + 1] = static_cast<char>(value & 0xFF);
}

// A write's acknowledgement, as Quorvel gives it: the request's first 12 bytes, length field 6.
std::string Acknowledgement(const std::string &write) {
    std::string ack = write.substr(0, modbus::kWriteAckSize);
    SetField(&ack, modbus::kLengthField, modbus::kWriteAckSize - modbus::kLengthFieldBase);
    return ack;
}

// A multiple write of its first `keep` entries alone: the quantity, the byte count and the
// length field made to agree.
std::string Shortened(const std::string &write, uint16_t keep, bool coils) {
    const size_t bytes = coils ? (keep + modbus::kBitsPerByte - 1u) / modbus::kBitsPerByte
                               : static_cast<size_t>(keep) * modbus::kBytesPerRegister;
    std::string frame = write.substr(0, modbus::kWriteData + bytes);
    SetField(&frame, modbus::kQuantity, keep);
    frame[modbus::kWriteByteCount] = static_cast<char>(bytes);
    SetField(&frame, modbus::kLengthField,
             static_cast<uint16_t>(frame.size() - modbus::kLengthFieldBase));
    if (coils) frame[modbus::kWriteData] &= 1;  // the first coil's bit alone
    return frame;
}

const int kHeldEvery = 40;  // SlowFewReplies: of a connection's one-register reads
const uint8_t kServerDeviceFailure = 4;
const uint16_t kQuorvelMaxRegisters = 127;

// One client's connection and the one to the server behind it.
struct Pair {
    int client = -1;
    int server = -1;
    size_t number = 0;       // its place in the recording
    std::string fromClient;  // bytes not yet cut into frames, for the faults that frame
    std::string fromServer;
    bool stalled = false;
    // Replies the server gives that this host replaces, by transaction identifier.
    std::map<uint16_t, std::string> replaced;
    int singleReads = 0;
    std::string held;  // requests held back until heldUntil
    std::chrono::steady_clock::time_point heldUntil;
    ~Pair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

bool FramesRequests(HostFault fault) {
    switch (fault) {
        case HostFault::None:
        case HostFault::FramePerSegment:
        case HostFault::TruncateLongReplies:
        case HostFault::CrossRepliesOfTwo:
            return false;
        default:
            return true;
    }
}

bool FramesReplies(HostFault fault) {
    return fault == HostFault::TruncateLongReplies || fault == HostFault::WriteFirstCoilOnly ||
           fault == HostFault::DropLastRegister;
}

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

std::vector<Recorded> FaultProxy::Recording() const {
    std::lock_guard<std::mutex> hold(recordingLock_);
    return recording_;
}

void FaultProxy::Record(size_t connection, bool sent, const std::string &bytes) {
    std::lock_guard<std::mutex> hold(recordingLock_);
    (sent ? recording_[connection].sent : recording_[connection].received) += bytes;
}

void FaultProxy::Run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<Pair *> live;  // the pairs as this round began, for the fault that crosses them
    auto toClient = [this](Pair &p, const std::string &bytes) {
        Record(p.number, false, bytes);
        return SendAll(p.client, bytes);
    };
    // One whole request, as this host hands it on: false to drop the connection.
    auto request = [this, &toClient](Pair &p, std::string frame) {
        const bool hasUnit = frame.size() > static_cast<size_t>(modbus::kUnitId);
        const uint8_t unit = hasUnit ? static_cast<uint8_t>(frame[modbus::kUnitId]) : 0;
        const bool taken = frame.size() >= static_cast<size_t>(modbus::kMinRequestSize);
        const uint8_t function = taken ? static_cast<uint8_t>(frame[modbus::kFunctionCode]) : 0;
        const uint16_t quantity = taken ? Field(frame, modbus::kQuantity) : 0;
        const uint16_t transaction = Field(frame, modbus::kTransactionId);
        if (hasUnit && unit != station_ &&
            (fault_ == HostFault::AnswerEveryUnit ||
             (fault_ == HostFault::AnswerBroadcasts && unit == 0)))
            frame[modbus::kUnitId] = static_cast<char>(station_);
        if ((fault_ == HostFault::RefuseCoilWrites &&
             function == modbus::FunctionCode::WriteMultipleCoils) ||
            (fault_ == HostFault::RefuseRegisterWrites &&
             function == modbus::FunctionCode::WriteMultipleRegisters))
            return toClient(p, ExceptionReply(frame, unit, kServerDeviceFailure));
        if (fault_ == HostFault::AcknowledgeCode6Unwritten &&
            function == modbus::FunctionCode::WriteSingleRegister)
            return toClient(p, Acknowledgement(frame));
        if (fault_ == HostFault::ExceptionZeroTo127Registers &&
            function == modbus::FunctionCode::ReadHoldingRegisters &&
            quantity == kQuorvelMaxRegisters)
            return toClient(p, ExceptionReply(frame, unit, modbus::ExceptionCode::None));
        const bool coils = function == modbus::FunctionCode::WriteMultipleCoils;
        if (quantity > 1 && ((fault_ == HostFault::WriteFirstCoilOnly && coils) ||
                             (fault_ == HostFault::DropLastRegister &&
                              function == modbus::FunctionCode::WriteMultipleRegisters))) {
            p.replaced[transaction] = Acknowledgement(frame);
            frame = Shortened(frame, coils ? 1 : static_cast<uint16_t>(quantity - 1), coils);
        }
        if (fault_ == HostFault::SlowFewReplies && p.held.empty() &&
            function == modbus::FunctionCode::ReadHoldingRegisters && quantity == 1 &&
            ++p.singleReads % kHeldEvery == 0) {
            p.held = frame;
            p.heldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeldMs);
            return true;
        }
        if (!p.held.empty()) {  // behind a held request, in order
            p.held += frame;
            return true;
        }
        if (!SendAll(p.server, frame)) return false;
        if (fault_ == HostFault::StallAfterUnanswered &&
            (frame.size() <= kShortFrame || unit != station_))
            p.stalled = true;
        return true;
    };
    // What the client sent, as this host hands it on: false to drop the connection.
    auto fromClient = [this, &request, &toClient](Pair &p, const std::string &chunk) {
        Record(p.number, true, chunk);
        if (p.stalled) return true;
        if (fault_ == HostFault::FramePerSegment) {
            if (mbap::CompleteFrameSize(chunk.data(), chunk.size()) == chunk.size())
                return SendAll(p.server, chunk);
            if (chunk.size() <= kShortFrame) return true;
            return toClient(p, ExceptionReply(chunk, station_,
                                              modbus::ExceptionCode::LengthMismatch));
        }
        if (!FramesRequests(fault_)) return SendAll(p.server, chunk);
        p.fromClient += chunk;
        bool first = true;
        while (size_t size = mbap::CompleteFrameSize(p.fromClient.data(), p.fromClient.size())) {
            const std::string frame = p.fromClient.substr(0, size);
            p.fromClient.erase(0, size);
            if (fault_ == HostFault::DropSecondFrame && !first) continue;
            first = false;
            if (!request(p, frame)) return false;
            if (p.stalled) return true;
        }
        return true;
    };
    // What the server replied, as this host passes it back.
    auto fromServer = [this, &live, &toClient](Pair &p, const std::string &chunk) {
        if (fault_ == HostFault::CrossRepliesOfTwo && live.size() == 2)
            return toClient(live[0] == &p ? *live[1] : *live[0], chunk);
        if (!FramesReplies(fault_)) return toClient(p, chunk);
        p.fromServer += chunk;
        while (size_t size = mbap::CompleteFrameSize(p.fromServer.data(), p.fromServer.size())) {
            std::string reply = p.fromServer.substr(0, size);
            p.fromServer.erase(0, size);
            const auto replaced = p.replaced.find(Field(reply, modbus::kTransactionId));
            if (replaced != p.replaced.end()) {
                reply = replaced->second;
                p.replaced.erase(replaced);
            }
            if (fault_ == HostFault::TruncateLongReplies) reply.resize(std::min(size, kModbusTcpLimit));
            if (!toClient(p, reply)) return false;
        }
        return true;
    };

    while (!stop_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (const auto &p : pairs) {
            fds.push_back({p->client, POLLIN, 0});
            fds.push_back({p->server, POLLIN, 0});
        }
        const int ready = poll(fds.data(), fds.size(), kPollMs);
        const auto now = std::chrono::steady_clock::now();
        for (const auto &p : pairs)
            if (!p->held.empty() && now >= p->heldUntil) {
                SendAll(p->server, p->held);
                p->held.clear();
            }
        if (ready <= 0) continue;
        live.clear();
        for (const auto &p : pairs) live.push_back(p.get());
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
                if (p->server >= 0) {
                    std::lock_guard<std::mutex> hold(recordingLock_);
                    p->number = recording_.size();
                    recording_.emplace_back();
                    pairs.push_back(std::move(p));
                }
            }
        }
    }
}
