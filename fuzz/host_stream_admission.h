// The admission model: the newcomers beside the client at a cap of kMaxConnections (with
// --max-per-address, at most kNewcomersPerAddress from their address), which of them are on
// probation, and what admission must decide for each: its verdict, the connection it displaces
// (the oldest on probation, the client too while none of its requests has been answered), and
// each newcomer refused on arrival because the one it reserved is gone.
#ifndef QUORVEL_FUZZ_HOST_STREAM_ADMISSION_H
#define QUORVEL_FUZZ_HOST_STREAM_ADMISSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/admission.h"
#include "host/event_loop.h"

namespace host_stream {

class AdmissionModel {
  public:
    struct Newcomer {
        int fd;       // its client's end
        bool served;  // answered once: off probation
    };
    // What a handoff that displaces makes room with.
    enum class Room { kNone, kClient, kNewcomer, kRefused };

    explicit AdmissionModel(int perAddress) : perAddress_(perAddress) {}

    // The verdict for the next newcomer, with open connections at the loop.
    Admission::Verdict Expected(size_t open, bool clientOnProbation) const;
    // Connections on probation that no newcomer has reserved, as admission must count them.
    long Unreserved(bool clientOnProbation) const;

    // A newcomer admitted, its client's end and its handoff, not yet handed over.
    void Admitted(int client, const EventLoop::Newcomer &handoff);
    // The pending newcomer is handed over: what it displaces. With kNewcomer, *closed is the
    // client's end of the one displaced; with kRefused, that of the newcomer itself.
    Room Handoff(bool clientOnProbation, int *closed);

    void Served(size_t index) { newcomers_[index].served = true; }
    // A newcomer's client closed its end: it leaves the model.
    void Gone(size_t index);

    const std::vector<Newcomer> &newcomers() const { return newcomers_; }
    bool pending() const { return pending_; }
    int pendingClient() const { return pendingClient_; }
    const EventLoop::Newcomer &pendingHandoff() const { return pendingHandoff_; }
    uint64_t evicted() const { return evicted_; }
    uint64_t refusedOnArrival() const { return refusedOnArrival_; }

  private:
    const int perAddress_;
    std::vector<Newcomer> newcomers_;  // handed over and open, in the order adopted
    bool pending_ = false;             // a newcomer admitted, not yet handed over
    int pendingClient_ = -1;
    EventLoop::Newcomer pendingHandoff_{};
    uint64_t evicted_ = 0;           // the model's evictions
    uint64_t refusedOnArrival_ = 0;  // newcomers whose reserved connection was gone
};

}  // namespace host_stream

#endif  // QUORVEL_FUZZ_HOST_STREAM_ADMISSION_H
