#include <gtest/gtest.h>

#include "shared/QZ30QZFE.h"

TEST(Qzfe_fahrt, Builds) { kavlo::TQZFE fe; SUCCEED(); }
