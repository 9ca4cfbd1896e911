#include <gtest/gtest.h>

#include "shared/QZ30QZFE.h"

TEST(Qzfe_core, Builds) { kavlo::TQZFE fe; SUCCEED(); }
