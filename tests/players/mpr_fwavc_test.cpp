// The FireWire AV/C deck player over a virtual deck on the virtual FireWire bus: commands become
// AV/C frames at the deck, the deck's transport and time code become the player's status.
#include <functional>

#include "framework/qv_core.h"
#include "mpr_fixture.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u64 kDECK = 0x0800460102030405ull;
constexpr u32 kFW = 1;

class FwavcTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    OS_FW_BUS_CREATE();
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, false, ""}));
  }
  void TearDown() override {
    PlayerTest::TearDown();
    OS_FW_BUS_DESTROY();
  }
  static DEVSETUP FwSetup(u32 options = 0) {
    DEVSETUP s = Setup(kMPR_FWAVC, "FireWire Deck", kFW);
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    p.deviceType = kFWDV_TYPE_AVC;
    p.options |= options;
    std::memcpy(s.driver, &p, sizeof p);
    return s;
  }
  static MPR_DEV* Player() { return _MPR_DEV_FIND(nullptr, kFW, 0); }
  static FWDV_DEVICE* Device() { return static_cast<FWDV_DEVICE*>(Player()->driver); }
  // The device is offline until its status task has heard the deck once.
  static bool Online() {
    return Until([] { return FWDV_DEVICE_STATUS_BITS(Device()) != kFWDV_ST_OFFLINE; });
  }
  static void Frame() {
    OS_CLOCK_ADVANCE_US(40000);
    _QV_CORE_YIELD_TO_CORE(0);
  }
  static bool Until(const std::function<bool()>& cond, int frames = 2000) {
    for (int i = 0; i < frames && !cond(); ++i) Frame();
    return cond();
  }
  long WaitDone(u16 cmd) {
    long at = -1;
    Until([&] {
      for (std::size_t i = 0; i < done.size(); ++i)
        if (done[i].cmd == cmd) return (at = long(i)) >= 0;
      return false;
    });
    return at;
  }
  static std::vector<Bytes> Commands() {
    std::vector<Bytes> out;
    for (Bytes& b : OS_FW_DECK_TAKE_LOG(kDECK))
      if (b[0] != 0x01) out.push_back(b);  // status polls left out
    return out;
  }
};

TEST_F(FwavcTest, OpensOnTheDeckAndMapsCommandsOntoAvc) {
  StartWith({FwSetup()});
  ASSERT_NE(Player(), nullptr);
  ASSERT_NE(Player()->driver, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Player()->desc.label + 1), Player()->desc.label[0]),
            "FireWire AV/C Protocol");
  EXPECT_EQ(Player()->desc.caps2, 0x1C7u);
  ASSERT_TRUE(Online());
  Commands();

  struct Case { u16 cmd; f32 speed; Bytes sent; };
  const Case cases[] = {
      {kMPR_PLAY, 1, {0x00, 0x20, 0xC3, 0x75}},   {kMPR_SHUTTLE, -100, {0x00, 0x20, 0xC3, 0x4F}},
      {kMPR_STILL_CMD, 0, {0x00, 0x20, 0xC3, 0x7D}}, {kMPR_FFD, 0, {0x00, 0x20, 0xC4, 0x75}},
      {kMPR_REW, 0, {0x00, 0x20, 0xC4, 0x65}},     {kMPR_RECORD_ON, 0, {0x00, 0x20, 0xC2, 0x75}},
      {kMPR_RECORD_OFF, 0, {0x00, 0x20, 0xC4, 0x60}}, {kMPR_STOP, 0, {0x00, 0x20, 0xC4, 0x60}},
  };
  for (const Case& c : cases) {
    done.clear();
    ASSERT_TRUE(Send(kFW, c.cmd, (c.cmd == kMPR_PLAY || c.cmd == kMPR_SHUTTLE) ? &c.speed : nullptr));
    const long at = WaitDone(c.cmd);
    ASSERT_GE(at, 0) << c.cmd;
    EXPECT_EQ(done[std::size_t(at)].error, 0) << c.cmd;
    EXPECT_EQ(Commands(), std::vector<Bytes>{c.sent}) << c.cmd;
  }
  // The transport the deck reports is the player's state.
  const f32 speed = 1;
  ASSERT_TRUE(Send(kFW, kMPR_PLAY, &speed));
  ASSERT_TRUE(Until([] { return (Status(kFW).state & kMPR_STATE_PLAY) != 0; }));
  EXPECT_FALSE(Status(kFW).state & kMPR_STATE_IDLE);
  ASSERT_TRUE(Until([] { return SMPTE_WORD(Status(kFW).tc) != 0 && SMPTE_WORD(Status(kFW).tc) != kSMPTE_NO_TIME; }));

  // A step while playing is refused by the device: the core ends it with -1.
  done.clear();
  const i16 count = 1;
  ASSERT_TRUE(Send(kFW, kMPR_STEP, &count));
  const long at = WaitDone(kMPR_STEP);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, -1);
}

TEST_F(FwavcTest, GotoEndsWhenTheSearchArrives) {
  StartWith({FwSetup()});
  ASSERT_TRUE(Online());
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = SMPTERec{0, 0, 4, 0};
  ASSERT_TRUE(Send(kFW, kMPR_GOTO, &sel));
  const long at = WaitDone(kMPR_GOTO);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  OS_FW_DECK_STATE s;
  ASSERT_TRUE(OS_FW_DECK_GET_STATE(kDECK, &s));
  EXPECT_EQ(s.timeCode, SMPTE_MAKE(0, 0, 4, 0));
  EXPECT_EQ(s.state, 0x7D);

  // Without a time code in the selection it is not taken.
  done.clear();
  sel.flags = 0;
  ASSERT_TRUE(Send(kFW, kMPR_GOTO, &sel));
  const long refused = WaitDone(kMPR_GOTO);
  ASSERT_GE(refused, 0);
  EXPECT_EQ(done[std::size_t(refused)].error, -1);

  // A search the deck cannot make (no tape) fails the command with the VTR error.
  FWDV_DEVICE_VTR_CONTROL(Device(), kFWDV_EJECT, 0, nullptr, nullptr, 0);
  ASSERT_TRUE(Until([] { return (Status(kFW).devStatus & kMPR_DEVST_NO_MEDIA) != 0; }));
  done.clear();
  sel.flags = kCLIPSEL_TC;
  ASSERT_TRUE(Send(kFW, kMPR_GOTO, &sel));
  const long failed = WaitDone(kMPR_GOTO);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(done[std::size_t(failed)].error, kMPR_ERR_VTR);
}

TEST_F(FwavcTest, UnpluggedDeckShowsOffline) {
  StartWith({FwSetup()});
  ASSERT_TRUE(Online());
  OS_FW_DECK_UNPLUG(kDECK);
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  ASSERT_TRUE(Until([] { return (Status(kFW).devStatus & kMPR_DEVST_OFFLINE) != 0; }));
  OS_FW_DECK_PLUG(kDECK);
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  EXPECT_TRUE(Until([] { return (Status(kFW).devStatus & kMPR_DEVST_OFFLINE) == 0; }));
}

}  // namespace
