#include "admission.h"

void LoopCounts::Arriving() {
    open_.fetch_add(1, std::memory_order_relaxed);
    unreserved_.fetch_add(1, std::memory_order_relaxed);
}

// Only the acceptor takes reservations, so nothing but the loop's own departures can come in
// between the load and the exchange.
bool LoopCounts::ReserveProbationer() {
    long unreserved = unreserved_.load(std::memory_order_relaxed);
    while (unreserved > 0)
        if (unreserved_.compare_exchange_weak(unreserved, unreserved - 1,
                                              std::memory_order_relaxed))
            return true;
    return false;
}

Admission::Admission(size_t loops, size_t maxConnections, int maxPerAddress)
    : maxConnections_(maxConnections), addresses_(maxPerAddress) {
    for (size_t i = 0; i < loops; ++i) loops_.push_back(std::make_unique<LoopCounts>());
}

Admission::Decision Admission::Decide(bool allowed, const std::string &address) {
    if (!allowed) return {Verdict::kNotAllowed, 0};
    if (!addresses_.TryAdd(address)) return {Verdict::kRefusedAddress, 0};
    size_t open = 0;
    for (const auto &loop : loops_) open += loop->open();
    const bool atCapacity = open >= maxConnections_;
    size_t loop = 0;
    if (!Place(atCapacity, &loop)) {
        addresses_.Remove(address);
        return {Verdict::kRefusedFull, 0};
    }
    loops_[loop]->Arriving();
    return {atCapacity ? Verdict::kDisplace : Verdict::kAdmit, loop};
}

// Which loop takes a newcomer: below the cap the one with fewest connections, at it the next in
// turn with a connection on probation to reserve. False when there is none.
bool Admission::Place(bool atCapacity, size_t *loop) {
    if (!atCapacity) {
        *loop = FewestOpen();
        return true;
    }
    return ReserveRoom(loop);
}

// The first on a tie, so a lone client is served where it was accepted. Connections stay on
// their loop, so after uneven disconnects the loops can differ by more than one until new
// connections fill the emptiest.
size_t Admission::FewestOpen() const {
    size_t best = 0;
    for (size_t i = 1; i < loops_.size(); ++i)
        if (loops_[i]->open() < loops_[best]->open()) best = i;
    return best;
}

// The loops in turn, so that the balance stays as it was and a burst of newcomers is spread over
// all of them: a loop's newest connections on probation are not displaced while others hold
// older ones, as they would be if a burst went to the loop that looked oldest (the acceptor sees
// the loops only as of their last wake-ups).
bool Admission::ReserveRoom(size_t *loop) {
    for (size_t tries = 0; tries < loops_.size(); ++tries) {
        const size_t at = nextRoom_;
        nextRoom_ = (nextRoom_ + 1) % loops_.size();
        if (loops_[at]->ReserveProbationer()) {
            *loop = at;
            return true;
        }
    }
    return false;
}
