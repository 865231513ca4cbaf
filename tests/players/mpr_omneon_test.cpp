// The Omneon network-API player on the stand-in API: every command but 29 ends with "Specified
// Clip not Open", and the test clips the API queues reach the clip list as added.
#include "peripherals/omneon.h"
#include "mpr_fixture.h"

namespace {

constexpr u32 kOMN = 17;

TEST_F(PlayerTest, OmneonApiPlayerEndsEveryCommandButTwentyNineWithClipNotOpen) {
  DEVSETUP s = Setup(kMPR_OMNEON, "Omneon", kOMN);
  OMNEON_INIT_PREFS(reinterpret_cast<OmneonSettings*>(s.driver));
  StartWith({s});
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kOMN, 0);
  ASSERT_TRUE(p->opened);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->desc.label + 1), p->desc.label[0]), "Omneon via Network API");
  CLIPSPEC clip{};
  clip.flags = kCLIPSPEC_NAME_DEVICE;
  QV_PSTR_FROM_C(clip.name, "News");
  CLIPSELECTION sel{};
  const f32 speed = 1.0f;
  ASSERT_TRUE(Send(kOMN, kMPR_PLAY, &speed));
  ASSERT_TRUE(Send(kOMN, kMPR_STOP));
  ASSERT_TRUE(Send(kOMN, kMPR_GOTO, &sel));
  ASSERT_TRUE(Send(kOMN, kMPR_CLIPLIST, nullptr));
  ASSERT_TRUE(Send(kOMN, kMPR_CMD29));
  Idle(10);
  ASSERT_EQ(done.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(done[i].error, kMPR_ERR_NOT_OPEN) << done[i].cmd;
  EXPECT_EQ(done[4].error, 0);
  ASSERT_GE(MEM_DB_OBJCOUNT(p->added, sizeof(CLIPSPEC)), 1u) << "the stand-in's test clip";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->added[0].name + 1), p->added[0].name[0]), "Testclip");
}

TEST_F(PlayerTest, OmneonApiPlayerWithoutADirectorStaysClosed) {
  StartWith({Setup(kMPR_OMNEON, "Omneon", kOMN)});
  EXPECT_FALSE(_MPR_DEV_FIND(nullptr, kOMN, 0)->opened);
}

}  // namespace
