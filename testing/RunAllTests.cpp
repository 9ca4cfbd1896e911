/*
 * Runs the gtest tests and, when they passed with some skipped, walks the results again to print
 * why each one was skipped. skipReason boils a test's result down to one line of text, and
 * runAllTests prints it and swaps the exit code.
 */
#include "testing/RunAllTests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kavlo::testing {

namespace {

// Collects the non-empty messages of the skipped parts; two of them, "a" and "b", become "a; b".
std::string skipReason(const ::testing::TestResult& r) {
    std::string why;
    for (int i = 0; i < r.total_part_count(); ++i) {
        const ::testing::TestPartResult& p = r.GetTestPartResult(i);
        if (!p.skipped() || !p.message() || !*p.message()) continue;
        std::string m = p.message();
        // Without the SCOPED_TRACE lines gtest adds: the reason is the test's own words.
        if (const auto trace = m.find("\nGoogle Test trace:"); trace != std::string::npos) m.erase(trace);
        if (!why.empty()) why += "; ";
        why += m;
    }
    // Line breaks become spaces so that a reason of several lines still makes one output line.
    for (char& c : why)
        if (c == '\n' || c == '\r') c = ' ';
    return why.empty() ? std::string("no reason given") : why;
}

}  // namespace

int runAllTests() {
    const int rc = RUN_ALL_TESTS();
    const ::testing::UnitTest& u = *::testing::UnitTest::GetInstance();
    // Failures win: their code goes out unchanged, and no skip lines are printed.
    if (rc != 0 || u.skipped_test_count() == 0) return rc;
    std::fflush(stdout);
    // A skip in a global environment's SetUp skips every test with one reason.
    const std::string everyone = skipReason(u.ad_hoc_test_result());
    for (int i = 0; i < u.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& s = *u.GetTestSuite(i);
        for (int j = 0; j < s.total_test_count(); ++j) {
            const ::testing::TestInfo& t = *s.GetTestInfo(j);
            // should_run() is false for tests that the filter left out; these are not reported as
            // skipped.
            if (!t.should_run() || !t.result()->Skipped()) continue;
            const ::testing::TestResult& r = *t.result();
            // A test skipped by the global environment has no result parts of its own, so it takes
            // the environment's reason.
            std::printf("Skipped: %s.%s: %s\n", s.name(), t.name(),
                        (r.total_part_count() > 0 ? skipReason(r) : everyone).c_str());
        }
    }
    std::fflush(stdout);
    return SkippedExitCode;
}

}  // namespace kavlo::testing
