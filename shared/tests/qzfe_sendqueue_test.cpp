#include <gtest/gtest.h>

#include "shared/QZ30QZFE.h"

TEST(Qzfe_sendqueue, Builds) { kavlo::TQZFE fe; SUCCEED(); }
