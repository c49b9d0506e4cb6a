// libFuzzer target: quorvel-host's own connection handling. One event loop, as with --threads 1,
// serves one client in this process over a socket pair, through the plug-in exchange and the
// built plug-in, exactly as the server does; the input is a script of what the client does, and
// the loop is stepped one wake-up at a time (EventLoop::RunOnce), so a run is deterministic.
//
// The client builds a request stream, sends it in pieces of any size, gives the loop turns,
// reads the replies in pieces of any size, and may half-close or vanish. After every step the
// loop is compared with a model that cuts the same stream into frames by its own reading of the
// MBAP length and answers each complete frame through the protocol core over tables of its own
// (the plug-in's answer to that frame, by another path, unanswered where the plug-in sends
// nothing: 11 bytes or fewer, another unit, a broadcast). A failed check aborts, so the fuzzer
// reports the input. What must hold:
//  - nothing is handed to the plug-in before it has fully arrived, and the frames are the
//    model's: the replies the client reads are the model's replies, in order, byte for byte;
//  - every reply is produced once and lost nowhere: the replies read, those waiting in the
//    client's socket and those the loop holds add up to exactly the replies of the frames the
//    loop has handed over, whose counts (requests, replies, exceptions) are the model's;
//  - nothing is held past the limits: of requests, at most a partial frame and one receive; of
//    replies, at most --max-output, what the socket was estimated to take, and one reply;
//  - once the client stops sending, every complete frame is answered and nothing but a partial
//    frame stays read; the loop never closes a client that has not half-closed, closes one that
//    has once it has been sent everything it is owed, and drops one that vanished at once.
// After each input the stand-in for Qt Core audits its blocks as the test listener does after
// each test; any fault it found aborts.
//
// Beside the client, newcomers connect through admission at a cap of four connections (with
// bit 6, at most two from the newcomers' address): each newcomer is admitted as the acceptor
// admits it and handed to the loop in a step of its own, so the connections on probation can be
// answered or closed in between, as another thread's handoff may find them. A model of admission
// predicts each verdict, which connection a newcomer displaces (the oldest on probation, the
// client too while none of its requests has been answered), and each newcomer refused on
// arrival; the loop's counts and admission's must match it after every step.
//
// Input: one byte of settings, then a sequence of steps, each starting with one byte.
//   settings bits 0-1: --max-output 1024, 4096, 16384 or 65536 bytes
//            bits 2-3: the server socket's send buffer: the system's, 4, 16 or 64 KiB
//            bits 4-5: the client socket's send buffer, the same
//            bit 6:    --max-per-address 2 for the newcomers' address
//   step 0: raw bytes      [0][n][n bytes], appended to the stream
//   step 1: a frame        [1][transaction 2][unit][function][n][n data bytes], its MBAP length
//                          set to match
//   step 2: repeat         [2][k]: the last frame of step 1 again, 4 (k + 1) times
//   step 3: send           [3][n high][n low]: the client sends up to n bytes of its stream not
//                          yet sent (0: all it can), then the loop takes one turn
//   step 4: turns          [4][k]: the loop takes 1 + k % 4 turns
//   step 5: read           [5][n high][n low]: the client reads up to n reply bytes (0: all)
//   step 6: half-close     the client shuts its sending side; the rest of its stream is never sent
//   step 7: vanish         the client closes its socket; the script ends
//   step 8: a newcomer     admitted (or refused) as the acceptor does, not yet handed over
//   step 9: its handoff    the newcomer admitted reaches the loop
//   step 10: answered      [10][k]: newcomer k % live sends a request and reads its reply
//   step 11: gone          [11][k]: newcomer k % live closes its socket
// At the end the client sends the rest of its stream, reads until the loop settles, half-closes
// and reads until the loop closes.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "host/admission.h"
#include "host/event_loop.h"
#include "host/plugin_exchange.h"
#include "modbus/intake.h"
#include "modbus/protocol.h"
#include "modbus/types.h"
#include "common/qt_standin/standin_hooks.h"

namespace {

const int kStation = 1;
const char kStationByte = 1;
const char kClientAddress[] = "client";  // what admission counts them under
const char kNewcomerAddress[] = "newcomers";
const size_t kMaxOutputs[] = {1024, 4096, 16384, 65536};
const size_t kMaxConnections = 4;    // --max-connections: the client and the newcomers
const int kNewcomersPerAddress = 2;  // --max-per-address with settings bit 6
// A newcomer's request, one register read, and the size of its reply.
const char kNewcomerRequest[] = {0, 1, 0, 0, 0, 6, kStationByte, 3, 0, 0, 0, 1};
const size_t kNewcomerReply = 11;
const int kSendBuffers[] = {0, 4096, 16384, 65536};  // 0: the system's default
// The model's reading of the MBAP header: the length field counts the bytes after byte 5; a
// length of 0 cannot cover even the unit identifier, and the header alone is taken as the frame.
const size_t kHeader = 7;
const size_t kLargestFrame = 6 + 0xFFFF;
// A loop that has not settled after this many rounds of the client sending, the loop taking a
// turn and the client reading is spinning: every round of a working loop moves bytes.
const int kMaxSettleRounds = 20000;
// The stream is cut off here: room for the largest frame, twice, while the replies to a stream of
// short reads (over twenty times its size) stay a few megabytes.
const size_t kMaxStream = 2 * kLargestFrame;

// One complete frame of the stream, as the model answers it.
struct ModelFrame {
    size_t end;           // where it ends in the stream
    size_t replyEnd;      // where its reply, if any, ends in the replies
    uint64_t answered;    // frames answered up to and including this one
    uint64_t exceptions;  // exception replies up to and including this one
};

struct Tables {
    std::vector<uint8_t> bits = std::vector<uint8_t>(kTableEntries);
    std::vector<uint16_t> registers = std::vector<uint16_t>(kTableEntries);
};

struct Fixture {
    Tables initial, host, model;
    PluginExchange exchange;
};

Fixture &Shared() {
    static Fixture *fixture = [] {
        auto *f = new Fixture;
        for (int a = 0; a < kTableEntries; ++a) {
            f->initial.bits[a] = static_cast<uint8_t>(a * 7 % 5);  // some entries not 0 or 1
            f->initial.registers[a] = static_cast<uint16_t>(a * 40503u);
        }
        f->host = f->model = f->initial;
        std::string error;
        if (!f->exchange.Open(QUORVEL_PLUGIN_PATH, kStation, f->host.bits.data(),
                              f->host.registers.data(), kTableEntries, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        // The client's sends to a closed peer must fail, not kill the process.
        std::signal(SIGPIPE, SIG_IGN);
        return f;
    }();
    return *fixture;
}

int SendBuffer(int fd, int asked) {
    if (asked > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
    int size = 0;
    socklen_t length = sizeof size;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0);
    return size;
}

// One input's run: the client, the loop and the model.
class Run {
  public:
    Run(Fixture &fixture, uint8_t settings)
        : f_(fixture), perAddress_((settings & 0x40) != 0 ? kNewcomersPerAddress : 0) {
        settings_.maxOutputBytes = kMaxOutputs[settings & 3];
        admission_ = std::make_unique<Admission>(1, kMaxConnections, perAddress_);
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
    ~Run() {
        if (client_ >= 0) close(client_);
        for (const Newcomer &n : newcomers_) close(n.fd);
        if (pending_) {
            close(pendingClient_);
            close(pendingHandoff_.socket);
        }
        // The model answers each frame once it is sent, the loop once it is handed over: a
        // client that vanished may have sent frames the loop never handed over.
        const bool everyFrame = MainRequests() == frames_.size();
        loop_.reset();
        if (dirty_) {
            // Both sides made the same writes, and nothing else.
            CHECK(!everyFrame ||
                  (f_.host.bits == f_.model.bits && f_.host.registers == f_.model.registers));
            f_.host.bits = f_.model.bits = f_.initial.bits;
            f_.host.registers = f_.model.registers = f_.initial.registers;
        }
    }

    void Append(const char *data, size_t size) {
        if (!halfClosed_) stream_.append(data, std::min(size, kMaxStream - stream_.size()));
    }
    void AppendFrame(const std::string &frame) { Append(frame.data(), frame.size()); }

    // The client sends up to `limit` bytes of its stream not yet sent (0: all it can).
    size_t Send(size_t limit) {
        if (halfClosed_ || client_ < 0) return 0;
        size_t left = stream_.size() - sent_;
        if (limit != 0) left = std::min(left, limit);
        if (left == 0) return 0;
        const ssize_t n = send(client_, stream_.data() + sent_, left, MSG_NOSIGNAL);
        if (n < 0) {
            // Only a full socket, while the loop is not reading: the loop never closes a client
            // that has not half-closed, so the peer is never gone.
            CHECK(errno == EAGAIN);
            return 0;
        }
        sent_ += static_cast<size_t>(n);
        Frame();
        return static_cast<size_t>(n);
    }

    // The client reads up to `limit` reply bytes (0: all there are); each must be the model's.
    size_t Read(size_t limit) {
        if (client_ < 0 || endOfReplies_) return 0;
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
            CHECK(received_ + got <= replies_.size());  // nothing but answers to whole frames
            CHECK(std::memcmp(buffer, replies_.data() + received_, got) == 0);
            received_ += got;
            total += got;
        }
        return total;
    }

    void HalfClose() {
        if (halfClosed_ || client_ < 0) return;
        CHECK(shutdown(client_, SHUT_WR) == 0);
        halfClosed_ = true;
        stream_.resize(sent_);
    }

    // The client closes its socket with whatever it has not read: the loop drops the connection
    // at its next turn.
    void Vanish() {
        close(client_);
        client_ = -1;
        vanished_ = true;
        Turn();
        CHECK(MainOpen() == 0);
        CHECK(loop_->held().requests == 0 && loop_->held().replies == 0);
    }

    int Turn() {
        std::string error;
        const int events = loop_->RunOnce(0, &error);
        CHECK(events >= 0);
        Check();
        return events;
    }

    // The client sends what it can and reads what there is, the loop taking turns, until nothing
    // moves any more.
    void Settle() {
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

    // The end of every script: the rest of the stream sent, every complete frame answered, then
    // a half-close that the loop ends the connection on.
    void Finish() {
        if (client_ < 0) return;
        Settle();
        const EventLoop::Held held = loop_->held();
        if (!halfClosed_) {
            CHECK(sent_ == stream_.size());  // the loop read on until the stream ended
            CHECK(MainRequests() == frames_.size());
            CHECK(received_ == replies_.size());
            CHECK(held.replies == 0);
            CHECK(held.requests == sent_ - Framed());  // only the partial frame at the end
            CHECK(!endOfReplies_ && MainOpen() == 1);
            HalfClose();
            Settle();
        }
        // What it was owed, then the end: a partial frame at the end is never answered.
        CHECK(endOfReplies_ && MainOpen() == 0);
        CHECK(MainRequests() == frames_.size());
        CHECK(received_ == replies_.size());
    }

    // A newcomer connects and is admitted, or refused, as the acceptor does; one admitted
    // before waits for its handoff first.
    void NewcomerArrives() {
        Handoff();
        Admission::Verdict expected = Admission::Verdict::kAdmit;
        if (perAddress_ > 0 && newcomers_.size() >= static_cast<size_t>(perAddress_))
            expected = Admission::Verdict::kRefusedAddress;
        else if (loop_->open() >= kMaxConnections)
            expected =
                Unreserved() > 0 ? Admission::Verdict::kDisplace : Admission::Verdict::kRefusedFull;
        const Admission::Decision d = admission_->Decide(true, kNewcomerAddress);
        CHECK(d.verdict == expected);
        if (d.verdict != Admission::Verdict::kAdmit && d.verdict != Admission::Verdict::kDisplace)
            return;
        int ends[2];
        CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
        pending_ = true;
        pendingClient_ = ends[0];
        pendingHandoff_ = {ends[1], kNewcomerAddress, "",
                           d.verdict == Admission::Verdict::kDisplace};
        Check();
    }

    // The newcomer admitted reaches the loop: it displaces the oldest on probation, the client
    // first while none of its requests has been answered, or, with none left, is refused.
    void Handoff() {
        if (!pending_) return;
        const bool clientOnProbation = ClientOnProbation();
        pending_ = false;
        bool admitted = true;
        if (pendingHandoff_.displaces) {
            ++evicted_;
            if (clientOnProbation) {
                vanished_ = true;  // closed by the loop: nothing more is owed to it
            } else {
                const auto oldest = std::find_if(newcomers_.begin(), newcomers_.end(),
                                                 [](const Newcomer &n) { return !n.served; });
                if (oldest == newcomers_.end()) {
                    --evicted_;
                    ++refusedOnArrival_;
                    admitted = false;
                } else {
                    close(oldest->fd);
                    newcomers_.erase(oldest);
                }
            }
        }
        loop_->Adopt(pendingHandoff_, EventLoop::From::kThisLoop);
        if (admitted)
            newcomers_.push_back({pendingClient_, false});
        else
            close(pendingClient_);
        if (vanished_ && client_ >= 0) {
            CHECK(MainOpen() == 0);
            close(client_);
            client_ = -1;
        }
        Check();
    }

    // A newcomer sends one request and reads its reply: it is served from then on.
    void NewcomerAnswered(size_t which) {
        if (newcomers_.empty()) return;
        Newcomer &n = newcomers_[which % newcomers_.size()];
        CHECK(send(n.fd, kNewcomerRequest, sizeof kNewcomerRequest, MSG_NOSIGNAL) ==
              static_cast<ssize_t>(sizeof kNewcomerRequest));
        size_t got = 0;
        char reply[kNewcomerReply];
        for (int round = 0; round < kMaxSettleRounds && got < kNewcomerReply; ++round) {
            RawTurn();
            const ssize_t r = recv(n.fd, reply + got, kNewcomerReply - got, 0);
            if (r > 0) got += static_cast<size_t>(r);
        }
        CHECK(got == kNewcomerReply);
        ++othersAnswered_;
        n.served = true;
        Check();
    }

    // A newcomer closes its socket: the loop drops it at its next turn.
    void NewcomerGone(size_t which) {
        if (newcomers_.empty()) return;
        const auto n = newcomers_.begin() + static_cast<long>(which % newcomers_.size());
        close(n->fd);
        newcomers_.erase(n);
        const size_t expected = loop_->open() - 1;
        RawTurn();
        // The client may end in the same turn (after its half-close): Check judges that.
        CHECK(loop_->open() == expected || loop_->open() + 1 == expected);
        Check();
    }

  private:
    struct Newcomer {
        int fd;       // its client's end
        bool served;  // answered once: off probation
    };

    void RawTurn() {
        std::string error;
        CHECK(loop_->RunOnce(0, &error) >= 0);
    }
    // The client's frames handed over: the newcomers' requests aside.
    uint64_t MainRequests() const { return loop_->stats().requests - othersAnswered_; }
    // 1 while the loop holds the client's connection; any other count is a newcomer miscounted.
    size_t MainOpen() const { return loop_->open() - newcomers_.size() - (pending_ ? 1 : 0); }
    bool ClientOnProbation() const {
        if (vanished_ || MainOpen() != 1) return false;
        const uint64_t handed = MainRequests();
        return handed == 0 || frames_[handed - 1].answered == 0;
    }
    // Connections on probation that no newcomer has reserved, as admission must count them.
    long Unreserved() const {
        long count = ClientOnProbation() ? 1 : 0;
        for (const Newcomer &n : newcomers_) count += n.served ? 0 : 1;
        if (pending_) count += pendingHandoff_.displaces ? 0 : 1;
        return count;
    }

    // Cuts newly sent bytes into the model's frames and answers each.
    void Frame() {
        for (;;) {
            const size_t start = Framed();
            if (sent_ - start < kHeader) return;
            const auto *p = reinterpret_cast<const uint8_t *>(stream_.data() + start);
            const size_t length = static_cast<size_t>(p[4]) << 8 | p[5];
            const size_t size = 6 + (length == 0 ? 1 : length);
            if (sent_ - start < size) return;
            Answer(start, size);
        }
    }

    size_t Framed() const { return frames_.empty() ? 0 : frames_.back().end; }

    // The plug-in's answer to one frame: what the protocol core answers over the model's
    // tables, and nothing where the plug-in sends nothing.
    void Answer(size_t start, size_t size) {
        ModelFrame frame{start + size, replies_.size(), 0, 0};
        if (!frames_.empty()) {
            frame.answered = frames_.back().answered;
            frame.exceptions = frames_.back().exceptions;
        }
        const char *request = stream_.data() + start;
        const modbus::Frame in = {request, static_cast<int>(size)};
        const modbus::HeaderVerdict::Value verdict = modbus::CheckFrameHeader(in, kStation);
        if (verdict != modbus::HeaderVerdict::Ignore) {
            char reply[modbus::kLargestReply];
            modbus::RequestContext ctx = {f_.model.bits.data(), f_.model.registers.data(), kStation,
                                          reply, 0};
            modbus::AnswerFrame(ctx, in, verdict);
            if (ctx.replyLength > 0) {
                dirty_ = true;
                replies_.append(reply, static_cast<size_t>(ctx.replyLength));
                frame.replyEnd = replies_.size();
                ++frame.answered;
                // An exception reply: 9 bytes, the request's function code with its top bit set.
                if (ctx.replyLength == 9 &&
                    static_cast<uint8_t>(reply[7]) == static_cast<uint8_t>(request[7] + 0x80))
                    ++frame.exceptions;
            }
        }
        frames_.push_back(frame);
    }

    // What must hold between any two steps.
    void Check() const {
        const ServerStats &stats = loop_->stats();
        // Admission as its model has it: no newcomer miscounted, every one displaced or refused
        // on arrival as predicted.
        CHECK(MainOpen() <= 1);
        CHECK(admission_->loop(0).unreserved() == Unreserved());
        CHECK(stats.evicted == evicted_ && stats.refusedFull == refusedOnArrival_);
        // Nothing handed over before it has fully arrived.
        const uint64_t handed = MainRequests();
        CHECK(handed <= frames_.size());
        const ModelFrame none{0, 0, 0, 0};
        const ModelFrame &last = handed == 0 ? none : frames_[handed - 1];
        CHECK(stats.replies - othersAnswered_ == last.answered);
        uint64_t exceptions = 0;
        for (uint64_t count : stats.exceptions) exceptions += count;
        CHECK(exceptions == last.exceptions);

        const EventLoop::Held held = loop_->held();
        const bool open = MainOpen() == 1;
        if (open) {
            CHECK(last.end + held.requests <= sent_);  // nothing read that was not sent
            CHECK(held.requests < kLargestFrame + EventLoop::kReceiveSize);
            CHECK(held.replies <= settings_.maxOutputBytes +
                                      static_cast<size_t>(serverSendBuffer_) / 2 +
                                      static_cast<size_t>(modbus::kLargestReply));
        } else if (!vanished_) {
            // Closed by the loop only after the client's end of file, having sent everything.
            CHECK(halfClosed_);
            CHECK(handed == frames_.size());
            CHECK(held.requests == 0 && held.replies == 0);
        }
        if (client_ < 0) return;
        int waiting = 0;
        CHECK(ioctl(client_, FIONREAD, &waiting) == 0);
        // Every reply once: read, waiting in the socket or held by the loop.
        CHECK(received_ + static_cast<size_t>(waiting) + held.replies == last.replyEnd);
    }

    Fixture &f_;
    // The longest idle timeout allowed: no connection times out here.
    EventLoop::Settings settings_{1e6, 0, 0};
    const int perAddress_;
    std::unique_ptr<Admission> admission_;
    std::unique_ptr<EventLoop> loop_;
    std::vector<Newcomer> newcomers_;  // handed over and open, in the order adopted
    bool pending_ = false;             // a newcomer admitted, not yet handed over
    int pendingClient_ = -1;
    EventLoop::Newcomer pendingHandoff_{};
    uint64_t othersAnswered_ = 0;    // the newcomers' requests, each answered
    uint64_t evicted_ = 0;           // the model's evictions
    uint64_t refusedOnArrival_ = 0;  // newcomers whose reserved connection was gone
    int client_ = -1;
    int serverSendBuffer_ = 0;
    std::string stream_;  // the client's requests: sent_ bytes sent, the rest to send
    size_t sent_ = 0;
    std::vector<ModelFrame> frames_;  // the complete frames of what was sent
    std::string replies_;             // the model's replies to them, in order
    size_t received_ = 0;             // of those, read by the client
    bool halfClosed_ = false;
    bool vanished_ = false;
    bool endOfReplies_ = false;  // the client read the end of the loop's stream
    bool dirty_ = false;         // a frame was answered: the tables may have been written
};

size_t Be16(const uint8_t *p) { return static_cast<size_t>(p[0]) << 8 | p[1]; }

void Script(Run &run, const uint8_t *input, size_t size) {
    std::string lastFrame;
    size_t at = 0;
    while (at < size) {
        const uint8_t step = input[at++];
        const size_t left = size - at;
        switch (step & 15) {
            case 0: {
                if (left < 1) return;
                const size_t n = std::min<size_t>(input[at], left - 1);
                run.Append(reinterpret_cast<const char *>(input + at + 1), n);
                at += 1 + n;
                break;
            }
            case 1: {
                if (left < 5) return;
                const size_t n = std::min<size_t>(input[at + 4], left - 5);
                lastFrame.assign(8 + n, '\0');
                lastFrame[0] = static_cast<char>(input[at]);
                lastFrame[1] = static_cast<char>(input[at + 1]);
                lastFrame[4] = static_cast<char>((n + 2) >> 8);
                lastFrame[5] = static_cast<char>((n + 2) & 0xFF);
                lastFrame[6] = static_cast<char>(input[at + 2]);
                lastFrame[7] = static_cast<char>(input[at + 3]);
                std::memcpy(&lastFrame[8], input + at + 5, n);
                run.AppendFrame(lastFrame);
                at += 5 + n;
                break;
            }
            case 2: {
                if (left < 1) return;
                for (size_t i = 0; i < 4 * (input[at] + 1u); ++i) run.AppendFrame(lastFrame);
                at += 1;
                break;
            }
            case 3:
                if (left < 2) return;
                run.Send(Be16(input + at));
                run.Turn();
                at += 2;
                break;
            case 4:
                if (left < 1) return;
                for (int i = 0; i < 1 + input[at] % 4; ++i) run.Turn();
                at += 1;
                break;
            case 5:
                if (left < 2) return;
                run.Read(Be16(input + at));
                at += 2;
                break;
            case 6:
                run.HalfClose();
                run.Turn();
                break;
            case 7:
                run.Vanish();
                return;
            case 8:
                run.NewcomerArrives();
                break;
            case 9:
                run.Handoff();
                break;
            case 10:
                if (left < 1) return;
                run.NewcomerAnswered(input[at++]);
                break;
            case 11:
                if (left < 1) return;
                run.NewcomerGone(input[at++]);
                break;
            default:  // 12 to 15: nothing
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size == 0) return 0;
    Fixture &fixture = Shared();  // loaded and set up before the first input's audit begins
    QuorvelStandInBeginTest();
    {
        Run run(fixture, input[0]);
        Script(run, input + 1, size - 1);
        run.Finish();
    }
    AuditStandIn();
    return 0;
}
