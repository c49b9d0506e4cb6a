// What the tests read and set in the stand-in for the host's Qt Core 4 (see qtcore4.cpp).
//
// What it catches, each counted as a fault, printed on standard error and kept for
// QuorvelStandInTakeFaults with the block's address, size and count:
//  - a block freed twice, whatever malloc did meanwhile: a freed block is held back, filled with
//    a poison byte and not given back to the C runtime until the end of the test (or until the
//    held blocks pass 16 MiB, the oldest first), so a second qFree always finds it freed;
//  - a block written after it was freed (a count lowered again after it reached zero, say): the
//    poison is checked when a held block is given back; under AddressSanitizer a held block is
//    also poisoned for it, so the access itself is reported;
//  - a block freed while its count is not zero (freed too early), a block qFree was given that
//    qMalloc never made, and a shared empty block freed;
//  - at the end of each test (QuorvelStandInEndTest): a count below 1 in any live block or
//    shared empty block (counts lowered more often than raised: an ordinary block lowered past
//    zero is never freed, since Qt frees at exactly zero, and is found here), and every block
//    made during the test and still live (a leak, or a count raised more often than lowered);
//  - QByteArray::toInt handed a byte array whose count is below 1 (Qt's raises and lowers the
//    count around its copy, and frees the block if that was its last holder; so does this);
//  - a shared empty block's count not back where it was (QuorvelStandInCheckSharedCounts, which
//    the tests call at the end of each test and when the plug-in is unloaded): a hold taken and
//    never given back, or one given back that was never taken.
// Every block qMalloc hands out is filled with kStandInFreshByte, as a debugging heap fills fresh
// memory, so that bytes nobody wrote read the same in every build.
// What it cannot see: a block held back past the bound and then reused, and misuse of memory
// that does not come from qMalloc (the tests count the C runtime's own allocations apart).
#ifndef QUORVEL_TESTS_QT_STANDIN_HOOKS_H
#define QUORVEL_TESTS_QT_STANDIN_HOOKS_H

#include <stddef.h>

#if defined(_WIN32) && defined(QUORVEL_QT_STANDIN)
#define QUORVEL_STANDIN_API __declspec(dllexport)
#elif defined(_WIN32)
#define QUORVEL_STANDIN_API __declspec(dllimport)
#else
#define QUORVEL_STANDIN_API __attribute__((visibility("default")))
#endif

const unsigned char kStandInFreshByte = 0xa5;

// The counts of the three shared empty blocks (QByteArray's, QString's and QListData's).
struct QuorvelSharedCounts {
    int byteArray;
    int string;
    int list;
};

extern "C" {

// Blocks handed out by qMalloc so far, and those not yet given back by qFree or QString::free.
QUORVEL_STANDIN_API long QuorvelStandInAllocations();
QUORVEL_STANDIN_API long QuorvelStandInLiveBlocks();
// After `after` more calls of qMalloc that succeed, the next `count` fail (return null);
// (0, 0) ends it.
QUORVEL_STANDIN_API void QuorvelStandInFailAllocations(long after, long count);
// Faults seen so far (checking the shared empty blocks' counts first).
QUORVEL_STANDIN_API long QuorvelStandInFaults();
// A test's bounds: blocks made after BeginTest are the test's own; EndTest audits the live blocks
// and gives the held ones back (checking their poison).
QUORVEL_STANDIN_API void QuorvelStandInBeginTest();
QUORVEL_STANDIN_API void QuorvelStandInEndTest();
// The faults since the last call: their number, and their descriptions (one line each, cut at
// the room the stand-in keeps) in text, which has room for size bytes.
QUORVEL_STANDIN_API long QuorvelStandInTakeFaults(char *text, size_t size);
// Gives the held blocks back to the C runtime now, checking their poison, for a test that
// measures the heap.
QUORVEL_STANDIN_API void QuorvelStandInReleaseHeld();

// The shared empty blocks' counts now; and a fault for each whose count is not the one in
// `before`, naming the span it changed over ("between the plug-in's load and its unload"), with
// their number.
QUORVEL_STANDIN_API void QuorvelStandInSharedCounts(QuorvelSharedCounts *now);
QUORVEL_STANDIN_API long QuorvelStandInCheckSharedCounts(const QuorvelSharedCounts *before,
                                                         const char *span);

// QByteArray::toInt's work (members.cpp): the number that a QByteArray::Data block's bytes spell
// in `base` (0: by their prefix, as C's strtol), with *ok set when ok is not null; the block is
// held while it is read, as Qt's copy holds it.
QUORVEL_STANDIN_API int QuorvelStandInParseInt(const void *block, bool *ok, int base);

}  // extern "C"

#endif  // QUORVEL_TESTS_QT_STANDIN_HOOKS_H
