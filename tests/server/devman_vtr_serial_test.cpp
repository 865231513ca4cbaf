// A VTR device of the server on the Sony 9-pin back end, over a pseudo-terminal registered as a
// serial port, against the 9-pin deck emulator on the far end. The back end blocks while it waits
// for replies, so the emulator also runs from the VTR object's wait pump.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>

#include "recorders/deck_fixture.h"
#include "recorders/vtr_prefs.h"
#include "recorders/vtr/vtr.h"
#include "server/devman.h"
#include "server/devman_cmd.h"
#include "support/line_ledger.h"

namespace {

class VtrSerialDeviceTest : public SerialTest {
 protected:
  SRS422A_EMU* emu = nullptr;
  Owner emuOwner;
  DEVMAN_DEVICE* device = nullptr;
  static constexpr u32 kID = 8301;
  LineLedger line;  // both ends are pipes: the tap counts every byte

  void SetUp() override {
    SerialTest::SetUp();
    CLS_PIPE_SET_TAP([](CLS_PIPE*, u32, u8 written, const u8*, u16 length, void* r) {
      static_cast<VtrSerialDeviceTest*>(r)->line.Tapped(written, length);
    }, this);
    VTR_SET_WAIT_PUMP([](void* r) { SRS422A_EMU_IDLE(static_cast<VtrSerialDeviceTest*>(r)->emu); }, this);
    VTR_SET_WAIT_ABORT(0);
    Srs422aEmuPrefs ep;
    SRS422A_EMU_INIT_PREFS(&ep);
    emu = SRS422A_EMU_NEW(&ep, OwnerHook, &emuOwner);
    ASSERT_NE(emu, nullptr);
    FD_PIPE_ATTACH(emu->pipe, far[0]);
  }
  void TearDown() override {
    if (device) DEVMAN_DEVICE_DISPOSE(kID);
    SRS422A_EMU_KILL(&emu);
    VTR_SET_WAIT_PUMP(nullptr, nullptr);
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    gFdOf.clear();
    SerialTest::TearDown();
  }
  void Pass() {
    SRS422A_EMU_IDLE(emu);
    if (device) DEVMAN_DEVICE_IDLE(device);
    if (line.Idle({far[0], Port(0) ? Port(0)->fd : -1})) AdvanceTicks(1);
  }
  template <typename F>
  bool Until(F cond, int passes = 3000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
};

TEST_F(VtrSerialDeviceTest, PlayReachesTheEmulatorAndThePollShowsIt) {
  MED_INFO info{};
  info.id = kID;
  QV_PSTR_FROM_C(info.name, "Serial Deck", 63);
  info.type = kMED_TYPE_VTR;
  const VtrPrefs prefs = VtrSerialPrefs(2, "ttyT0");
  std::memcpy(info.settings, &prefs, sizeof prefs);
  device = DEVMAN_DEVICE_NEW(&info);
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->opened);
  ASSERT_TRUE(Until([&] { return (device->status.u.clips.state & 0x8002) == 0x0002; })) << "on line and stopped";

  DEVMAN_CMD* play = DEVMAN_CMD_NEW(0);
  play->code = kDEVMAN_CMD_PLAY;
  ASSERT_TRUE(DEVMAN_DEVICE_CMD_EXECUTE(device, play));
  ASSERT_TRUE(Until([&] { return emuOwner.Saw(kDECK_REQUEST, 0, kDECK_PLAY); }));
  EXPECT_TRUE(Until([&] { return device->status.u.clips.state & 0x0001; })) << "after the next status poll";
  EXPECT_EQ(device->_PENDING, nullptr) << "Play answered at once";
}

}  // namespace
