// The main of the test programs that load the plug-in: GoogleTest's, with a listener that audits
// the stand-in for Qt Core at the end of every test of every suite (standin_hooks.h lists what
// it catches), so that a fault fails the test it happened in, naming the block and what was
// wrong, wherever that test is; the shared empty blocks' counts must end each test where they
// began it. A run given a filter fails when a pattern of the filter, or the whole filter,
// selected no test, so that a run that claims to cover suites by name covers each of them; such
// a run's last word is that failure, never GoogleTest's "PASSED" first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime_allocations.h"
#include "common/qt_standin/standin_hooks.h"

namespace {

class StandInAudit : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        ReportFaults("between the tests, before this one");
        QuorvelStandInBeginTest();
        QuorvelStandInSharedCounts(&atStart_);
    }
    // Runs before the result printer's OnTestEnd (GoogleTest calls OnTestEnd in the reverse
    // order of the listeners), so a failure added here is the test's own.
    void OnTestEnd(const ::testing::TestInfo &) override {
        QuorvelStandInFailAllocations(0, 0);
        QuorvelFailRuntimeAllocations(0, 0);
        QuorvelCountRuntimeAllocations(0);
        QuorvelStandInEndTest();
        QuorvelStandInCheckSharedCounts(&atStart_, "over the test");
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
    QuorvelSharedCounts atStart_{};
};

// GoogleTest's filter syntax: '*' any text, '?' any one character.
bool Matches(const char *pattern, const char *name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*')
        return Matches(pattern + 1, name) || (*name != '\0' && Matches(pattern, name + 1));
    return *name != '\0' && (*pattern == '?' || *pattern == *name) &&
           Matches(pattern + 1, name + 1);
}

// The positive patterns of the run's filter (those before any '-') that selected no test, each
// named on standard error: their number; or 1, the filter named, when it selected no test at all
// without such a pattern (an empty filter, or one of separators only, selects none).
int PatternsThatSelectedNothing() {
    const std::string filter = GTEST_FLAG_GET(filter);
    const std::string positive = filter.substr(0, filter.find('-'));
    std::vector<std::string> patterns;
    for (size_t start = 0; start <= positive.size();) {
        const size_t end = std::min(positive.find(':', start), positive.size());
        if (end > start) patterns.push_back(positive.substr(start, end - start));
        start = end + 1;
    }
    const ::testing::UnitTest &run = *::testing::UnitTest::GetInstance();
    int empty = 0;
    for (const std::string &pattern : patterns) {
        bool selected = false;
        for (int i = 0; !selected && i < run.total_test_suite_count(); ++i) {
            const ::testing::TestSuite &suite = *run.GetTestSuite(i);
            for (int j = 0; !selected && j < suite.total_test_count(); ++j) {
                const ::testing::TestInfo &test = *suite.GetTestInfo(j);
                const std::string name = std::string(suite.name()) + "." + test.name();
                selected = test.should_run() && Matches(pattern.c_str(), name.c_str());
            }
        }
        if (!selected) {
            fprintf(stderr, "the filter's pattern \"%s\" selected no test\n", pattern.c_str());
            ++empty;
        }
    }
    if (empty == 0 && run.test_to_run_count() == 0) {
        fprintf(stderr, "the filter \"%s\" selected no test\n", filter.c_str());
        empty = 1;
    }
    return empty;
}

// Whether this run checks its filter: listing the tests runs none, and a shard runs only its part
// of what the filter selects.
bool ChecksTheFilter() {
    return !GTEST_FLAG_GET(list_tests) && std::getenv("GTEST_TOTAL_SHARDS") == nullptr;
}

// GoogleTest's result printer, but for the end of the run when the filter selected nothing for
// a pattern: then the run has failed, and the printer's "PASSED" line would say otherwise. The
// failure is printed instead, with the tests that failed as well, if any.
class FilterCheckedPrinter : public ::testing::TestEventListener {
  public:
    explicit FilterCheckedPrinter(::testing::TestEventListener *printer) : printer_(printer) {}
    ~FilterCheckedPrinter() override { delete printer_; }
    int emptyPatterns() const { return emptyPatterns_; }

    void OnTestIterationEnd(const ::testing::UnitTest &run, int iteration) override {
        emptyPatterns_ = ChecksTheFilter() ? PatternsThatSelectedNothing() : 0;
        if (emptyPatterns_ == 0) return printer_->OnTestIterationEnd(run, iteration);
        printf("[==========] %d tests from %d test suites ran.\n", run.test_to_run_count(),
               run.test_suite_to_run_count());
        for (int i = 0; i < run.total_test_suite_count(); ++i) {
            const ::testing::TestSuite &suite = *run.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const ::testing::TestInfo &test = *suite.GetTestInfo(j);
                if (test.should_run() && test.result()->Failed())
                    printf("[  FAILED  ] %s.%s\n", suite.name(), test.name());
            }
        }
        printf("[  FAILED  ] %d pattern%s of the filter selected no test\n", emptyPatterns_,
               emptyPatterns_ == 1 ? "" : "s");
        fflush(stdout);
    }

    void OnTestProgramStart(const ::testing::UnitTest &run) override {
        printer_->OnTestProgramStart(run);
    }
    void OnTestIterationStart(const ::testing::UnitTest &run, int iteration) override {
        printer_->OnTestIterationStart(run, iteration);
    }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest &run) override {
        printer_->OnEnvironmentsSetUpStart(run);
    }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest &run) override {
        printer_->OnEnvironmentsSetUpEnd(run);
    }
    void OnTestSuiteStart(const ::testing::TestSuite &suite) override {
        printer_->OnTestSuiteStart(suite);
    }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseStart(const ::testing::TestCase &suite) override {
        printer_->OnTestCaseStart(suite);
    }
    void OnTestCaseEnd(const ::testing::TestCase &suite) override { printer_->OnTestCaseEnd(suite); }
#endif
    void OnTestStart(const ::testing::TestInfo &test) override { printer_->OnTestStart(test); }
    void OnTestDisabled(const ::testing::TestInfo &test) override { printer_->OnTestDisabled(test); }
    void OnTestPartResult(const ::testing::TestPartResult &result) override {
        printer_->OnTestPartResult(result);
    }
    void OnTestEnd(const ::testing::TestInfo &test) override { printer_->OnTestEnd(test); }
    void OnTestSuiteEnd(const ::testing::TestSuite &suite) override {
        printer_->OnTestSuiteEnd(suite);
    }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest &run) override {
        printer_->OnEnvironmentsTearDownStart(run);
    }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest &run) override {
        printer_->OnEnvironmentsTearDownEnd(run);
    }
    void OnTestProgramEnd(const ::testing::UnitTest &run) override {
        printer_->OnTestProgramEnd(run);
    }

  private:
    ::testing::TestEventListener *printer_;
    int emptyPatterns_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::TestEventListeners &listeners = ::testing::UnitTest::GetInstance()->listeners();
    // The printer first, as GoogleTest has it, so that the audit's OnTestEnd runs before it.
    auto *printer = new FilterCheckedPrinter(listeners.Release(listeners.default_result_printer()));
    listeners.Append(printer);
    listeners.Append(new StandInAudit);
#if !defined(_WIN32)  // there the plug-in's import slots are counted once it is loaded
    if (!QuorvelRuntimeAllocationsCounted())
        printf("Note: this process does not count operator new and malloc (runtime_allocations.h);"
               " only Qt blocks are counted.\n");
#endif
    const int failed = RUN_ALL_TESTS();
    return printer->emptyPatterns() > 0 ? 1 : failed;
}
