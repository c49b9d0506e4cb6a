// A fault in foreign code (the host's Qt Core, Quorvel.dll) stops quorvel-check with the fault
// reported as a failure: the step it was in, the exception, the module it happened in, and what
// to do. The filter is Windows' unhandled-exception filter, the last handler of its structured
// exception handling, so the C runtime's own handlers come first.
#ifndef QUORVEL_CHECK_FAULT_FILTER_H
#define QUORVEL_CHECK_FAULT_FILTER_H

// What the check is doing, for the fault's report.
struct Step {
    const char *what;
    const char *advice;
};

void InstallFaultFilter();

// Marks the calls into foreign code in its scope as the step, for the fault's report.
class During {
  public:
    explicit During(const Step &step);
    ~During();
    During(const During &) = delete;
    During &operator=(const During &) = delete;
};

#endif  // QUORVEL_CHECK_FAULT_FILTER_H
