// The main of the test programs that load the plug-in: GoogleTest's, with a listener that audits
// the stand-in for Qt Core at the end of every test of every suite (standin_hooks.h lists what
// it catches), so that a fault fails the test it happened in, naming the block and what was
// wrong, wherever that test is.
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime_allocations.h"
#include "tests/qt_standin/standin_hooks.h"

namespace {

class StandInAudit : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        ReportFaults("between the tests, before this one");
        QuorvelStandInBeginTest();
    }
    // Runs before the result printer's OnTestEnd (GoogleTest calls OnTestEnd in the reverse
    // order of the listeners), so a failure added here is the test's own.
    void OnTestEnd(const ::testing::TestInfo &) override {
        QuorvelStandInFailAllocations(0, 0);
        QuorvelFailRuntimeAllocations(0, 0);
        QuorvelCountRuntimeAllocations(0);
        QuorvelStandInEndTest();
        ReportFaults("in this test");
    }
    static void ReportFaults(const char *when) {
        char text[4096];
        const long faults = QuorvelStandInTakeFaults(text, sizeof text);
        if (faults > 0)
            ADD_FAILURE() << "the stand-in for Qt Core found " << faults << " fault(s) " << when
                          << ":\n"
                          << text;
    }
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new StandInAudit);
#if !defined(_WIN32)  // there the plug-in's import slots are counted once it is loaded
    if (!QuorvelRuntimeAllocationsCounted())
        printf("Note: this process does not count operator new and malloc (runtime_allocations.h);"
               " only Qt blocks are counted.\n");
#endif
    return RUN_ALL_TESTS();
}
