// The VideoStore board player against our own VSR-2000 over a socket pair: what a board report
// makes of the description, the properties of a decoder, a property it has no code for, the clock
// logged once the unit is ready, a clip list of the unit's clips, and play of an opened clip ID.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "../recorders/vsr_emulator.h"
#include "deck_loop.h"
#include "framework/str.h"
#include "recorders/vsr/vsr.h"

namespace {

// Runs a decoder and an encoder player, which share one base, against an emulated unit at the
// other end of a socket pair. Nothing here runs on its own: each pass of Pump lets the core and
// then the unit work, and every wait is a loop over such passes. A test calls Start, waits for
// Ready, sends a command and looks up its completion in `done` by index. Replies are then checked
// as raw bytes copied into records.
constexpr u32 kDECODER = 1, kENCODER = 2;

// The label is a Pascal string: byte 0 holds the length and the text starts at byte 1.
std::string Label(const DEVDESC& d) { return std::string(reinterpret_cast<const char*>(d.label + 1), d.label[0]); }

class VsrPlayerTest : public DeckLoopTest {
 protected:
  // Owned by the fixture and created last in Start, so it is still null if an earlier assertion
  // there fails; deleting null is harmless.
  VsrEmu* unit = nullptr;

  void Start() {
    auto setup = [](u32 id, u16 slot) {
      DEVSETUP s = Setup(kMPR_VSR, "VSR", id);
      auto* prefs = reinterpret_cast<VsrPrefs*>(s.driver);
      // Defaults go in first, so that they cannot overwrite the slot number set next.
      VSR_INIT_PREFS(prefs);
      prefs->slot = slot;
      return s;
    };
    StartWith({setup(kDECODER, 1), setup(kENCODER, 3)});
    ASSERT_NE(Slot(kDECODER), nullptr);
    // One shared base means one pipe, so attaching a single socket end serves both players.
    ASSERT_EQ(Slot(kDECODER)->base, Slot(kENCODER)->base);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    FD_PIPE_ATTACH(Slot(kDECODER)->base->pipe, sv[0]);
    unit = new VsrEmu(sv[1]);
  }
  void TearDown() override {
    MPR_KILL();
    delete unit;
    DeckLoopTest::TearDown();
  }
  static VsrSlot* Slot(u32 id) { return static_cast<VsrSlot*>(Player(id)->driver); }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    unit->Poll();
    // Waits up to 1 ms for bytes at either end. Ticks pass only when both are quiet, so a reply
    // already in flight is not overtaken by a timeout.
    pollfd p[2] = {{sv[0], POLLIN, 0}, {sv[1], POLLIN, 0}};
    if (poll(p, 2, 1) == 0) Ticks(1);
  }
  // The limit counts passes, not time. The condition is evaluated once more after the loop, so it
  // must still hold when asked again.
  bool Wait(const std::function<bool()>& cond, int passes = 20000) {
    for (int i = 0; i < passes && !cond(); ++i) Pump();
    return cond();
  }
  // Gives the index of the first completion of `cmd` at or after `from`, or -1 if none comes.
  // Passing the index after an earlier completion keeps that one from matching again.
  long Done(u16 cmd, std::size_t from = 0) {
    long at = -1;
    Wait([&] {
      for (std::size_t i = from; i < done.size(); ++i)
        if (done[i].cmd == cmd) return (at = long(i)) >= 0;
      return false;
    });
    return at;
  }
  bool Logs(const std::string& text) {
    for (const auto& l : Logged())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  bool Ready() {
    return Wait([] {
      return Slot(kDECODER)->boardReported && Slot(kENCODER)->boardReported && !Slot(kDECODER)->base->loadRunning &&
             !Slot(kDECODER)->base->rebuildPending;
    });
  }
};

TEST_F(VsrPlayerTest, TheBoardReportDescribesEachSlot) {
  Start();
  // Checked before any pass has run, so this is the label from before the board report.
  EXPECT_EQ(Label(Player(kDECODER)->desc), "VSR 2000 Board");
  ASSERT_TRUE(Ready());
  const DEVDESC& e = Player(kENCODER)->desc;
  EXPECT_EQ(e.caps1, 0x47u);
  EXPECT_EQ(e.caps2, 0u);
  EXPECT_EQ(e.caps3, 5u);
  EXPECT_EQ(e.maxPlayClips, 0);
  EXPECT_EQ(e.maxRecordClips, 1);
  EXPECT_EQ(Label(e), "SDI Encoder");
  const DEVDESC& d = Player(kDECODER)->desc;
  EXPECT_EQ(d.caps2, 0x39E7u);
  EXPECT_EQ(d.maxPlayClips, 20);
  EXPECT_EQ(Label(d), "SDI Decoder");
  bool logged = false;
  // Latches the result, since Wait asks again after success.
  EXPECT_TRUE(Wait([&] { return logged = logged || Logs("[VSR] Time"); })) << "the unit's clock, once it is ready";
}

TEST_F(VsrPlayerTest, PropertiesOfADecoderAndOneWithoutACode) {
  Start();
  ASSERT_TRUE(Ready());
  PROP props[2]{};
  ASSERT_TRUE(Send(kDECODER, kMPR_GET_PROPS, props));
  const long at = Done(kMPR_GET_PROPS);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  ASSERT_EQ(done[std::size_t(at)].data.size(), 2 * sizeof(PROP));
  PROP got[2];
  std::memcpy(got, done[std::size_t(at)].data.data(), sizeof got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[0].name + 1), got[0].name[0]), "Audio Output Channels");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[1].name + 1), got[1].name[0]), "Closed Caption");
  EXPECT_EQ(got[1].code, FOURCC("CCAP"));
  auto* unknown = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
  unknown->code = FOURCC("XXXX");
  unknown->value = 1;
  ASSERT_TRUE(Send(kDECODER, kMPR_SET_PROPS, unknown));
  // Disposed before the completion is awaited, so the command must not need the caller's block
  // once Send has returned.
  MEM_DISPOSE_PTR(&unknown);
  const long s = Done(kMPR_SET_PROPS);
  ASSERT_GE(s, 0);
  EXPECT_EQ(done[std::size_t(s)].error, -1);
}

TEST_F(VsrPlayerTest, TheClipListHoldsTheUnitsClips) {
  Start();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(Send(kDECODER, kMPR_CLIPLIST));
  const long at = Done(kMPR_CLIPLIST);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  ASSERT_EQ(done[std::size_t(at)].data.size(), 2 * sizeof(CLIPSPEC));
  CLIPSPEC first;
  std::memcpy(&first, done[std::size_t(at)].data.data(), sizeof first);
  EXPECT_EQ(first.clipId, 0x101u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.name + 1), first.name[0]), "First");
  EXPECT_EQ(SMPTE_WORD(first.sel.end), SMPTE_MAKE(0, 0, 10, 0));
}

TEST_F(VsrPlayerTest, AUnitThatKeepsAskingForARetryFailsTheClipListOnce) {
  // With no clip loaded the unit's clip information answers "again" every time.
  Start();
  // Start runs no passes, so the unit has no clips from its first exchange on.
  unit->clips.clear();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(Send(kDECODER, kMPR_CLIPLIST));
  const long at = Done(kMPR_CLIPLIST);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, kMPR_ERR_VTR);
  // Further passes give a late retry the chance to complete a second time, which would raise the
  // count to 2.
  for (int i = 0; i < 50; ++i) Pump();
  EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const auto& d) { return d.cmd == kMPR_CLIPLIST; }), 1);
}

TEST_F(VsrPlayerTest, AnOpenedClipIdPlaysOnTheDecoder) {
  Start();
  ASSERT_TRUE(Ready());
  CLIPSPEC c{};
  c.flags = kCLIPSPEC_CLIPID;
  c.clipId = 0x102;
  ASSERT_TRUE(Send(kDECODER, kMPR_OPEN_PLAY, &c));
  const long at = Done(kMPR_OPEN_PLAY);
  ASSERT_GE(at, 0);
  ASSERT_EQ(done[std::size_t(at)].error, 0);
  const f32 speed = 1.0f;
  ASSERT_TRUE(MPR_CONTROL(kDECODER, kMPR_PLAY, done[std::size_t(at)].clipRef, &speed, nullptr, Record, 0));
  const long p = Done(kMPR_PLAY, std::size_t(at) + 1);
  ASSERT_GE(p, 0);
  EXPECT_EQ(done[std::size_t(p)].error, 0);
  ASSERT_NE(unit->Last(0x23), nullptr);
  // Clip ID 0x102 travels as four bytes, high byte first: 00 00 01 02.
  EXPECT_EQ(unit->Last(0x23)->data, (Bytes{0x00, 0x00, 0x01, 0x02, 0x01}));
  EXPECT_TRUE(Wait([] { return (Status(kDECODER).state & kMPR_STATE_PLAY) != 0; }));
  CLIPSPEC missing{};
  missing.flags = kCLIPSPEC_CLIPID;
  missing.clipId = 0x999;
  ASSERT_TRUE(Send(kDECODER, kMPR_OPEN_PLAY, &missing));
  // Starts after the play's completion; from 0 it would find the first, successful open.
  const long m = Done(kMPR_OPEN_PLAY, std::size_t(p) + 1);
  ASSERT_GE(m, 0);
  EXPECT_EQ(done[std::size_t(m)].error, kMPR_ERR_NOT_OPEN);
}

}  // namespace
