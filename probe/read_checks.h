// The checks of what the host's reads get: that the station answers codes 1 to 4 with replies as
// Quorvel builds them, from one bit table and one register table, with its exceptions and its
// long replies, and the round trip of plain sequential reads. Each opens its own connection.
#ifndef QUORVEL_PROBE_READ_CHECKS_H
#define QUORVEL_PROBE_READ_CHECKS_H

#include "session.h"

namespace probe {

// Codes 1, 2, 3 and 4 at the address each get a well-formed reply; Session::silent set when none
// does, so that the rest is not run.
Outcome StationAnswers(Session &s);
// Codes 1 and 2 read the same bits, 3 and 4 the same registers (no device map in the host).
Outcome OneTablePerKind(Session &s);
// Exceptions 1, 2 and 3 where Quorvel gives them.
Outcome ExceptionReplies(Session &s);
// Reads whose replies reach and pass the 260-byte frame limit, each arriving whole.
Outcome LongReplies(Session &s);
// The median and 99th percentile of sequential one-register reads: reported, not judged.
Outcome RoundTrip(Session &s);

}  // namespace probe

#endif  // QUORVEL_PROBE_READ_CHECKS_H
