// The VDCP client against our own emulator, byte for byte, over a socket pair and over a
// pseudo-terminal in raw mode (where the lone acknowledge 04 would be end-of-file to a canonical
// line), the client's end opened through the real serial path (the cross fixture); each pass also
// lets the emulator's owner answer.
#include "cross_fixture.h"
#include "framework/qv_async.h"
#include "framework/qv_due.h"
#include "vdcp_fixture.h"

namespace {

class VdcpCrossTest : public CrossFixture {
 protected:
  VdcpDriver* d = nullptr;
  VdcpEmu* e = nullptr;
  VdcpReports reports;
  VdcpResults results;
  EmuOwner owner;

  void SetUp() override {
    SerialTest::SetUp();
    VdcpPrefs dp, ep;
    VDCP_INIT_PREFS(&dp);
    VDCP_INIT_PREFS(&ep);
    ASSERT_NO_FATAL_FAILURE(Link(&dp.address));
    d = VDCP_NEW(&dp, VdcpOwnerHook, &reports);
    ASSERT_NE(d, nullptr);
    e = VDCP_EMU_NEW(&ep, EmuOwnerHook, &owner);
    ASSERT_NE(e, nullptr);
    ASSERT_NO_FATAL_FAILURE(Attach(d->pipe, e->pipe));
  }
  void Kill() override {
    VDCP_KILL(&d);
    VDCP_EMU_KILL(&e);
  }
  void Step() override {
    VDCP_IDLE(d);
    VDCP_EMU_IDLE(e);
    _QV_ASYNC_IDLE(nullptr);
    QV_DUE_RUN();
    owner.AnswerPending(e);
  }
  template <typename F>
  bool Until(F cond, int passes = 3000) {
    return CrossFixture::Until(cond, passes);
  }
  u8 Control(u32 action, f32 speed = 0, void* argument = nullptr, u32 handle = 0) {
    return VDCP_PORT_CONTROL(d, action, speed, argument, handle, VdcpCompletion, results.Ref());
  }
};

TEST_P(VdcpCrossTest, ConnectsToTheEmulatorAsAnOmneonServer) {
  ASSERT_TRUE(Until([&] { return d->statusReceived && d->omneon && d->selectedPort == 1; }));
  EXPECT_TRUE(Wrote(d->pipe, {0x02, 0x02, 0x30, 0x08, 0xC8}));
  EXPECT_TRUE(Wrote(e->pipe, VF(0x30, 0x88, Text("Omneon:Director"))));
  EXPECT_TRUE(Wrote(d->pipe, {0x02, 0x04, 0x30, 0x01, 0x01, 0x00, 0xCE}));
  EXPECT_TRUE(Wrote(e->pipe, {0x02, 0x03, 0x30, 0x81, 0x01, 0x4E}));
  EXPECT_TRUE(Wrote(d->pipe, {0x02, 0x03, 0x20, 0x22, 0x01, 0xBD}));
  EXPECT_TRUE(Wrote(e->pipe, {0x04})) << "the lone acknowledge crosses the line";
  EXPECT_TRUE(d->extended);
  EXPECT_FALSE(d->status & kVDCP_ST_NOT_READY);
  EXPECT_EQ(d->storageRemaining, SMPTE_MAKE(23, 0, 0, 0));
}

TEST_P(VdcpCrossTest, LoadsAClipAndPlaysItThroughTheEmulatorsOwner) {
  Str63 id;
  QV_PSTR_FROM_C(id, "SPOT");
  VDCP_EMU_ADD_FILE(e, nullptr, 0, id, SMPTE_REC(SMPTE_MAKE(0, 0, 30, 0)), SMPTERec{});
  ASSERT_TRUE(Until([&] { return d->statusReceived && d->selectedPort == 1; }));
  VdcpClip c = Clip("SPOT");
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &c), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
  EXPECT_TRUE(Wrote(d->pipe, VF(0xA0, 0x24, IdExt("SPOT"))));
  ASSERT_EQ(owner.Count(kVDCP_LOAD), 1);
  const auto load = std::find_if(owner.requests.begin(), owner.requests.end(),
                                 [](const EmuRequest& r) { return r.code == kVDCP_LOAD; });
  EXPECT_EQ(load->id, "SPOT");
  const u32 handle = results.got[0].handle;
  ASSERT_TRUE(Until([&] { return !(d->status & kVDCP_ST_STOPPED) || d->cuedClip == handle; }));
  ASSERT_EQ(Control(kVDCP_PLAY, 1, nullptr, handle), 1);
  ASSERT_TRUE(Until([&] { return results.got.size() == 2; }));
  EXPECT_EQ(results.got[1].result, kDECK_DONE);
  // A stopped port cues the clip again before it plays; Omneon then plays at once.
  ASSERT_TRUE(Until([&] { return owner.Count(kVDCP_PLAY) == 1; }));
  EXPECT_TRUE(Wrote(d->pipe, VF(0x10, 0x01)));
  EXPECT_EQ(owner.requests.back().handle, e->current.handle);
}

INSTANTIATE_TEST_SUITE_P(Links, VdcpCrossTest, ::testing::Values(false, true), LinkName);

}  // namespace
