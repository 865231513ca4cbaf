// The player system starts the HID link manager when its flags ask for it (0x10), before its own
// players, so that the keyboard's controls are there for the panes' actions.
#include "players/mpr_fixture.h"

#include "framework/qv_core.h"
#include "peripherals/hifd.h"

namespace {

bool HasOsHook(const char* name) {
  for (u16 i = 0; i < gCORE->osHookCount; ++i) {
    const QVOSHOOK& h = gCORE->osHooks[i];
    if (h.name[0] == std::strlen(name) && std::memcmp(h.name + 1, name, h.name[0]) == 0) return true;
  }
  return false;
}

using PlayerHidTest = PlayerTest;

TEST_F(PlayerHidTest, FlagSixteenStartsTheLinkManagerWithTheKeyboard) {
  HIFD_TEST_RESET();
  ASSERT_EQ(MPR_INIT_EXT(0, 0), 1);
  EXPECT_TRUE(HIFD_MANAGER() == nullptr || HIFD_MANAGER()->interval == nullptr) << "not without the flag";
  EXPECT_FALSE(HasOsHook("HIFD"));
  EXPECT_EQ(MPR_KILL(), 1);
  ASSERT_EQ(MPR_INIT_EXT(0x10, 0), 1);
  ASSERT_NE(HIFD_MANAGER(), nullptr);
  EXPECT_NE(HIFD_MANAGER()->interval, nullptr);
  ASSERT_NE(HIFD_MANAGER()->keyboard, nullptr);
  EXPECT_EQ(HIFD_MANAGER()->keyboard->id, 0x00390000u);
  EXPECT_TRUE(HasOsHook("HIFD"));
  EXPECT_EQ(MPR_KILL(), 1);
  HIFD_TEST_RESET();
  EXPECT_FALSE(HasOsHook("HIFD"));
}

}  // namespace
