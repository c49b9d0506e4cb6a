// quorvel-check's report and exit status. A line for each check: "ok    " and what was found, or
// "FAIL  " and what is wrong with "      what to do: " and the remedy on the line below, or
// "note  " and what followed from a failure above (not a problem of its own); then a last line,
// "quorvel-check: " and the verdict, which counts each problem once.
#ifndef QUORVEL_CHECK_REPORT_H
#define QUORVEL_CHECK_REPORT_H

#include <string>

const int kExitAllWell = 0;
const int kExitProblems = 1;  // the check ran and found something wrong
const int kExitNoQtCore = 2;  // nothing checked: no Qt Core to check against, or used wrongly
const int kExitFault = 3;     // a fault in code the check called

// The remedy for what only the project can mend.
extern const char kAdviseReport[];

void Pass(const std::string &line);
// Counts a problem.
void Fail(const std::string &line, const std::string &advice);
// A failure's two lines without counting it, from plain text: for the fault filter, which runs
// where the heap may be damaged, and for the failures that end the check with their own status.
void PrintFailure(const char *line, const char *advice);
// What followed from a failure already counted.
void Note(const std::string &line);

// Whether a problem has been counted so far: for quorvel-host.exe, which runs the checks of its
// DLL's fit and refuses to serve after any.
bool AnyProblems();

// The last line when the check stops short, after the problems so far, with why it cannot go
// on; the exit status kExitProblems.
int StopAfterProblems(const std::string &why);
// The last line when there is no Qt Core to check against (its failure printed above, not
// counted): nothing was checked; the exit status kExitNoQtCore.
int StopWithoutQtCore();
// A failure for an error of the check's own, from plain text, and the last line; the exit status
// kExitProblems.
int StopOnError(const char *what);
// The last line when every check has run, and the exit status: kExitAllWell without a problem.
int Verdict();

// The loader's message for the last failure in this thread, with its code.
std::string LoaderError();

#endif  // QUORVEL_CHECK_REPORT_H
