// What the fuzz targets share: a check that ends the run when it fails, and the stand-in for Qt
// Core's audit after each input, as the tests' listener runs it after each test. Either ends the
// process, so libFuzzer reports the input that made it.
#ifndef QUORVEL_FUZZ_FUZZ_CHECKS_H
#define QUORVEL_FUZZ_FUZZ_CHECKS_H

#include <cstdio>
#include <cstdlib>

#include "common/qt_standin/standin_hooks.h"

#define CHECK(condition)                                                                \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

// A fault the stand-in found (common/qt_standin/standin_hooks.h lists them) ends the run.
inline void AuditStandIn() {
    QuorvelStandInEndTest();
    char text[4096];
    if (QuorvelStandInTakeFaults(text, sizeof text) > 0) {
        std::fprintf(stderr, "the stand-in for Qt Core found faults:\n%s", text);
        std::abort();
    }
}

#endif  // QUORVEL_FUZZ_FUZZ_CHECKS_H
