// What the probe checks of a running host, as a table: each check a name, the departure from
// the Modbus standard it holds the host to, and a function that sends its requests and judges
// the replies. Every check opens its own connection, so that one a host left broken spoils no
// other, and every wait is bounded by the reply timeout.
#ifndef QUORVEL_PROBE_CHECKS_H
#define QUORVEL_PROBE_CHECKS_H

#include <string>

#include "options.h"
#include "report.h"

namespace probe {

// Runs every check against the host in options and adds each result to report; false (and
// report told) when the host cannot be reached at all.
bool RunChecks(const Options &options, Report *report);

}  // namespace probe

#endif  // QUORVEL_PROBE_CHECKS_H
