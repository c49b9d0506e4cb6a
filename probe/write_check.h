// The check of a range the integrator set aside for writing (--writes): the probe writes it,
// reads it back, and puts back the values it found.
#ifndef QUORVEL_PROBE_WRITE_CHECK_H
#define QUORVEL_PROBE_WRITE_CHECK_H

#include "options.h"
#include "report.h"
#include "session.h"

namespace probe {

// Codes 5 and 15 (coils) or 6 and 16 (registers), each read back, the refusals Quorvel makes
// without writing, then the values found put back and read again: one result, named by the range.
Result Writes(Session &s, const WriteArea &area);

}  // namespace probe

#endif  // QUORVEL_PROBE_WRITE_CHECK_H
