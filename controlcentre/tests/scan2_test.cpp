#include <gtest/gtest.h>

TEST(Placeholder_scan2, Builds) { SUCCEED(); }
