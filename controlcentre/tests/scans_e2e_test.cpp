#include <gtest/gtest.h>

TEST(Placeholder_scans_e2e, Builds) { SUCCEED(); }
