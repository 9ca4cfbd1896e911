#include <gtest/gtest.h>

TEST(Placeholder_eventscan, Builds) { SUCCEED(); }
