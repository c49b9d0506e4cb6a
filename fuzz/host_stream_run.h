// One input's run of the stream fuzzer: the loop (one event loop, as with --threads 1, stepped
// one wake-up at a time), the client that serves it over a socket pair, the newcomers beside it,
// and the two models the loop is held to (host_stream_replies.h, host_stream_admission.h). Each
// step of the script is one method; Check (host_stream_checks.cpp) is what must hold after it.
#ifndef QUORVEL_FUZZ_HOST_STREAM_RUN_H
#define QUORVEL_FUZZ_HOST_STREAM_RUN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/host_stream_admission.h"
#include "fuzz/host_stream_replies.h"
#include "fuzz/host_stream_setup.h"
#include "host/admission.h"
#include "host/event_loop.h"

namespace host_stream {

class Run {
  public:
    Run(Fixture &fixture, uint8_t settings);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    void Append(const char *data, size_t size) {
        if (!halfClosed_) model_.Append(data, size);
    }
    void AppendFrame(const std::string &frame) { Append(frame.data(), frame.size()); }

    // The client sends up to `limit` bytes of its stream not yet sent (0: all it can).
    size_t Send(size_t limit);
    // The client reads up to `limit` reply bytes (0: all there are); each must be the model's.
    size_t Read(size_t limit);
    void HalfClose();
    // The client closes its socket with whatever it has not read: the loop drops the connection
    // at its next turn.
    void Vanish();
    int Turn();
    // The client sends what it can and reads what there is, the loop taking turns, until nothing
    // moves any more.
    void Settle();
    // The end of every script: the rest of the stream sent, every complete frame answered, then
    // a half-close that the loop ends the connection on.
    void Finish();

    // A newcomer connects and is admitted, or refused, as the acceptor does; one admitted
    // before waits for its handoff first.
    void NewcomerArrives();
    // The newcomer admitted reaches the loop: it displaces the oldest on probation, the client
    // first while none of its requests has been answered, or, with none left, is refused.
    void Handoff();
    // A newcomer sends one request and reads its reply: it is served from then on.
    void NewcomerAnswered(size_t which);
    // A newcomer closes its socket: the loop drops it at its next turn.
    void NewcomerGone(size_t which);

  private:
    void RawTurn();
    // The client's frames handed over: the newcomers' requests aside.
    uint64_t MainRequests() const;
    // 1 while the loop holds the client's connection; any other count is a newcomer miscounted.
    size_t MainOpen() const;
    bool ClientOnProbation() const;
    // What must hold between any two steps.
    void Check() const;

    Fixture &f_;
    // The longest idle timeout allowed: no connection times out here.
    EventLoop::Settings settings_{1e6, 0, 0};
    std::unique_ptr<Admission> admission_;
    std::unique_ptr<EventLoop> loop_;
    ReplyModel model_;
    AdmissionModel admitted_;
    uint64_t othersAnswered_ = 0;  // the newcomers' requests, each answered
    int client_ = -1;
    int serverSendBuffer_ = 0;
    size_t received_ = 0;  // of the model's replies, read by the client
    bool halfClosed_ = false;
    bool vanished_ = false;
    bool endOfReplies_ = false;  // the client read the end of the loop's stream
};

}  // namespace host_stream

#endif  // QUORVEL_FUZZ_HOST_STREAM_RUN_H
