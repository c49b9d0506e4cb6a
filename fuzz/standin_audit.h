// The stand-in for Qt Core's audit after each input, as the tests' listener runs it after each
// test: a fault it found (tests/qt_standin/standin_hooks.h lists them) ends the run, so libFuzzer
// reports the input that made it.
#ifndef QUORVEL_FUZZ_STANDIN_AUDIT_H
#define QUORVEL_FUZZ_STANDIN_AUDIT_H

#include <cstdio>
#include <cstdlib>

#include "tests/qt_standin/standin_hooks.h"

inline void AuditStandIn() {
    QuorvelStandInEndTest();
    char text[4096];
    if (QuorvelStandInTakeFaults(text, sizeof text) > 0) {
        std::fprintf(stderr, "the stand-in for Qt Core found faults:\n%s", text);
        std::abort();
    }
}

#endif  // QUORVEL_FUZZ_STANDIN_AUDIT_H
