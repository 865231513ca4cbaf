#include <gtest/gtest.h>

#include "framework/mem.h"

TEST(Mem, Placeholder) { EXPECT_EQ(MEM_NEW_PTR(0, 5), nullptr); }
