// What must hold between any two steps of a run:
//  - nothing is handed to the plug-in before it has fully arrived, and the frames are the
//    model's, whose counts (requests, replies, exceptions) the loop's match;
//  - every reply is produced once and lost nowhere: the replies read, those waiting in the
//    client's socket and those the loop holds add up to exactly the replies of the frames the
//    loop has handed over;
//  - nothing is held past the limits: of requests, at most a partial frame and one receive; of
//    replies, at most --max-output, what the socket was estimated to take, and one reply;
//  - the loop closes the client only after its end of file, having sent everything it is owed;
//  - admission counts as its model does: no newcomer miscounted, every one displaced or refused
//    on arrival as predicted.
#include <sys/ioctl.h>

#include "fuzz/fuzz_checks.h"
#include "fuzz/host_stream_run.h"
#include "modbus/protocol.h"

namespace host_stream {

void Run::Check() const {
    const ServerStats &stats = loop_->stats();
    // Admission as its model has it: no newcomer miscounted, every one displaced or refused on
    // arrival as predicted.
    CHECK(MainOpen() <= 1);
    CHECK(admission_->loop(0).unreserved() == admitted_.Unreserved(ClientOnProbation()));
    CHECK(stats.evicted == admitted_.evicted() &&
          stats.refusedFull == admitted_.refusedOnArrival());
    // Nothing handed over before it has fully arrived.
    const uint64_t handed = MainRequests();
    CHECK(handed <= model_.frames().size());
    const ModelFrame none{0, 0, 0, 0};
    const ModelFrame &last = handed == 0 ? none : model_.frames()[handed - 1];
    CHECK(stats.replies - othersAnswered_ == last.answered);
    uint64_t exceptions = 0;
    for (uint64_t count : stats.exceptions) exceptions += count;
    CHECK(exceptions == last.exceptions);

    const EventLoop::Held held = loop_->held();
    const bool open = MainOpen() == 1;
    if (open) {
        CHECK(last.end + held.requests <= model_.sent());  // nothing read that was not sent
        CHECK(held.requests < kLargestFrame + EventLoop::kReceiveSize);
        CHECK(held.replies <= settings_.maxOutputBytes +
                                  static_cast<size_t>(serverSendBuffer_) / 2 +
                                  static_cast<size_t>(modbus::kLargestReply));
    } else if (!vanished_) {
        // Closed by the loop only after the client's end of file, having sent everything.
        CHECK(halfClosed_);
        CHECK(handed == model_.frames().size());
        CHECK(held.requests == 0 && held.replies == 0);
    }
    if (client_ < 0) return;
    int waiting = 0;
    CHECK(ioctl(client_, FIONREAD, &waiting) == 0);
    // Every reply once: read, waiting in the socket or held by the loop.
    CHECK(received_ + static_cast<size_t>(waiting) + held.replies == last.replyEnd);
}

}  // namespace host_stream
