#include <gtest/gtest.h>

TEST(Placeholder_histcopy, Builds) { SUCCEED(); }
