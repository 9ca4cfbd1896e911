#include <gtest/gtest.h>

#include "package/QZ3xBasic.h"

TEST(Devices, Builds) { kavlo::TQZ3xBasic b; SUCCEED(); }
