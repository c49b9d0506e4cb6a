#include "fuzz/host_stream_admission.h"

#include <algorithm>

#include "fuzz/host_stream_setup.h"

namespace host_stream {

Admission::Verdict AdmissionModel::Expected(size_t open, bool clientOnProbation) const {
    if (perAddress_ > 0 && newcomers_.size() >= static_cast<size_t>(perAddress_))
        return Admission::Verdict::kRefusedAddress;
    if (open >= kMaxConnections)
        return Unreserved(clientOnProbation) > 0 ? Admission::Verdict::kDisplace
                                                 : Admission::Verdict::kRefusedFull;
    return Admission::Verdict::kAdmit;
}

long AdmissionModel::Unreserved(bool clientOnProbation) const {
    long count = clientOnProbation ? 1 : 0;
    for (const Newcomer &n : newcomers_) count += n.served ? 0 : 1;
    if (pending_) count += pendingHandoff_.displaces ? 0 : 1;
    return count;
}

void AdmissionModel::Admitted(int client, const EventLoop::Newcomer &handoff) {
    pending_ = true;
    pendingClient_ = client;
    pendingHandoff_ = handoff;
}

AdmissionModel::Room AdmissionModel::Handoff(bool clientOnProbation, int *closed) {
    pending_ = false;
    Room room = Room::kNone;
    if (pendingHandoff_.displaces) {
        ++evicted_;
        if (clientOnProbation) {
            room = Room::kClient;
        } else {
            const auto oldest = std::find_if(newcomers_.begin(), newcomers_.end(),
                                             [](const Newcomer &n) { return !n.served; });
            if (oldest == newcomers_.end()) {
                --evicted_;
                ++refusedOnArrival_;
                *closed = pendingClient_;
                return Room::kRefused;
            }
            *closed = oldest->fd;
            newcomers_.erase(oldest);
            room = Room::kNewcomer;
        }
    }
    newcomers_.push_back({pendingClient_, false});
    return room;
}

void AdmissionModel::Gone(size_t index) {
    newcomers_.erase(newcomers_.begin() + static_cast<long>(index));
}

}  // namespace host_stream
