// Who gets in and where, without I/O: the rules the acceptor applies to a newcomer (the
// allow-list's verdict, the per-address counts, the cap) and the loop it goes to, and each
// loop's connections on probation, from which room is made at the cap.
//
// A connection is on probation until the plug-in has answered one of its requests; from then on
// it is being served. At --max-connections a newcomer goes to a loop holding a connection on
// probation that no other newcomer has reserved, and that loop closes its oldest on probation
// for it: a client being served is never closed for another. The acceptor counts a newcomer
// and takes its reservation before the handoff, so its next choice already sees them; the loop
// gives the counts back as its connections leave probation or close.
#ifndef QUORVEL_HOST_ADMISSION_H
#define QUORVEL_HOST_ADMISSION_H

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "address_counts.h"

// One loop's counts, read by the acceptor from its own thread.
class LoopCounts {
  public:
    // Connections adopted or on their way.
    size_t open() const { return open_.load(std::memory_order_relaxed); }
    // Of those, on probation and not reserved by a newcomer.
    long unreserved() const { return unreserved_.load(std::memory_order_relaxed); }

    // The acceptor: a newcomer on its way to this loop, on probation.
    void Arriving();
    // The acceptor: reserves a connection on probation for a newcomer to displace; false when
    // every one is reserved already.
    bool ReserveProbationer();
    // The loop: one left probation (served, or closed for another reason than to make room).
    void LeftProbation() { unreserved_.fetch_sub(1, std::memory_order_relaxed); }
    // The loop: one about to be closed to make room gives back the reservation its close takes.
    void Displacing() { unreserved_.fetch_add(1, std::memory_order_relaxed); }
    // The loop: one closed, or refused on arrival.
    void Gone() { open_.fetch_sub(1, std::memory_order_relaxed); }

  private:
    std::atomic<size_t> open_{0};
    std::atomic<long> unreserved_{0};
};

// One loop's connections on probation, in the order adopted: the front is the next to make
// room. Only on the loop's thread.
template <typename Member>
class Probation {
  public:
    using Place = typename std::list<Member *>::iterator;

    explicit Probation(LoopCounts &counts) : counts_(counts) {}

    Place Enter(Member *member) { return members_.insert(members_.end(), member); }
    // Answered for the first time: being served from now on.
    void Served(Place place) {
        members_.erase(place);
        counts_.LeftProbation();
    }
    // Closed; place only when it was still on probation.
    void Closed(const Place *place) {
        if (place != nullptr) Served(*place);
        counts_.Gone();
    }
    // For a newcomer that displaces: the oldest on probation, for the loop to close (its
    // reservation, taken by the acceptor, handed back first, since the close takes one off).
    // Null when the one reserved was served or closed meanwhile and none is left: then the
    // newcomer's reservation and its own place on probation cancel out, and it is refused.
    Member *ToDisplace() {
        if (members_.empty()) return nullptr;
        counts_.Displacing();
        return members_.front();
    }
    bool empty() const { return members_.empty(); }

  private:
    LoopCounts &counts_;
    std::list<Member *> members_;
};

class Admission {
  public:
    // maxPerAddress 0: no limit.
    Admission(size_t loops, size_t maxConnections, int maxPerAddress);

    enum class Verdict {
        kAdmit,           // on probation, at the loop given
        kDisplace,        // at the loop given, which makes room by closing its oldest on probation
        kNotAllowed,      // refused by the allow-list
        kRefusedAddress,  // its address holds --max-per-address connections
        kRefusedFull,     // at the cap, with every connection being served or reserved
    };
    struct Decision {
        Verdict verdict;
        size_t loop;  // with kAdmit and kDisplace
    };
    // The acceptor's one call per newcomer: admitted, it is counted at its loop and its
    // address (address: what AddressCounts counts of it).
    Decision Decide(bool allowed, const std::string &address);

    LoopCounts &loop(size_t index) { return *loops_[index]; }
    AddressCounts &addresses() { return addresses_; }

  private:
    bool Place(bool atCapacity, size_t *loop);
    size_t FewestOpen() const;
    bool ReserveRoom(size_t *loop);

    std::vector<std::unique_ptr<LoopCounts>> loops_;
    const size_t maxConnections_;
    AddressCounts addresses_;
    size_t nextRoom_ = 0;  // the loop ReserveRoom tries first
};

#endif  // QUORVEL_HOST_ADMISSION_H
