/*
 * Checks that manual ticks wrap at 32 bits: 0xFFFFFFF0 plus 32 gives 0x10.
 */
#include <gtest/gtest.h>

#include "platform/os_clock.h"

TEST(OsClock, ManualTicksWrap) {
  OS_CLOCK_SET_MANUAL(true);
  OS_CLOCK_SET_TICKS(0xFFFFFFF0u);
  EXPECT_EQ(OS_CLOCK_TICKS(), 0xFFFFFFF0u);
  OS_CLOCK_ADVANCE_US(32 * 1000000ull / 60 + 1);
  EXPECT_EQ(OS_CLOCK_TICKS(), 0x10u);
  OS_CLOCK_SET_MANUAL(false);
}
