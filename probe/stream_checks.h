// The checks of how the host handles the byte stream of a connection: frames it must not answer
// (and must go on reading after), frames cut by the MBAP length field over any segmenting,
// pipelined requests, and two connections kept apart. Each opens its own connection(s).
#ifndef QUORVEL_PROBE_STREAM_CHECKS_H
#define QUORVEL_PROBE_STREAM_CHECKS_H

#include "session.h"

namespace probe {

// No reply to another unit, a broadcast or an 11-byte frame, and the connection served after each.
Outcome UnansweredFrames(Session &s);
// A read split over two segments, two reads in one segment, and a pipeline: every reply, in order.
Outcome Framing(Session &s);
// Requests outstanding on two connections at once: each connection gets its own replies.
Outcome TwoConnections(Session &s);

}  // namespace probe

#endif  // QUORVEL_PROBE_STREAM_CHECKS_H
