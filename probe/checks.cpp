#include "checks.h"

#include "read_checks.h"
#include "session.h"
#include "stream_checks.h"
#include "write_check.h"

namespace probe {

namespace {

struct Check {
    const char *name;
    const char *reliesOn;  // the departure the check holds the host to, when there is one
    Outcome (*run)(Session &);
};

const Check kChecks[] = {
    {"station answers", "", StationAnswers},
    {"one bit table, one register table",
     "no device map: codes 1 and 2 read one bit table, 3 and 4 one register table",
     OneTablePerKind},
    {"exception replies", "reads of up to 2040 bits and 127 registers, exception 3 above",
     ExceptionReplies},
    {"frames that get no reply",
     "no reply to another unit identifier, to a broadcast (unit 0), to 11 bytes or fewer",
     UnansweredFrames},
    {"framing", "exception 8 for a frame whose length field disagrees with its size", Framing},
    {"long replies", "reads of 126-127 registers and 2009-2040 bits reply past 260 bytes",
     LongReplies},
    {"two connections", "", TwoConnections},
};

const Check kRoundTrip = {"round trip", "", RoundTrip};

Result Run(const Check &check, Session &s) {
    Result result;
    result.name = check.name;
    result.reliesOn = check.reliesOn;
    if (s.silent) {
        result.status = Status::NotRun;
        result.detail = "not run: the station answers no read";
        return result;
    }
    const Outcome outcome = check.run(s);
    result.status = outcome.status;
    result.detail = outcome.detail;
    result.advice = outcome.advice;
    result.figures = outcome.figures;
    return result;
}

}  // namespace

bool RunChecks(const Options &options, Report *report) {
    Session s(options);
    {
        Connection c;
        std::string problem;
        if (!s.Open(c, &problem)) {
            report->Unreachable(problem);
            return false;
        }
    }
    for (const Check &check : kChecks) report->Add(Run(check, s));
    if (options.writes.empty()) {
        Result none;
        none.name = "writes";
        none.status = Status::NotRun;
        none.detail = "not run: the probe writes only into ranges set aside with --writes";
        report->Add(none);
    }
    for (const WriteArea &area : options.writes) {
        if (s.silent) break;
        report->Add(Writes(s, area));
    }
    report->Add(Run(kRoundTrip, s));
    return true;
}

}  // namespace probe
