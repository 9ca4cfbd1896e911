#include <gtest/gtest.h>

#include "shared/QZ30QZFE.h"

TEST(Setup_setup_table, Builds) { SUCCEED(); }
