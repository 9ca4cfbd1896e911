// The main of every test executable: GoogleTest's, but a run with skipped tests says so to CTest.
#include <gtest/gtest.h>

#include "testing/RunAllTests.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return kavlo::testing::runAllTests();
}
