// The C++ runtime's and the C heap's own allocations, counted while a test calls into the
// plug-in, beside the stand-in's count of Qt blocks: "no request allocates" then covers the
// plug-in's operator new and malloc too. Counting is on only inside a CountedCalls scope, so
// GoogleTest's and the harness's own allocations do not count.
//
// On Linux a test-only shared object (runtime_allocations.cpp) interposes operator new and malloc
// for the whole test process. Under AddressSanitizer, whose allocator serves both itself, the
// sanitizer's allocation hooks count them together, and they cannot be made to fail. Under
// Valgrind, which puts its own allocator in place of every malloc, nothing is counted, and the
// program says so. On Windows the DLL carries its own C++ runtime, whose operator new calls the
// C runtime's malloc through the DLL's import slots: the tests point those slots of each loaded
// plug-in at counting wrappers (runtime_allocations_windows.cpp), so both are counted, and made
// to fail, together there, the plug-in's alone.
#ifndef QUORVEL_TESTS_RUNTIME_ALLOCATIONS_H
#define QUORVEL_TESTS_RUNTIME_ALLOCATIONS_H

#include <ostream>

struct RuntimeAllocations {
    long news = 0;     // operator new, every form
    long deletes = 0;  // operator delete of a block, every form
    long mallocs = 0;  // malloc, calloc, realloc to a new block
    long frees = 0;    // free of a block
    long Allocations() const { return news + mallocs; }
    long Releases() const { return deletes + frees; }
};

extern "C" {
// Whether allocations are counted in this process: false under Valgrind, and on Windows before a
// plug-in's import slots were pointed at the counters.
bool QuorvelRuntimeAllocationsCounted();
// Counting (and failing) on or off.
void QuorvelCountRuntimeAllocations(int on);
// The totals counted so far.
RuntimeAllocations QuorvelCountedRuntimeAllocations();
// While counting, after `after` more allocations that succeed, by operator new or by malloc,
// calloc or realloc alike, the next `count` fail (nothrow forms and the C functions return null,
// the others throw); (0, 0) ends it. On Windows only the plug-in's own allocations fail, and its
// operator new fails through its malloc. False where allocations cannot be made to fail (under
// AddressSanitizer, or where nothing is counted).
bool QuorvelFailRuntimeAllocations(long after, long count);
// Whether operator new and malloc are counted apart.
bool QuorvelRuntimeAllocationKindsApart();
#if defined(_WIN32)
// Points the C runtime's import slots of the loaded library that holds `address` at the
// counters.
void QuorvelCountAllocationsOfLibrary(const void *address);
#endif
}

// Counts the runtime's allocations while it lives.
class CountedCalls {
  public:
    CountedCalls() { QuorvelCountRuntimeAllocations(1); }
    ~CountedCalls() { QuorvelCountRuntimeAllocations(0); }
    CountedCalls(const CountedCalls &) = delete;
    CountedCalls &operator=(const CountedCalls &) = delete;
};

inline std::ostream &operator<<(std::ostream &out, const RuntimeAllocations &counted) {
    if (!QuorvelRuntimeAllocationKindsApart())
        return out << counted.Allocations() << " allocations by operator new or malloc, "
                   << counted.Releases() << " releases";
    return out << counted.news << " by operator new, " << counted.mallocs << " by malloc; "
               << counted.deletes << " deletes, " << counted.frees << " frees";
}

// The difference of the totals between two points.
inline RuntimeAllocations operator-(const RuntimeAllocations &a, const RuntimeAllocations &b) {
    RuntimeAllocations d;
    d.news = a.news - b.news;
    d.deletes = a.deletes - b.deletes;
    d.mallocs = a.mallocs - b.mallocs;
    d.frees = a.frees - b.frees;
    return d;
}

#endif  // QUORVEL_TESTS_RUNTIME_ALLOCATIONS_H
