#include <gtest/gtest.h>

#include "shared/QZ30QZFE.h"

TEST(Qzfe_oldform, Builds) { kavlo::TQZFE fe; SUCCEED(); }
