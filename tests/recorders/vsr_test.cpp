// The VideoStore driver against our own VSR-2000 over a socket pair (and once over a raw
// pseudo-terminal through the serial path): slots sharing one base, the disk figure, the clip-ID
// pages, the slot's time, the macro frames byte for byte, the macro table's rules (one of a kind per
// slot, 48 at most, retries, failures with the unit's error text), and the mended acknowledge and
// running-list handling. One thread on the test clock: idle the slots, let the unit answer, and move
// the clock on a tick when no byte is on its way.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "fd_pipe.h"
#include "net/cls_pipe_cmtb.h"
#include "net/serial_fixture.h"
#include "recorders/vsr/vsr.h"
#include "stdp_fixture.h"
#include "vsr_emulator.h"

namespace {

// Runs the driver and the emulated unit in turn on one thread and checks what reaches the callers.
// The fixture's Add creates slots on one end of the socket pair, and Pass idles them, lets the
// unit answer and moves the clock. Slot reports come through SlotHook into the slot's SlotOwner,
// while results of requests come through Done into the fixture's Ended, keyed by the reference
// given with the request. Tests usually wait with Until or Ready, change the unit's fields to set
// up a situation, and then compare callbacks, recorded frames and the driver's own tables.
struct SlotOwner {
  std::vector<std::tuple<u32, u32, u32>> reports;  // (what, which, value as u32)
  VsrBoard board{};
  bool Saw(u32 what, u32 which, u32 value) const {
    for (const auto& [w, k, v] : reports)
      if (w == what && k == which && v == value) return true;
    return false;
  }
};

// Report 4 arrives as a float and is cut to a whole number; the other reports are read as u32. A
// board report is copied into the owner and recorded with the value 0.
u32 SlotHook(void*, u32 what, u32 which, u32, void* data, void* refcon) {
  auto* o = static_cast<SlotOwner*>(refcon);
  u32 v = 0;
  if (what == kVSR_REPORT && which == 4)
    v = u32(*static_cast<f32*>(data));
  else if (what == kVSR_REPORT)
    v = *static_cast<u32*>(data);
  else
    o->board = *static_cast<VsrBoard*>(data);
  o->reports.emplace_back(what, which, v);
  return 0;
}

struct Ended {
  std::vector<std::pair<DECK_REF, i32>> got;
  int Times(DECK_REF r) const {
    int n = 0;
    for (const auto& g : got) n += g.first == r;
    return n;
  }
  // Gives the first result for the reference, so repeated callbacks have to be caught with Times.
  // The value for no result differs from the codes the tests expect.
  i32 Of(DECK_REF r) const {
    for (const auto& g : got)
      if (g.first == r) return g.second;
    return -99999;
  }
};
// Done gets no pointer to the fixture, so it finds the running test's results through this global.
// It must stay set for as long as a slot can still call back.
Ended* gEnded = nullptr;
u32 Done(i32 result, void*, DECK_REF ref) {
  gEnded->got.emplace_back(ref, result);
  return 0;
}

class VsrTest : public SerialTest {
 protected:
  std::vector<VsrSlot*> slots;
  std::vector<SlotOwner*> owners;
  VsrEmu* unit = nullptr;
  Ended ended;
  int sv[2] = {-1, -1};
  int driverFd = -1;
  std::vector<Bytes> written;
  LineLedger line;

  // Sees traffic from the driver's side: both directions feed the ledger, but only what the driver
  // writes is kept for WroteFrame.
  static void Tap(CLS_PIPE*, u32, u8 isWrite, const u8* bytes, u16 length, void* refcon) {
    auto* t = static_cast<VsrTest*>(refcon);
    t->line.Tapped(isWrite, length);
    if (isWrite) t->written.emplace_back(bytes, bytes + length);
  }
  void SetUp() override {
    SerialTest::SetUp();
    gEnded = &ended;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    unit = new VsrEmu(sv[1]);
    unit->line = &line;
  }
  // The order matters. Killing a slot can end a pending request through Done, so gEnded is cleared
  // only afterwards, and the owners are deleted after the slots that hold them as callback data.
  // With every slot gone, no shared base may be left.
  void TearDown() override {
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    for (VsrSlot*& s : slots) VSR_KILL(&s);
    for (SlotOwner* o : owners) delete o;
    EXPECT_EQ(gVSR_BASE_DRIVERS, nullptr);
    delete unit;
    gFdOf.clear();
    for (int fd : sv)
      if (fd >= 0) close(fd);
    gEnded = nullptr;
    SerialTest::TearDown();
  }
  VsrSlot* Add(u16 slot, bool pty = false) {
    VsrPrefs p;
    VSR_INIT_PREFS(&p);
    p.slot = slot;
    p.trace = 1;
    if (pty) {
      p.address.kind = kCLS_ADR_SERIAL;
      SetP(p.address.serialName, "ttyT0");
    }
    auto* o = new SlotOwner;
    owners.push_back(o);
    VsrSlot* s = VSR_NEW(&p, SlotHook, o);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    slots.push_back(s);
    // Only the first slot sets up the line, since later slots of the same address share its base
    // and pipe. Over the pseudo-terminal the driver keeps the port it opened and the unit moves to
    // the far end; otherwise the pipe is given one socket of the pair.
    if (driverFd < 0) {
      if (pty) {
        driverFd = static_cast<CLS_PIPE_CMTB*>(s->base->pipe->xport)->con->fd;
        unit->fd = far[0];
      } else {
        FD_PIPE_ATTACH(s->base->pipe, sv[0]);
        driverFd = sv[0];
      }
      CLS_PIPE_SET_TAP(Tap, this);
    }
    return s;
  }
  // The slots go first, so that a request written in this pass can be answered in it. Time stands
  // still while bytes are on their way, so a driver deadline cannot run out merely because a
  // transfer took several passes.
  void Pass() {
    for (VsrSlot* s : slots)
      if (s) VSR_IDLE(s);
    unit->Poll();
    if (line.Idle({driverFd, unit->fd})) AdvanceTicks(1);
  }
  template <typename F>
  bool Until(F cond, int passes = 20000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  // The unit is ready, its boards reported and the first clip list read.
  bool Ready(VsrSlot* s) {
    return Until([&] { return s->base->ready && s->boardReported && !s->base->loadRunning && !s->base->rebuildPending &&
                              _VSR_BASE_MACRO_COUNT(s->base) == 0 && !s->base->macros[0].inUse; });
  }
  bool WroteFrame(const Bytes& f) const {
    for (const auto& w : written)
      if (w == f) return true;
    return false;
  }
};

TEST_F(VsrTest, SlotsOfOneAddressShareOneBaseAndItOutlivesTheFirst) {
  VsrSlot* two = Add(2);
  VsrSlot* three = Add(3);
  ASSERT_EQ(two->base, three->base);
  EXPECT_EQ(gVSR_BASE_DRIVERS, two->base);
  EXPECT_EQ(gVSR_BASE_DRIVERS->next, nullptr);
  ASSERT_TRUE(Ready(two));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(owners[0]->board.name + 1), owners[0]->board.name[0]), "Analog Decoder");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(owners[1]->board.name + 1), owners[1]->board.name[0]), "SDI Encoder");
  EXPECT_EQ(owners[1]->board.encoder, 1);
  VSR_KILL(&slots[0]);
  EXPECT_EQ(slots[0], nullptr);
  ASSERT_NE(gVSR_BASE_DRIVERS, nullptr) << "the base stays for the second slot";
  // The killed slot's entry is null and Pass skips it, so further status requests can only come
  // from idling the second slot.
  const int polls = unit->Count(0x61);
  EXPECT_TRUE(Until([&] { return unit->Count(0x61) > polls + 2; })) << "and keeps polling";
}

TEST_F(VsrTest, TheDiskFigureIsReportedAsAPercentageUsed) {
  VsrSlot* s = Add(1);
  // The unit reports 25 used of 100, and SlotHook turns the float percentage into the whole number
  // 25.
  ASSERT_TRUE(Until([&] { return owners[0]->Saw(kVSR_REPORT, 4, 25); }));
  EXPECT_EQ(s->base->totalMb, 100u);
  EXPECT_EQ(s->base->usedMb, 25u);
  EXPECT_EQ(s->base->clipCount, 2u);
}

TEST_F(VsrTest, TheClipIdListIsReadPageByPage) {
  // Adds IDs 0x103 to 0x114 to the two already there, 20 in all. The short second page does not
  // end the walk; the empty third one does.
  for (u32 i = 3; i <= 20; ++i) unit->clips.push_back({0x100 + i, "C", SMPTE_MAKE(0, 0, 5, 0), 8});
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  ASSERT_EQ(s->base->loadedCount, 20);
  EXPECT_EQ(s->base->loaded[0], 0x101u);
  EXPECT_EQ(s->base->loaded[19], 0x114u);
  EXPECT_EQ(unit->Count(0x64), 3) << "16, then 4, then none";
  EXPECT_TRUE(WasLogged("[VSR] Get Clip ID's is Done"));
}

TEST_F(VsrTest, AFirstPageWithoutIdsLeavesAnEmptyList) {
  // The disk reply still claims two clips, so the empty list comes from the empty page and not
  // from that count.
  unit->clips.clear();
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  EXPECT_EQ(s->base->loadedCount, 0);
  EXPECT_EQ(s->base->loaded, nullptr);
  EXPECT_EQ(unit->Count(0x64), 1);
  EXPECT_EQ(VSR_SLOT_CONTROL(s, kVSR_CLIP_EXISTS, 0, 0x101, nullptr, Done, 1), 0) << "nothing to look in";
}

TEST_F(VsrTest, TheSlotTimeFollowsTheUnitAndItsNoTimeBytesAreNoTime) {
  unit->clipOf[0] = 0x123;
  unit->timeOf[0] = SMPTE_MAKE(10, 0, 0, 0);
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Until([&] { return owners[0]->Saw(kVSR_REPORT, 1, SMPTE_MAKE(10, 0, 0, 0)); }));
  unit->noTime = true;
  ASSERT_TRUE(Until([&] { return owners[0]->Saw(kVSR_REPORT, 1, 0xFFFFFFFF); }));
  // Losing the time must not lose the clip: the slot still holds the ID it was given at the start.
  EXPECT_EQ(s->state->clipId, 0x123u);
}

TEST_F(VsrTest, PlayOnADecoderWritesItsMacroFrame) {
  unit->states[0] = 0x00;
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  ASSERT_EQ(VSR_SLOT_CONTROL(s, kVSR_CHOOSE_CLIP, 0, 0x00000123, nullptr, Done, 1), 1);
  // The result is there without a single Pass, so choosing a clip ends inside the call and needs
  // no answer from the unit.
  EXPECT_EQ(ended.Of(1), 0);
  written.clear();
  ASSERT_EQ(VSR_SLOT_CONTROL(s, kDECK_PLAY, 0, 0, nullptr, Done, 2), 1);
  ASSERT_TRUE(Until([&] { return ended.Times(2) == 1; }));
  EXPECT_EQ(ended.Of(2), 0) << "play completes on the unit's acknowledge";
  // Length 08 covers 60 up to the slot. Then come play (23), macro number 01, the chosen clip 00
  // 00 01 23 and slot 01. The bytes from the length on add up to 0xB1, whose negation is the
  // checksum 4F.
  EXPECT_TRUE(WroteFrame({0x02, 0x08, 0x60, 0x23, 0x01, 0x00, 0x00, 0x01, 0x23, 0x01, 0x4F}));
  EXPECT_TRUE(Until([&] { return owners[0]->Saw(kVSR_REPORT, 2, 0x04); })) << "the slot runs";
}

TEST_F(VsrTest, ShuttleOnAPausedSlotSendsItsSpeedBand) {
  unit->states[0] = 0x08;
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  // Ready does not look at the slot's state, so the paused state has to be awaited separately
  // before the first shuttle.
  ASSERT_TRUE(Until([&] { return s->state->state == 0x08; }));
  // The data holds the slot, the direction (1 for backwards) and the speed band: 35 forwards gives
  // 00 08 and 5 backwards gives 01 01.
  struct Case {
    f32 value;
    Bytes data;
  } cases[] = {{35.0f, {0x01, 0x00, 0x08}}, {-5.0f, {0x01, 0x01, 0x01}}, {95.0f, {0x01, 0x00, 0x80}}};
  DECK_REF ref = 10;
  for (const auto& c : cases) {
    ASSERT_EQ(VSR_SLOT_CONTROL(s, kDECK_SHUTTLE, c.value, 0, nullptr, Done, ++ref), 1);
    // The callback alone is not enough: while the entry is in use, the next shuttle on this slot
    // could be refused as a macro of the same kind.
    ASSERT_TRUE(Until([&] { return ended.Times(ref) == 1 && !s->base->macros[0].inUse; }));
    ASSERT_NE(unit->Last(0x30), nullptr);
    EXPECT_EQ(unit->Last(0x30)->data, c.data) << c.value;
  }
  // A speed of 120 is out of range and refused by the call itself.
  EXPECT_EQ(VSR_SLOT_CONTROL(s, kDECK_SHUTTLE, 120.0f, 0, nullptr, Done, 99), 0);
}

TEST_F(VsrTest, OneStopPerSlotAtATimeButDeletesMayRunTogether) {
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  // Without this the unit would finish the first stop at once, and the second might find the table
  // free again.
  unit->holdFinish = true;
  ASSERT_EQ(VSR_SLOT_CONTROL(s, kDECK_STOP, 0, 0, nullptr, Done, 1), 1);
  EXPECT_EQ(VSR_SLOT_CONTROL(s, kDECK_STOP, 0, 0, nullptr, Done, 2), 0);
  EXPECT_TRUE(WasLogged("[VSR] Same Macro Already Started"));
  u32 a = 0x101, b = 0x102;
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &a, Done, 3), 1);
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &b, Done, 4), 1);
  ASSERT_TRUE(Until([&] { return unit->Count(0x06) == 2 && _VSR_BASE_MACRO_COUNT(s->base) == 3; }));
  unit->Release();
  // Four requests give three results: the refused stop was answered by its return value and never
  // reaches Done.
  ASSERT_TRUE(Until([&] { return ended.got.size() == 3; }));
  EXPECT_EQ(ended.Of(1), 0);
  EXPECT_EQ(ended.Of(3), 0);
  EXPECT_EQ(ended.Of(4), 0);
  EXPECT_TRUE(unit->clips.empty());
}

TEST_F(VsrTest, FinishStatusesReachTheCallerWithTheUnitsErrorText) {
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  unit->holdFinish = true;
  // Five deletes in a row take macros 01 to 05.
  u32 ids[5] = {1, 2, 3, 4, 5};
  for (DECK_REF r = 1; r <= 5; ++r) ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &ids[r - 1], Done, r), 1);
  ASSERT_TRUE(Until([&] { return _VSR_BASE_MACRO_COUNT(s->base) == 5; }));
  EXPECT_EQ(unit->running.back().number, 0x05);
  // Set while the five macros are still held, which works because the unit picks the status when
  // it releases them.
  unit->finishWith[0x06] = 0xA4;
  unit->Release();
  ASSERT_TRUE(Until([&] { return ended.got.size() == 5; }));
  EXPECT_EQ(ended.Of(5), 0) << "0xA4 counts as done";
  unit->finishWith[0x06] = 0x92;
  u32 id = 7;
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &id, Done, 6), 1);
  ASSERT_TRUE(Until([&] { return unit->running.size() == 1; }));
  unit->Release();
  ASSERT_TRUE(Until([&] { return ended.Times(6) == 1; }));
  // A failing status reaches the caller negated: 0x92 is 146, hence -146. The log shows the same
  // code in hexadecimal.
  EXPECT_EQ(ended.Of(6), -146);
  EXPECT_TRUE(WasLogged("[VSR] Error: \"VTR is in LOCAL MODE. Please check VTR setting: Set VTR in remote mode.\" [92]"));
  char text[200];
  _VSR_MACROCODE_TO_TEXT(0x07, text, sizeof text);
  EXPECT_STREQ(text, "[VSR] Error: \"Unlisted error.\" [07]");
}

TEST_F(VsrTest, ABusyMacroNumberIsRetried) {
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  unit->finishWith[0x06] = 0xA1;
  u32 id = 0x101;
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &id, Done, 1), 1);
  ASSERT_TRUE(Until([&] { return unit->Count(0x06) == 2; }));
  // The second delete was already finished with 0xA1 in the Poll that counted it, so the success
  // has to come from a later attempt.
  unit->finishWith[0x06] = 0;
  ASSERT_TRUE(Until([&] { return ended.Times(1) == 1; }));
  EXPECT_EQ(ended.Of(1), 0);
  EXPECT_TRUE(WasLogged("[VSR] Macro Retry"));
}

TEST_F(VsrTest, TheFortyNinthMacroIsRefused) {
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  unit->holdFinish = true;
  u32 id = 0x999;
  // No Pass runs between the requests, so the unit sees none of them and no entry can be freed.
  // All 48 may name the same clip, since deletes are not limited to one at a time.
  for (DECK_REF r = 1; r <= 48; ++r) ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &id, Done, r), 1) << r;
  EXPECT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &id, Done, 49), 0);
  EXPECT_TRUE(WasLogged("[VSR] All Macro's running"));
  EXPECT_EQ(ended.Times(49), 0);
}

TEST_F(VsrTest, AResendableNakChangesNothingAndAFinalOneAbortsOnce) {
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  unit->holdFinish = true;
  // The first write is refused with a checksum error (resent), the resend is taken.
  bool first = true;
  // Silence lets the test write the refusal itself, with a code other than the one kNAK sends.
  unit->behaviour[0x06] = VsrEmu::kSILENT;
  u32 id = 0x101;
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &id, Done, 1), 1);
  ASSERT_TRUE(Until([&] { return unit->Count(0x06) == 1; }));
  if (first) unit->Raw({0x05, 0x04});
  // Lifted before the next Pass, so the resent frame is the first that the unit takes as a macro.
  unit->behaviour.erase(0x06);
  ASSERT_TRUE(Until([&] { return unit->Count(0x06) >= 2 && s->base->macros[0].started; }));
  EXPECT_EQ(ended.Times(1), 0) << "still running";
  unit->Release();
  ASSERT_TRUE(Until([&] { return ended.Times(1) == 1; }));
  EXPECT_EQ(ended.Of(1), 0);
  // A final refusal ends the macro once, with -1.
  unit->behaviour[0x06] = VsrEmu::kNAK;
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &id, Done, 2), 1);
  ASSERT_TRUE(Until([&] { return ended.Times(2) == 1; }));
  EXPECT_EQ(ended.Of(2), -1);
  // Gives the driver time to report the same macro a second time, which the next check would
  // catch.
  for (int i = 0; i < 200; ++i) Pass();
  EXPECT_EQ(ended.Times(2), 1);
  EXPECT_FALSE(s->base->macros[1].inUse);
}

TEST_F(VsrTest, ARunningListTooShortEndsTheStartedMacrosFailed) {
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  unit->holdFinish = true;
  u32 id = 0x101;
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_DELETE, &id, Done, 1), 1);
  // The macro has to be counted as running before the unit forgets it, because the started ones
  // are what the short list ends.
  ASSERT_TRUE(Until([&] { return _VSR_BASE_MACRO_COUNT(s->base) == 1; }));
  unit->forgetRunning = true;
  ASSERT_TRUE(Until([&] { return ended.Times(1) == 1; }));
  EXPECT_EQ(ended.Of(1), -1);
  EXPECT_EQ(_VSR_BASE_MACRO_COUNT(s->base), 0);
}

TEST_F(VsrTest, TheClockAndClipInformationComeFromTheUnit) {
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  QVT got{};
  // A lambda that captures nothing converts to the plain callback type, so the result has to leave
  // it through a static pointer.
  static QVT* gGot = nullptr;
  gGot = &got;
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_CLOCK, nullptr,
                             [](i32 result, void* data, DECK_REF) -> u32 {
                               if (result == 0 && data) *gGot = *static_cast<QVT*>(data);
                               return 0;
                             },
                             0),
            1);
  // The clock callback records no reference, so a day other than 0 is the sign that the structure
  // was filled.
  ASSERT_TRUE(Until([&] { return got.day != 0; }));
  EXPECT_EQ(got.hour, 12);
  EXPECT_EQ(got.minute, 30);
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_CLIP_INFO, nullptr, Done, 5), 1);
  ASSERT_TRUE(Until([&] { return ended.Times(5) == 1; }));
  EXPECT_EQ(ended.Of(5), 0);
  ASSERT_EQ(s->base->infoCount, 2);
  EXPECT_EQ(std::string(s->base->info[1].name, s->base->info[1].nameLength), "Second");
  EXPECT_EQ(SMPTE_WORD(s->base->info[1].duration), SMPTE_MAKE(0, 1, 0, 0));
}

// Each way the unit can end a clip-information load or a clip-ID page (a final refusal, silence
// until the deadline) ends the load with -300 for its caller or the walk with a rebuild, and both
// work again once the unit answers.
TEST_F(VsrTest, EveryFaultOfAnInformationLoadOrAListPageEndsItAndBothWorkAgainAfter) {
  VsrSlot* s = Add(1);
  ASSERT_TRUE(Ready(s));
  struct Case {
    const char* what;
    u8 command;
    VsrEmu::Behaviour fault;
  };
  const Case cases[] = {{"information, final NAK", 0x65, VsrEmu::kNAK},
                        {"information, no reply", 0x65, VsrEmu::kSILENT},
                        {"list page, final NAK", 0x64, VsrEmu::kNAK},
                        {"list page, no reply", 0x64, VsrEmu::kSILENT}};
  DECK_REF ref = 10;
  u32 nextId = 0x200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unit->behaviour[c.command] = c.fault;
    if (c.command == 0x65) {
      ++ref;
      ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_CLIP_INFO, nullptr, Done, ref), 1);
      ASSERT_TRUE(Until([&] { return ended.Times(ref) == 1; }));
      EXPECT_EQ(ended.Of(ref), -300);
      EXPECT_FALSE(s->base->loadRunning);
    } else {
      // A clip more on the unit, then a walk that meets the fault.
      unit->clips.push_back({nextId++, "More", SMPTE_MAKE(0, 0, 5, 0), 8});
      // Frames with 0x44 mark the walks. One more than this count is the walk that meets the
      // fault, and two more show that the driver started over by itself.
      const int walks = unit->Count(0x44);
      s->base->rebuildPending = 1;
      ASSERT_TRUE(Until([&] { return unit->Count(0x64) > 0 && unit->Count(0x44) > walks && s->base->loadRunning; }));
      ASSERT_TRUE(Until([&] { return unit->Count(0x44) > walks + 1; })) << "the failed walk is tried again";
    }
    // With the fault lifted, the next attempt succeeds. The information load that follows must
    // then cover the whole rebuilt list.
    unit->behaviour.erase(c.command);
    ASSERT_TRUE(Ready(s));
    EXPECT_EQ(s->base->loadedCount, unit->clips.size()) << "the list is rebuilt";
    ++ref;
    ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_CLIP_INFO, nullptr, Done, ref), 1);
    ASSERT_TRUE(Until([&] { return ended.Times(ref) == 1; }));
    EXPECT_EQ(ended.Of(ref), 0);
    EXPECT_EQ(s->base->infoCount, s->base->loadedCount);
  }
  // A load that its slot's end cuts short is failed once.
  unit->behaviour[0x65] = VsrEmu::kSILENT;
  ++ref;
  ASSERT_EQ(VSR_BASE_CONTROL(s, kVSR_BASE_CLIP_INFO, nullptr, Done, ref), 1);
  // The earlier cases already left 0x65 frames in the record, so loadRunning is what shows that
  // this load is under way.
  ASSERT_TRUE(Until([&] { return unit->Count(0x65) > 0 && s->base->loadRunning; }));
  VSR_KILL(&slots[0]);
  // Checked without another Pass, so the failure was delivered from within VSR_KILL.
  EXPECT_EQ(ended.Times(ref), 1);
  EXPECT_EQ(ended.Of(ref), -300);
}

TEST_F(VsrTest, ItWorksOverARawSerialLineToo) {
  VsrSlot* s = Add(1, true);
  ASSERT_TRUE(CLS_PIPE_IS_OPEN(s->base->pipe));
  ASSERT_TRUE(Ready(s));
  // SlotHook records a board with the value 0, so this asks only whether a board was reported at
  // all.
  EXPECT_TRUE(owners[0]->Saw(kVSR_BOARD, 0, 0));
  EXPECT_EQ(s->base->loadedCount, 2);
}

}  // namespace
