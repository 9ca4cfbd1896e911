#pragma once
// Runs the executable's tests as RUN_ALL_TESTS does, and tells CTest when some did not run.

namespace kavlo::testing {

// The exit code of a run whose tests passed but some skipped: CTest's SKIP_RETURN_CODE of every
// kavlo test (cmake/KavloBuild.cmake), and that of testing/pidns-run when no namespace can be made.
inline constexpr int SkippedExitCode = 77;

// RUN_ALL_TESTS(); when it passed with skipped tests, prints one "Skipped: <test>: <reason>" line
// each (scripts/test-all collects them) and gives SkippedExitCode. A failure stays a failure.
int runAllTests();

}  // namespace kavlo::testing
