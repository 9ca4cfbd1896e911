#include <gtest/gtest.h>

#include "controlcentre/QZ30LinvarThread.h"

TEST(Linvar_writer, Builds) { SUCCEED(); }
