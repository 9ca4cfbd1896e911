#include <gtest/gtest.h>

TEST(Placeholder_scan2display, Builds) { SUCCEED(); }
