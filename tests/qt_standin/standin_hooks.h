// What the tests read and set in the stand-in for the host's Qt Core 4 (see qtcore4.cpp).
#ifndef QUORVEL_TESTS_QT_STANDIN_HOOKS_H
#define QUORVEL_TESTS_QT_STANDIN_HOOKS_H

#if defined(_WIN32) && defined(QUORVEL_QT_STANDIN)
#define QUORVEL_STANDIN_API __declspec(dllexport)
#elif defined(_WIN32)
#define QUORVEL_STANDIN_API __declspec(dllimport)
#else
#define QUORVEL_STANDIN_API __attribute__((visibility("default")))
#endif

extern "C" {

// Blocks handed out by qMalloc so far, and those not yet given back by qFree or QString::free.
QUORVEL_STANDIN_API long QuorvelStandInAllocations();
QUORVEL_STANDIN_API long QuorvelStandInLiveBlocks();
// After `after` more calls of qMalloc that succeed, the next `count` fail (return null);
// (0, 0) ends it.
QUORVEL_STANDIN_API void QuorvelStandInFailAllocations(long after, long count);
// Faults seen so far: a block freed twice or never allocated here, a block freed while its count
// is not zero (freed too early, or its count went below zero), a shared empty block freed, or a
// shared empty block whose count is below 1 (counts lowered more often than raised). Each is
// also printed on standard error.
QUORVEL_STANDIN_API long QuorvelStandInFaults();

// QByteArray::toInt's work (members.cpp): the number that a QByteArray::Data block's bytes spell
// in `base` (0: by their prefix, as C's strtol), with *ok set when ok is not null.
int QuorvelStandInParseInt(const void *block, bool *ok, int base);

}  // extern "C"

#endif  // QUORVEL_TESTS_QT_STANDIN_HOOKS_H
