#include <gtest/gtest.h>

#include "shared/QZ30QZFE.h"

TEST(Qzfe_events, Builds) { kavlo::TQZFE fe; SUCCEED(); }
