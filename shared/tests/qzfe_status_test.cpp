#include <gtest/gtest.h>

#include "shared/QZ30QZFE.h"

TEST(Qzfe_status, Builds) { kavlo::TQZFE fe; SUCCEED(); }
