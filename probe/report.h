// The probe's report: a line per check, `ok` or `FAIL` with what to do, as quorvel-check
// writes it, or the same as one JSON object for scripts.
#ifndef QUORVEL_PROBE_REPORT_H
#define QUORVEL_PROBE_REPORT_H

#include <string>
#include <vector>

namespace probe {

enum class Status { Ok, Fail, NotRun };

// A measured number a check reports, such as the round trip's median: in JSON as a number.
struct Figure {
    std::string name;
    double value;
};

struct Result {
    std::string name;
    Status status = Status::Ok;
    std::string detail;    // what was seen
    std::string advice;    // what to do, for a failure
    std::string reliesOn;  // the departure from the standard the check holds the host to, if any
    std::vector<Figure> figures;
};

// Exit status: 0 all well, 1 problems, 2 could not connect or bad usage.
const int kExitWell = 0;
const int kExitProblems = 1;
const int kExitUnusable = 2;

class Report {
  public:
    Report(std::string target, int station, bool json);
    void Add(const Result &result);
    // Could not connect: the one line, exit status 2, and the reason on standard error too.
    void Unreachable(const std::string &why);
    // Prints what was gathered (JSON prints everything here) and returns the exit status.
    int Finish();

  private:
    std::string target_;
    int station_;
    bool json_;
    std::vector<Result> results_;
    std::string unreachable_;
};

}  // namespace probe

#endif  // QUORVEL_PROBE_REPORT_H
