#include "fuzz/host_stream_run.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_checks.h"

namespace host_stream {

namespace {

int PerAddress(uint8_t settings) { return (settings & 0x40) != 0 ? kNewcomersPerAddress : 0; }

}  // namespace

Run::Run(Fixture &fixture, uint8_t settings)
    : f_(fixture), model_(fixture.model), admitted_(PerAddress(settings)) {
    settings_.maxOutputBytes = kMaxOutputs[settings & 3];
    admission_ = std::make_unique<Admission>(1, kMaxConnections, PerAddress(settings));
    loop_ = std::make_unique<EventLoop>(settings_, f_.exchange, nullptr, admission_->loop(0),
                                        admission_->addresses());
    std::string error;
    CHECK(loop_->Init(&error));
    int ends[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
    client_ = ends[0];
    serverSendBuffer_ = SendBuffer(ends[1], kSendBuffers[(settings >> 2) & 3]);
    SendBuffer(client_, kSendBuffers[(settings >> 4) & 3]);
    CHECK(admission_->Decide(true, kClientAddress).verdict == Admission::Verdict::kAdmit);
    loop_->Adopt({ends[1], kClientAddress, "", false}, EventLoop::From::kThisLoop);
    CHECK(loop_->open() == 1);
}

Run::~Run() {
    if (client_ >= 0) close(client_);
    for (const AdmissionModel::Newcomer &n : admitted_.newcomers()) close(n.fd);
    if (admitted_.pending()) {
        close(admitted_.pendingClient());
        close(admitted_.pendingHandoff().socket);
    }
    // The model answers each frame once it is sent, the loop once it is handed over: a client
    // that vanished may have sent frames the loop never handed over.
    const bool everyFrame = MainRequests() == model_.frames().size();
    loop_.reset();
    if (model_.dirty()) {
        // Both sides made the same writes, and nothing else.
        CHECK(!everyFrame ||
              (f_.host.bits == f_.model.bits && f_.host.registers == f_.model.registers));
        f_.host.bits = f_.model.bits = f_.initial.bits;
        f_.host.registers = f_.model.registers = f_.initial.registers;
    }
}

size_t Run::Send(size_t limit) {
    if (halfClosed_ || client_ < 0) return 0;
    size_t left = model_.unsentSize();
    if (limit != 0) left = std::min(left, limit);
    if (left == 0) return 0;
    const ssize_t n = send(client_, model_.unsentData(), left, MSG_NOSIGNAL);
    if (n < 0) {
        // Only a full socket, while the loop is not reading: the loop never closes a client that
        // has not half-closed, so the peer is never gone.
        CHECK(errno == EAGAIN);
        return 0;
    }
    model_.Sent(static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

size_t Run::Read(size_t limit) {
    if (client_ < 0 || endOfReplies_) return 0;
    const std::string &replies = model_.replies();
    size_t total = 0;
    char buffer[64 * 1024];
    for (;;) {
        size_t want = sizeof buffer;
        if (limit != 0) want = std::min(want, limit - total);
        if (want == 0) break;
        const ssize_t n = recv(client_, buffer, want, 0);
        if (n == 0) {
            endOfReplies_ = true;
            break;
        }
        if (n < 0) {
            CHECK(errno == EAGAIN);
            break;
        }
        const size_t got = static_cast<size_t>(n);
        CHECK(received_ + got <= replies.size());  // nothing but answers to whole frames
        CHECK(std::memcmp(buffer, replies.data() + received_, got) == 0);
        received_ += got;
        total += got;
    }
    return total;
}

void Run::HalfClose() {
    if (halfClosed_ || client_ < 0) return;
    CHECK(shutdown(client_, SHUT_WR) == 0);
    halfClosed_ = true;
    model_.DropUnsent();
}

void Run::Vanish() {
    close(client_);
    client_ = -1;
    vanished_ = true;
    Turn();
    CHECK(MainOpen() == 0);
    CHECK(loop_->held().requests == 0 && loop_->held().replies == 0);
}

int Run::Turn() {
    std::string error;
    const int events = loop_->RunOnce(0, &error);
    CHECK(events >= 0);
    Check();
    return events;
}

void Run::Settle() {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        const bool moved = Send(0) > 0;
        const bool served = Turn() > 0;
        const bool read = Read(0) > 0;
        Check();
        if (!moved && !served && !read) return;
    }
    std::fprintf(stderr, "the loop has not settled after %d rounds\n", kMaxSettleRounds);
    std::abort();
}

void Run::Finish() {
    if (client_ < 0) return;
    Settle();
    const EventLoop::Held held = loop_->held();
    if (!halfClosed_) {
        CHECK(model_.sent() == model_.size());  // the loop read on until the stream ended
        CHECK(MainRequests() == model_.frames().size());
        CHECK(received_ == model_.replies().size());
        CHECK(held.replies == 0);
        CHECK(held.requests ==
              model_.sent() - model_.Framed());  // only the partial frame at the end
        CHECK(!endOfReplies_ && MainOpen() == 1);
        HalfClose();
        Settle();
    }
    // What it was owed, then the end: a partial frame at the end is never answered.
    CHECK(endOfReplies_ && MainOpen() == 0);
    CHECK(MainRequests() == model_.frames().size());
    CHECK(received_ == model_.replies().size());
}

void Run::NewcomerArrives() {
    Handoff();
    const Admission::Verdict expected = admitted_.Expected(loop_->open(), ClientOnProbation());
    const Admission::Decision d = admission_->Decide(true, kNewcomerAddress);
    CHECK(d.verdict == expected);
    if (d.verdict != Admission::Verdict::kAdmit && d.verdict != Admission::Verdict::kDisplace)
        return;
    int ends[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
    admitted_.Admitted(ends[0],
                       {ends[1], kNewcomerAddress, "", d.verdict == Admission::Verdict::kDisplace});
    Check();
}

void Run::Handoff() {
    if (!admitted_.pending()) return;
    int closed = -1;
    const AdmissionModel::Room room = admitted_.Handoff(ClientOnProbation(), &closed);
    if (room == AdmissionModel::Room::kClient)
        vanished_ = true;  // closed by the loop: nothing more is owed to it
    if (room == AdmissionModel::Room::kNewcomer) close(closed);
    loop_->Adopt(admitted_.pendingHandoff(), EventLoop::From::kThisLoop);
    if (room == AdmissionModel::Room::kRefused) close(closed);
    if (vanished_ && client_ >= 0) {
        CHECK(MainOpen() == 0);
        close(client_);
        client_ = -1;
    }
    Check();
}

void Run::NewcomerAnswered(size_t which) {
    if (admitted_.newcomers().empty()) return;
    const size_t index = which % admitted_.newcomers().size();
    const int fd = admitted_.newcomers()[index].fd;
    CHECK(send(fd, kNewcomerRequest, sizeof kNewcomerRequest, MSG_NOSIGNAL) ==
          static_cast<ssize_t>(sizeof kNewcomerRequest));
    size_t got = 0;
    char reply[kNewcomerReply];
    for (int round = 0; round < kMaxSettleRounds && got < kNewcomerReply; ++round) {
        RawTurn();
        const ssize_t r = recv(fd, reply + got, kNewcomerReply - got, 0);
        if (r > 0) got += static_cast<size_t>(r);
    }
    CHECK(got == kNewcomerReply);
    ++othersAnswered_;
    admitted_.Served(index);
    Check();
}

void Run::NewcomerGone(size_t which) {
    if (admitted_.newcomers().empty()) return;
    const size_t index = which % admitted_.newcomers().size();
    close(admitted_.newcomers()[index].fd);
    admitted_.Gone(index);
    const size_t expected = loop_->open() - 1;
    RawTurn();
    // The client may end in the same turn (after its half-close): Check judges that.
    CHECK(loop_->open() == expected || loop_->open() + 1 == expected);
    Check();
}

void Run::RawTurn() {
    std::string error;
    CHECK(loop_->RunOnce(0, &error) >= 0);
}

uint64_t Run::MainRequests() const { return loop_->stats().requests - othersAnswered_; }

size_t Run::MainOpen() const {
    return loop_->open() - admitted_.newcomers().size() - (admitted_.pending() ? 1 : 0);
}

bool Run::ClientOnProbation() const {
    if (vanished_ || MainOpen() != 1) return false;
    const uint64_t handed = MainRequests();
    return handed == 0 || model_.frames()[handed - 1].answered == 0;
}

}  // namespace host_stream
