// The AMP disk-server player against our own AMP server on loopback TCP: its description, the
// load and play of a clip by name, a clip list whose one entry has no name, delete and the
// commands it does not take.
#include <poll.h>

#include "../recorders/amp_emulator.h"
#include "deck_loop.h"
#include "framework/str.h"
#include "players/mpr_internal.h"
#include "recorders/vdcp/vdcp_amp.h"

namespace {

constexpr u32 kDISK = 1;

std::string Label(const DEVDESC& d) { return std::string(reinterpret_cast<const char*>(d.label + 1), d.label[0]); }

// Runs the player against AmpEmu over a loopback socket. Tests fill emu, call Start and then
// Ready, and send commands only once both ends have talked; Pump drives the two in turn.
class AmpPlayerTest : public DeckLoopTest {
 protected:
  AmpEmu emu;

  // The channel ends up in playPort, which the label shows. With 0 the player offers no clips and
  // far fewer abilities.
  void Start(u8 channel = 1) {
    DEVSETUP s = Setup(kMPR_VDCP_AMP, "AMP", kDISK);
    auto* prefs = reinterpret_cast<VdcpPrefs*>(s.driver);
    VDCP_AMP_INIT_PREFS(prefs);
    CLS_ADR_SET_TCPIP(&prefs->address, 0x7F000001, emu.port);
    prefs->playPort = channel;
    StartWith({s});
  }
  static VdcpDriver* Drv() { return static_cast<VdcpDriver*>(Player(kDISK)->driver); }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    emu.Poll();
    u16 waiting = 0;
    if (Drv()) CLS_PIPE_COUNT(Drv()->pipe, &waiting);
    pollfd p{emu.client, POLLIN, 0};
    // The clock stands still while either side has bytes to read. Before the server has a client
    // there is nothing to poll, so time moves on and the connection can come about.
    if (waiting == 0 && (emu.client < 0 || poll(&p, 1, 1) == 0)) Ticks(1);
  }
  bool Wait(const std::function<bool()>& cond, int passes = 20000) {
    for (int i = 0; i < passes && !cond(); ++i) Pump();
    return cond();
  }
  // Looks from index from onwards; passing the index after an earlier completion keeps that one
  // from being taken for the answer.
  long Done(u16 cmd, std::size_t from = 0) {
    long at = -1;
    Wait([&] {
      for (std::size_t i = from; i < done.size(); ++i)
        if (done[i].cmd == cmd) return (at = long(i)) >= 0;
      return false;
    });
    return at;
  }
  bool Ready() {
    // Needs both ends: the server has been put in auto mode and the player has received a status.
    return Wait([&] { return emu.autoMode && Drv()->statusReceived; });
  }
  static CLIPSPEC Named(const char* name) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE;
    QV_PSTR_FROM_C(c.name, name);
    return c;
  }
};

TEST_F(AmpPlayerTest, DescribesItselfByItsChannel) {
  Start(1);
  const DEVDESC& d = Player(kDISK)->desc;
  EXPECT_EQ(Label(d), "AMP @ port 1");
  EXPECT_EQ(d.caps1, 0x907u);
  EXPECT_EQ(d.caps2, 0x1DE7u);
  EXPECT_EQ(d.caps3, 0x25u);
  EXPECT_EQ(d.maxPlayClips, 20);
  EXPECT_EQ(d.maxRecordClips, 1);
}

TEST_F(AmpPlayerTest, WithoutAChannelItTakesNoClips) {
  Start(0);
  const DEVDESC& d = Player(kDISK)->desc;
  EXPECT_EQ(Label(d), "AMP @ port 0");
  EXPECT_EQ(d.caps2, 0x20u);
  EXPECT_EQ(d.caps3, 0u);
  EXPECT_EQ(d.maxPlayClips, 0);
}

TEST_F(AmpPlayerTest, LoadsAndPlaysAClipByName) {
  // The server's clips are set before Start, so they are there from the first exchange.
  emu.clips = {{"AB", SMPTE_MAKE(0, 1, 0, 0)}};
  Start(1);
  ASSERT_TRUE(Ready());
  CLIPSPEC c = Named("AB");
  ASSERT_TRUE(Send(kDISK, kMPR_OPEN_PLAY, &c));
  const long at = Done(kMPR_OPEN_PLAY);
  ASSERT_GE(at, 0);
  ASSERT_EQ(done[std::size_t(at)].error, 0);
  EXPECT_EQ(emu.loaded, "AB");
  ASSERT_NE(Player(kDISK)->openClips, nullptr);
  // A driver clip other than 0 shows that the load's result was kept with the open clip.
  EXPECT_NE(Player(kDISK)->openClips->driverClip, 0u);
  const f32 speed = 1.0f;
  // The play is addressed to the opened clip by the reference that the completion of the open
  // brought back.
  ASSERT_TRUE(MPR_CONTROL(kDISK, kMPR_PLAY, done[std::size_t(at)].clipRef, &speed, nullptr, Record, 0));
  const long p = Done(kMPR_PLAY, std::size_t(at) + 1);
  ASSERT_GE(p, 0);
  EXPECT_EQ(done[std::size_t(p)].error, 0);
  EXPECT_TRUE(emu.playing);
  EXPECT_TRUE(Wait([] { return (Status(kDISK).state & kMPR_STATE_PLAY) != 0; }));
}

TEST_F(AmpPlayerTest, AListedEntryWithoutANameIsOneClip) {
  emu.clips = {{"", SMPTE_MAKE(0, 0, 2, 0)}};
  Start(1);
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(Send(kDISK, kMPR_CLIPLIST));
  const long at = Done(kMPR_CLIPLIST);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  // Exactly one CLIPSPEC comes back although its name is empty. The VDCP player treats a single
  // empty entry differently and gives no list.
  ASSERT_EQ(done[std::size_t(at)].data.size(), sizeof(CLIPSPEC));
  CLIPSPEC s;
  // Copied out because the result is held as bytes, which need not be aligned for a CLIPSPEC.
  std::memcpy(&s, done[std::size_t(at)].data.data(), sizeof s);
  EXPECT_EQ(s.name[0], 0);
  EXPECT_EQ(SMPTE_WORD(s.sel.end), SMPTE_MAKE(0, 0, 2, 0));
}

TEST_F(AmpPlayerTest, DeleteEndsWithTheAnswerAndGotoWithoutATimeIsNotTaken) {
  emu.clips = {{"Old", SMPTE_MAKE(0, 0, 2, 0)}};
  Start(1);
  ASSERT_TRUE(Ready());
  CLIPSPEC c = Named("Old");
  // Measured on the test clock, so the limit of one second covers waits the player makes itself,
  // not the speed of the machine.
  const u64 start = OS_CLOCK_STEADY_US();
  ASSERT_TRUE(Send(kDISK, kMPR_DELETE_CLIP, &c));
  const long at = Done(kMPR_DELETE_CLIP);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  EXPECT_LT(OS_CLOCK_STEADY_US() - start, 1000000u) << "no wait after the server's answer";
  EXPECT_TRUE(emu.clips.empty());
  CLIPSELECTION noTc{};
  ASSERT_TRUE(Send(kDISK, kMPR_GOTO, &noTc));
  const long g = Done(kMPR_GOTO);
  ASSERT_GE(g, 0);
  EXPECT_EQ(done[std::size_t(g)].error, kMPR_ERR_NOT_OPEN);
}

TEST_F(AmpPlayerTest, ATransportCommandTheServerRefusesFails) {
  Start(1);
  ASSERT_TRUE(Ready());
  // Set after Ready, so the link comes up normally and only the later command meets the refusal.
  emu.behaviour[AmpEmu::Key(2, 0x10)] = AmpEmu::kNAK;
  ASSERT_TRUE(Send(kDISK, kMPR_FFD));
  const long at = Done(kMPR_FFD);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, kMPR_ERR_VTR);
}

}  // namespace
