// The player control and audio panes on the window layer with the box font, over simulation
// players and the stopped clock: the status window's "MPR Controller" attached by selecting a
// player in the tree, played with presses, drags and keys through the event loop; the commands
// are recorded where they reach the player's driver. Alerts run as the modal dialogs they are.
#include "players/pane_fixture.h"

namespace {

using namespace pane_test;

// Adds nothing to the fixture. It gives these tests their suite name and is the base AudioPaneTest
// extends, so both work with the same Start, Click, Pass and recorded commands.
class PaneTest : public PaneFixture {};

TEST_F(PaneTest, SelectingAPlayerAttachesTheControllerWithItsName) {
  Start();
  EXPECT_EQ(S(El(kMPR_PANE_TITLE)->title), "Deck");
  Pass();
  EXPECT_EQ(Shown(), "00000000") << "the simulation stands at 00:00:00:00";
  Screenshot(status, "status_with_pane");
  // its hardware actions are registered under its title
  bool play = false;
  // The whole registry is scanned and the matches are or-ed together, so neither the action's
  // position nor other registered actions affect the result.
  for (u16 i = 0; i < HIFD_ACTION_COUNT(0); ++i) play = play || S(HIFD_ACTION_AT(i, 0)->name) == "MPR Controller - Play";
  EXPECT_TRUE(play);
}

TEST_F(PaneTest, WithoutMediaTheTransportIsDisabledButStopLoadAndTheTimeAreNot) {
  Start(0x20 | 0x2);
  struct Case {
    u16 element;
    bool withMedia, withoutMedia;
  };
  // The table is walked three times: before, during and after the loss of media. The last walk
  // proves that the disabled elements come back, and the rows with true twice prove that the
  // others never change.
  const Case cases[] = {
      {kMPR_PANE_PLAY, true, false},      {kMPR_PANE_STILL, true, false},     {kMPR_PANE_SLIDER, true, false},
      {kMPR_PANE_REWIND, true, false},    {kMPR_PANE_FFD, true, false},       {kMPR_PANE_STEP_BACK, true, false},
      {kMPR_PANE_STEP_FWD, true, false},  {kMPR_PANE_EJECT, true, false},     {kMPR_PANE_STOP, true, true},
      {kMPR_PANE_LOAD, true, true},       {kMPR_PANE_TIME, true, true},       {kMPR_PANE_MARK_IN_EL, true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Enabled(c.element), c.withMedia) << "element " << c.element;
  SetDevStatus(kMPR_DEVST_NO_MEDIA, true);
  Pass();
  for (const Case& c : cases) EXPECT_EQ(Enabled(c.element), c.withoutMedia) << "no media, element " << c.element;
  SetDevStatus(kMPR_DEVST_NO_MEDIA, false);
  Pass();
  for (const Case& c : cases) EXPECT_EQ(Enabled(c.element), c.withMedia) << "media back, element " << c.element;
}

TEST_F(PaneTest, AnOfflineOrLocalDeviceAlertsForTenSecondsAndNothingIsSent) {
  struct Case {
    u32 bit;
    const char* text;
  };
  // Each round starts the players and ends with MPR_KILL, so the second status bit is tested
  // without the first still being set.
  for (const Case& c : {Case{kMPR_DEVST_OFFLINE, "Device is offline"}, Case{kMPR_DEVST_LOCAL, "Device is in Local Mode"}}) {
    SCOPED_TRACE(c.text);
    Start();
    SetDevStatus(c.bit, true);
    Pass();
    gSent.clear();
    gAlertsShown.clear();
    Click(kMPR_PANE_PLAY);
    ASSERT_EQ(gAlertsShown.size(), 1u);
    EXPECT_EQ(gAlertsShown[0].text, c.text);
    EXPECT_GE(gAlertsShown[0].ms, 10000u) << "it closes itself after 10 s";
    EXPECT_LE(gAlertsShown[0].ms, 11000u);
    // The queue is given another pass after the alert, so a command that was merely waiting to be
    // sent would show up in gSent too.
    Pass();
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(El(kMPR_PANE_BUSY)->value, 0u);
    MPR_KILL();
  }
}

TEST_F(PaneTest, WithControlDisabledTheButtonsWorkButNothingIsSentAndTheLampStaysDark) {
  Start(0, kMPR_SETUP_CONTROL_DISABLED);
  listener = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, EventHook, nullptr, 0, nullptr, 0);
  for (u16 e : {kMPR_PANE_PLAY, kMPR_PANE_STOP, kMPR_PANE_STILL, kMPR_PANE_FFD, kMPR_PANE_STEP_FWD}) {
    EXPECT_TRUE(Enabled(e)) << e;
    // Cleared for each button so that an event left by the previous one cannot satisfy the check.
    // The event is what tells a press that was handled but sent nothing from a click that missed
    // its element.
    gEvents.clear();
    Click(e);
    EXPECT_FALSE(gEvents.empty()) << "the press reached the pane, element " << e;
    EXPECT_EQ(El(kMPR_PANE_BUSY)->value, 0u) << e;
  }
  Pass();
  EXPECT_TRUE(gSent.empty());
  EXPECT_EQ(Deck()->status.state, u32(kMPR_STATE_IDLE));
}

TEST_F(PaneTest, PlayStillAndStopAreSentAndLightTheirButtons) {
  Start();
  // Sampled before the first click, as the baseline for both later comparisons: the lit colour
  // must differ from it and the colour after Stop must equal it.
  const OS_RGB dark = Probe(kMPR_PANE_PLAY);
  Click(kMPR_PANE_PLAY);
  Pass();
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_PLAY}));
  EXPECT_EQ(gSent[0].speed, 100.f);
  const OS_RGB lit = Probe(kMPR_PANE_PLAY);
  // The wide margin over red means that a button turning grey or white, where green and red are
  // equal, does not count as lit green.
  EXPECT_GT(lit.green, lit.red + 20000) << "Play is lit green while playing";
  EXPECT_NE(lit.green, dark.green);
  Screenshot(status, "playing");
  Click(kMPR_PANE_STILL);
  // Still and Stop are both clicked before the next pass, so the list below also checks that
  // neither replaces the other. Play still leads that list because gSent is not cleared in
  // between.
  Click(kMPR_PANE_STOP);
  Pass();
  EXPECT_EQ(Cmds(), (std::vector<u16>{kMPR_PLAY, kMPR_STILL_CMD, kMPR_STOP}));
  const OS_RGB after = Probe(kMPR_PANE_PLAY);
  EXPECT_EQ(after.green, dark.green) << "Play is dark again once stopped";
}

TEST_F(PaneTest, EightDigitsAndReturnSendGotoAndTheEntryEndsByItself) {
  Start(0x2);
  const auto type = [](const char* keys) {
    for (const char* k = keys; *k; ++k) OS_INPUT_KEY(u8(*k), 0, 0);
  };
  struct Case {
    const char* keys;   // typed after a click on the display
    u64 waitMs;         // before Return
    bool sent;
    u32 tc;
  };
  const Case cases[] = {
      {"10000000", 0, true, SMPTE_MAKE(10, 0, 0, 0)},
      {"100000009", 0, true, SMPTE_MAKE(10, 0, 0, 0)},  // a ninth digit is ignored
      {"01020304", 0, true, SMPTE_MAKE(1, 2, 3, 4)},
      {"10000000", 5100, false, 0},                     // dropped 5 s after the eighth digit
      {"1", 2100, false, 0},                            // 2 s after a digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    gSent.clear();
    Click(kMPR_PANE_TIME);
    type(c.keys);
    Drain();
    if (c.waitMs) {
      // The clock is stopped, so time passes only here. 5100 ms becomes 5,100,000 us, 100 ms past
      // the 5 s limit, and 2100 ms is likewise just past the 2 s one. The pass then lets the pane
      // drop the entry before Return arrives.
      OS_CLOCK_ADVANCE_US(c.waitMs * 1000);
      Pass();
    }
    OS_INPUT_KEY(13, 0, 0);
    Drain();
    Pass();
    if (!c.sent) {
      EXPECT_TRUE(gSent.empty());
      continue;
    }
    ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_GOTO}));
    EXPECT_EQ(gSent[0].tc, c.tc);
    EXPECT_EQ(gSent[0].selFlags, u32(kCLIPSEL_TC));
    // The player's own status is compared as well, which shows that the Goto was carried out and
    // not just recorded.
    EXPECT_EQ(Tc(Deck()->status.tc), Tc(SMPTE_REC(c.tc)));
  }
}

TEST_F(PaneTest, TheShuttleSliderSendsTwiceItsDistanceFromTheMiddleAndReturnsThereOnRelease) {
  Start();
  const QVRECT r = El(kMPR_PANE_SLIDER)->rect;
  const i16 v = i16((r.top + r.bottom) / 2);
  const i16 mid = i16((r.left + r.right) / 2);
  // from the middle, pixel by pixel to the right end and beyond, then to the left end
  std::vector<std::pair<QVPOINT, u32>> path;
  // Moving one pixel at a time makes it less likely that a value such as 75, whose speed is looked
  // for below, is skipped. The 10 pixels beyond the edge make sure the end value is reached.
  for (i16 h = mid; h <= r.right + 10; ++h) path.push_back({QVPOINT{v, h}, 1});
  for (i16 h = i16(r.right + 10); h >= r.left - 10; h = i16(h - 3)) path.push_back({QVPOINT{v, h}, 1});
  Press(Page(), QVPOINT{v, mid}, path);
  Drain();
  ASSERT_FALSE(gSent.empty());
  std::vector<f32> speeds;
  for (const Sent& s : gSent) {
    EXPECT_EQ(s.cmd, kMPR_SHUTTLE);
    speeds.push_back(s.speed);
  }
  const auto has = [&](f32 x) { return std::find(speeds.begin(), speeds.end(), x) != speeds.end(); };
  // The speed is twice the distance from 50: (75 - 50) * 2 = 50, (101 - 50) * 2 = 102 before the
  // cut, and (0 - 50) * 2 = -100. These whole numbers are exact in a float, so comparing with ==
  // is enough.
  EXPECT_TRUE(has(50.f)) << "75 sends 50";
  EXPECT_TRUE(has(100.f)) << "101 sends 102, cut to 100";
  EXPECT_TRUE(has(-100.f)) << "0 sends -100";
  // Finding 100 and -100 in the list does not rule out larger speeds; the extremes show that
  // nothing beyond the limits was sent.
  EXPECT_EQ(*std::max_element(speeds.begin(), speeds.end()), 100.f);
  EXPECT_EQ(*std::min_element(speeds.begin(), speeds.end()), -100.f);
  EXPECT_EQ(speeds.back(), 0.f) << "released: speed 0";
  EXPECT_EQ(El(kMPR_PANE_SLIDER)->value, 50u) << "and back in the middle";
}

TEST_F(PaneTest, WithReleaseShuttleTheSliderSendsOnlyWhenReleasedAndStays) {
  Start(0x2000);
  const QVRECT r = El(kMPR_PANE_SLIDER)->rect;
  const i16 v = i16((r.top + r.bottom) / 2);
  const i16 mid = i16((r.left + r.right) / 2);
  std::vector<std::pair<QVPOINT, u32>> path;
  // Steps of 4 may not land on the last pixel, but the path still ends at least 7 pixels past the
  // right edge, so the release happens at the slider's end value of 101.
  for (i16 h = mid; h <= r.right + 10; h = i16(h + 4)) path.push_back({QVPOINT{v, h}, 1});
  Press(Page(), QVPOINT{v, mid}, path);
  Drain();
  // Exactly one command after a whole drag shows that the moves themselves sent nothing.
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].cmd, kMPR_SHUTTLE);
  EXPECT_EQ(gSent[0].speed, 100.f);
  EXPECT_EQ(El(kMPR_PANE_SLIDER)->value, 101u) << "the slider stays where it was let go";
  // Still puts it back in the middle
  Click(kMPR_PANE_STILL);
  EXPECT_EQ(El(kMPR_PANE_SLIDER)->value, 50u);
}

TEST_F(PaneTest, JKAndLShuttleByTheSpeedIndexAndStepWhileKIsHeld) {
  Start();
  // The pane's window must be active before the hook is called, or the actions below would be
  // ignored.
  QV_WIND_SELECT(status);
  Drain();
  const u32 user = MPR_PANE_ID(Pane());
  // Calls the hook directly, as a control surface would: 1 is a press, 0 a release, and the pane's
  // id tells the hook which pane is meant.
  const auto hw = [&](u16 code, f32 value = 1.f) { _MPR_PANE_HIFD_HOOK(value, nullptr, code, user); };
  // Each 139 (J) lowers the speed index by one and each 141 (L) raises it, at 100 per step: from
  // rest -1, -2, -3, then back to -2, which gives -200.
  hw(139);
  hw(139);
  hw(139);
  hw(141);
  Pass();
  ASSERT_EQ(gSent.size(), 4u);
  const f32 expected[] = {-100.f, -200.f, -300.f, -200.f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gSent[i].cmd, kMPR_PLAY);
    EXPECT_EQ(gSent[i].speed, expected[i]) << i;
  }
  gSent.clear();
  hw(140);          // K down: the shuttle stops
  hw(141);          // L while K is held: one step forward
  hw(140, 0.f);     // K up
  hw(141);          // from rest, L plays at 100
  Pass();
  // Four calls give three commands because releasing K sends nothing. The final speed of 100
  // proves that K cleared the index: going on from -2, L would have played at -100.
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_STILL_CMD, kMPR_STEP, kMPR_PLAY}));
  EXPECT_EQ(gSent[1].count, 1);
  EXPECT_EQ(gSent[2].speed, 100.f);
  gSent.clear();
  // another of the pane's commands brings the index back to rest
  hw(141);
  hw(2);
  // The index stood at 1 from the previous part, so the first L took it to 2. Had Stop (2) not
  // reset it, this L would play at 300, not 100.
  hw(141);
  Pass();
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_PLAY, kMPR_STOP, kMPR_PLAY}));
  EXPECT_EQ(gSent[2].speed, 100.f);
}

TEST_F(PaneTest, HardwareActionsActOnlyWhileThePanesWindowIsActive) {
  Start();
  QVWIND* other = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, EventHook, nullptr, 0, nullptr, 0);
  QV_VIEW_SET_SIZE(other->view, 100, 100, 0);
  QV_WIND_SHOW(other);
  QV_WIND_SELECT(other);
  // The window change has to be processed before the hook is called, since the hook's answer
  // depends on which window is active.
  Drain();
  _MPR_PANE_HIFD_HOOK(1.f, nullptr, 3, MPR_PANE_ID(Pane()));
  Pass();
  EXPECT_TRUE(gSent.empty());
  QV_WIND_SELECT(status);
  Drain();
  _MPR_PANE_HIFD_HOOK(1.f, nullptr, 3, MPR_PANE_ID(Pane()));
  _MPR_PANE_HIFD_HOOK(0.f, nullptr, 2, MPR_PANE_ID(Pane()));  // a button's release does nothing
  _MPR_PANE_HIFD_HOOK(0.5f, nullptr, 11, MPR_PANE_ID(Pane()));
  _MPR_PANE_HIFD_HOOK(1.f, nullptr, 124, MPR_PANE_ID(Pane()));
  Pass();
  // Code 2 is Stop, so acting on its release would put a kMPR_STOP after the Play. Code 11 scales
  // its value, 0.5 giving 50, while 124 is a button with a fixed speed of -50.
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_PLAY, kMPR_SHUTTLE, kMPR_SHUTTLE}));
  EXPECT_EQ(gSent[1].speed, 50.f);
  EXPECT_EQ(gSent[2].speed, -50.f) << "Shuttle - 0.5";
  // a pane that is gone takes nothing, and its actions are unregistered
  const u32 user = MPR_PANE_ID(Pane());
  // The id was read beforehand because the pane cannot be asked for it after this call. The hook
  // is then called with that outdated id and must find no pane for it.
  MPR_KILL();
  _MPR_PANE_HIFD_HOOK(1.f, nullptr, 3, user);
  for (u16 i = 0; i < HIFD_ACTION_COUNT(0); ++i) EXPECT_NE(HIFD_ACTION_AT(i, 0)->user, user);
}

TEST_F(PaneTest, MarkInAndOutBroadcastTheShownTimeCode) {
  Start();
  listener = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, EventHook, nullptr, 0, nullptr, 0);
  Deck()->status.tc = SMPTE_REC(SMPTE_MAKE(1, 2, 3, 4));
  // The time code is written straight into the player's status, so this flag has to be set for the
  // next pass to bring it to the pane.
  Deck()->statusChanged = 1;
  Pass();
  struct Case {
    u16 element;
    u32 code;
  };
  for (const Case& c : {Case{kMPR_PANE_MARK_IN_EL, kMPR_PANE_MARK_IN}, Case{kMPR_PANE_MARK_OUT_EL, kMPR_PANE_MARK_OUT}}) {
    gEvents.clear();
    Click(c.element);
    // Stops the test if either event is absent, since both are indexed below. The order matters
    // too: the general notice comes first, then the mark with its time code and device.
    ASSERT_EQ(gEvents.size(), 2u) << "the control was used, then the mark";
    EXPECT_EQ(gEvents[0].code, u32(kMPR_PANE_USED));
    EXPECT_EQ(gEvents[1].code, c.code);
    EXPECT_EQ(gEvents[1].value, SMPTE_MAKE(1, 2, 3, 4));
    EXPECT_EQ(gEvents[1].deviceId, kDECK);
  }
  EXPECT_TRUE(gSent.empty()) << "marks send no command";
}

TEST_F(PaneTest, StepButtonsStepByTheStepSize) {
  Start();
  Click(kMPR_PANE_STEP_FWD);
  Click(kMPR_PANE_STEP_BACK);
  Pass();
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_STEP, kMPR_STEP}));
  EXPECT_EQ(gSent[0].count, 1);
  EXPECT_EQ(gSent[1].count, -1);
  // One step forward and one back cancel out, so the display ends where it began.
  EXPECT_EQ(Shown(), "00000000");
}

TEST_F(PaneTest, ARemovedPlayerLeavesThePaneDisabled) {
  Start();
  MPR_PANE_DEVICE_REMOVED(kDECK);
  EXPECT_EQ(S(El(kMPR_PANE_TITLE)->title), "Control Disabled");
  for (u16 e : {kMPR_PANE_PLAY, kMPR_PANE_STOP, kMPR_PANE_TIME}) EXPECT_FALSE(Enabled(e)) << e;
  // Stop stays enabled even without media, so finding it dead here can only come from the removal.
  Click(kMPR_PANE_STOP);
  Pass();
  EXPECT_TRUE(gSent.empty());
}

TEST_F(PaneTest, ACommandThePlayerRefusesIsLoggedAsFailedAndLeavesNothingPending) {
  Start();
  MPR_DEV* p = Deck();
  // A result of 0 is the driver's refusal. The lambda captures nothing, which lets it convert to
  // the plain function pointer that control holds.
  p->control = [](MPR_DEV*, MPR_ACTION*) -> u8 { return 0; };
  Click(kMPR_PANE_PLAY);
  Pass();
  Drain();
  EXPECT_EQ(El(kMPR_PANE_BUSY)->value, 0u) << "nothing left pending";
  EXPECT_TRUE(LoggedLine({"[MPR] Control failed"})) << "the player's refusal comes back as a failed completion";
}

// ---- the audio pane ----

class AudioPaneTest : public PaneTest {
 protected:
  // Not owned by the test. Attach fetches it anew each time, because MPR_KILL between two cases
  // ends the pane it pointed to.
  MPR_PANE* audio = nullptr;
  // Starts the players, shows the audio pane's window and gives the player a volume. It must
  // return void because the ASSERT macros leave the function with a bare return.
  void Attach(u16 volume) {
    Start(0x8000, 0, 0x400);
    audio = static_cast<MPR_PANE*>(gMPRSYS->audioPane);
    ASSERT_NE(audio, nullptr);
    QVWIND* own = MPR_PANE_OWN_WINDOW(audio);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(QV_VIEW_IS_VISIBLE(own->view)) << "made hidden at start";
    QV_WIND_SHOW(own);
    // The volume is copied as two bytes at offset 42 of the status, so this number must follow any
    // change to that structure's layout. The flag and the pass after it bring the value to the
    // pane.
    std::memcpy(reinterpret_cast<u8*>(&Deck()->status) + 42, &volume, 2);
    Deck()->statusChanged = 1;
    Pass();
  }
  QVWIND* APage() { return MPR_PANE_PAGE(audio); }
  QVELEMENT* AEl(u16 index) { return QV_ELEMENT_FIND_BY_INDEX(APage()->elements, index); }
  void AClick(u16 index) {
    const QVRECT r = AEl(index)->rect;
    // Presses at mid-height, 6 pixels in from the left edge, so an element has to be wider than
    // that to be hit.
    Press(APage(), QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 6)});
    Drain();
  }
};

TEST_F(AudioPaneTest, MuteSendsVolumeZeroAndUnmuteTheRememberedVolumeOr100) {
  struct Case {
    u16 volume;         // the status volume when attached
    bool startsMuted;
    std::vector<f32> sent;  // VOLU values after clicking mute twice
  };
  const Case cases[] = {
      {80, false, {0.f, 80.f}},
      {0, true, {100.f, 0.f}},  // muted at 0: unmuting after a remembered 0 sends 100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    Attach(c.volume);
    EXPECT_EQ(AEl(kMPR_PANE_MUTE)->value != 0, c.startsMuted);
    EXPECT_EQ(AEl(kMPR_PANE_VOLUME)->value, u32(c.volume));
    gSent.clear();
    // What the first click does depends on the start: at 80 it mutes and the second restores 80,
    // while at 0 the pane is already muted, so the first unmutes to 100 and the second mutes
    // again.
    AClick(kMPR_PANE_MUTE);
    AClick(kMPR_PANE_MUTE);
    Pass();
    ASSERT_EQ(gSent.size(), c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(gSent[i].cmd, kMPR_SET_PROPS);
      EXPECT_EQ(gSent[i].prop, "VOLU");
      EXPECT_EQ(gSent[i].propValue, c.sent[i]) << i;
    }
    MPR_KILL();
  }
}

TEST_F(AudioPaneTest, AMixdownClickSendsTheMaskOfEveryBox) {
  Attach(50);
  Screenshot(MPR_PANE_OWN_WINDOW(audio), "audio_pane");
  gSent.clear();
  AClick(kMPR_PANE_LEFT1 + 2);
  Pass();
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].prop, "asel");
  EXPECT_EQ(gSent[0].propObject, 1u << 2) << "channel 3 into the left mixdown";
  AClick(kMPR_PANE_RIGHT1);
  Pass();
  ASSERT_EQ(gSent.size(), 2u);
  // The mask holds the left boxes from bit 0 and the right ones from bit 16. The second click
  // sends 4 + 65536 = 65540, the state of both boxes and not just the one that changed.
  EXPECT_EQ(gSent[1].propObject, (1u << 2) | (1u << 16));
}

}  // namespace
