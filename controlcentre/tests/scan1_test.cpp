#include <gtest/gtest.h>

TEST(Placeholder_scan1, Builds) { SUCCEED(); }
