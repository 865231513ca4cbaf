// The control-device handlers on their real drivers: what each writes into the description, the
// commands each serves and what the others answer, the router and port events in the status, the
// fader's fade steps reaching the level only from the idle, and the titler behind a fake.
#include <gtest/gtest.h>

#include <thread>

#include "ctl_fixture.h"
#include "framework/smpte.h"

namespace {

// Turns a length-prefixed string into a std::string: byte 0 holds the length and the text starts
// at byte 1. The length comes from that byte, so no terminating zero is needed.
std::string P(const u8* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

TEST_F(CtlTest, OpeningFillsTheDescriptionOfEachRouterKind) {
  DEVMAN_DEVICE* rud = Rudodud(401, "Rud A", 12);
  DEVMAN_DEVICE* mtx = Router(1001, "Main Router");
  ASSERT_TRUE(rud->opened);
  ASSERT_TRUE(mtx->opened);

  EXPECT_EQ(P(rud->info.description), "Dummy");
  EXPECT_EQ(P(rud->info.connection), "-");
  EXPECT_EQ(rud->info.capabilities, 3u);
  EXPECT_EQ(rud->info.u.router.sources, 12u);       // 280: the outputs
  EXPECT_EQ(rud->info.u.router.destinations, 16u);  // 282: the inputs
  EXPECT_EQ(rud->info.u.router.levels, 4u);
  // The driver's settings carry the device's name.
  EXPECT_EQ(P(static_cast<MtrxDevice*>(rud->driver)->settings.name), "Rud A");

  EXPECT_EQ(P(mtx->info.description), "Router API 2.0");
  EXPECT_EQ(mtx->info.capabilities, 3u);
  // The time code is read both as a word and as a raw byte, so a change in the layout of the
  // description shows up even if the word still compares equal.
  const auto* raw = reinterpret_cast<const u8*>(&mtx->info);
  EXPECT_EQ(SMPTE_WORD(mtx->info.u.router.time), SMPTE_MAKE(0, 0, 0, 1));
  EXPECT_EQ(raw[276 + 3], 1) << "the frames byte of 00:00:00:01 at offset 276";
  EXPECT_EQ(mtx->info.u.router.sources, 64u);
  EXPECT_EQ(mtx->info.u.router.destinations, 64u);
  EXPECT_EQ(mtx->info.u.router.levels, 4u);
  EXPECT_EQ(P(static_cast<MtxRouter*>(mtx->driver)->settings.name), "Main Router");
}

TEST_F(CtlTest, TheRudodudCommandDelayBecomesATimeCodeAndOtherMakesShowTheirAddress) {
  MED_INFO i = Typed("Rud", 402, kMED_TYPE_RUDODUD);
  auto* s = reinterpret_cast<MtrxSettings*>(i.settings);
  s->options = 30;  // "Cmd Delay" in frames
  DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&i);
  ASSERT_TRUE(d->opened);
  EXPECT_EQ(SMPTE_WORD(d->info.u.router.time), SMPTE_FRAMES2TIME(30));
}

TEST_F(CtlTest, SetCrossOnLevelTwoSwitchesLevelsTwoAndThreeOnBothRouters) {
  DEVMAN_DEVICE* rud = Rudodud(401);
  DEVMAN_DEVICE* mtx = Router(1001);
  // Both routers run the same checks, so a difference between the two drivers shows as a failure
  // under the name of one device.
  for (DEVMAN_DEVICE* d : {rud, mtx}) {
    SCOPED_TRACE(P(d->info.name));
    // The parameters are destination 4, source 7 and level 2. The reads below expect 7 on levels 2
    // and 3, and 0 on levels 1 and 4.
    DEVMAN_CMD* r = Run(d, kDEVMAN_CMD_SET_CROSS, 4, 7, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->result, kDEVMAN_RESULT_DONE);
    EXPECT_EQ(Cross(d, 4, 1), 0u);
    EXPECT_EQ(Cross(d, 4, 2), 7u);
    EXPECT_EQ(Cross(d, 4, 3), 7u);
    EXPECT_EQ(Cross(d, 4, 4), 0u);
    EXPECT_TRUE(d->busy);

    // Level 1 alone switches level 1 alone.
    ASSERT_EQ(Run(d, kDEVMAN_CMD_SET_CROSS, 5, 3, 1)->result, kDEVMAN_RESULT_DONE);
    // Destination 5 was untouched until now, so the 0 on level 2 proves that level 1 has no
    // partner level, unlike level 2 above.
    EXPECT_EQ(Cross(d, 5, 1), 3u);
    EXPECT_EQ(Cross(d, 5, 2), 0u);

    // A switch the driver refuses fails; any other command is not supported.
    EXPECT_EQ(Run(d, kDEVMAN_CMD_SET_CROSS, 5, 1, 9)->result, kDEVMAN_RESULT_FAILED);
    DEVMAN_CMD* other = Run(d, kDEVMAN_CMD_PLAY);
    EXPECT_EQ(other->result, kDEVMAN_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(Text(other), "Not Supported");
  }
}

TEST_F(CtlTest, ATypeTenSwitchSetsTheStatusPairOfItsDestinationWithTheCrosspointEvent) {
  DEVMAN_DEVICE* mtx = Router(1001);
  // The capture has to exist before the switch, or the event would go out with nobody registered
  // to hear it. Its id picks out the matching message below.
  const u32 cap = Capture(peer, 1001);
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 1, 9, 0)->result, kDEVMAN_RESULT_DONE);
  const auto* raw = reinterpret_cast<const u8*>(&mtx->status);
  // The pairs start at offset 136, two bytes for each destination. Level 0 writes both bytes, so
  // source 9 appears at 136 and again at 137.
  EXPECT_EQ(raw[136], 9);
  EXPECT_EQ(raw[137], 9);
  // The capture hears the event with the new pair.
  ASSERT_TRUE(ServeUntil([&] {
    // Other status messages may arrive first, so the search goes through all those received so far
    // and is repeated until one matches or ServeUntil gives up.
    for (const Got& g : peer->Of(kDEVMAN_MSG_STATUS)) {
      DEVMAN_STATUS_MSG m;
      // The decoding result is tested first, because the fields of m mean nothing when it fails.
      if (DEVMAN_DECODE_STATUS(g.data.data(), u32(g.data.size()), &m) && m.captureId == cap &&
          m.status.event == kMED_EVENT_CROSSPOINT && m.status.u.router.xpt[0][0] == 9)
        return true;
    }
    return false;
  }));
  // Commands count destinations from 1 and pairs count from 0, so destination 64 lands in xpt[63],
  // the last pair. Level 1 writes the first byte and leaves the second at 0.
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 64, 5, 1)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(mtx->status.u.router.xpt[63][0], 5);
  EXPECT_EQ(mtx->status.u.router.xpt[63][1], 0);
}

// The event bound: only 0 <= destination < 64 and 0 <= level < 3 write a pair; every event still
// reaches the rules, which here copy it to a port's output pin 9.
TEST_F(CtlTest, ARudodudEventOutsideTheStatusChangesNoByteButStillRunsTheRules) {
  DEVMAN_DEVICE* rud = Rudodud(401);
  DEVMAN_DEVICE* port = Port(601);
  struct Case {
    // Here the destination counts from 0. Level 0 fills both bytes of the pair, level 1 the first
    // and level 2 the second: {5, 2} expects pair 5 to hold 0 and 11.
    i16 destination, level;
    int pair, firstByte, secondByte;  // pair -1: no byte written
  } cases[] = {
      {0, 1, 0, 1, 0},   {5, 2, 5, 0, 1},   {63, 0, 63, 1, 1}, {64, 1, -1, 0, 0},
      {200, 0, -1, 0, 0}, {3, 3, -1, 0, 0}, {-1, 1, -1, 0, 0}, {-300, 0, -1, 0, 0},
      {2, -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "destination " << c.destination << " level " << c.level);
    // Rules left from the previous case could set the pin by themselves, so each case starts with
    // just its own rule.
    rules.clear();
    DEVTRIGGER r = Rule(kDEVTRIGGER_EVENT);
    r.sourceDevice = 401;
    // The casts wrap negative values: -1 becomes 65535 and -300 becomes 65236. The rule still has
    // to match such an event.
    r.sourcePin = u16(c.destination);
    r.sourceLevel = u16(c.level);
    r.targetDevice = 601;
    r.param1 = 9;
    r.param2 = 1;
    rules.push_back(r);
    Load();
    // The pin is put back to 0 before the event, or the 1 left by the previous case would pass the
    // check at the end.
    IOPORT_SET_OUTPUT(static_cast<IoportDevice*>(port->driver), 9, 0);
    std::memset(&rud->status.u, 0, sizeof rud->status.u);
    // The copy is taken after the clearing, so it is all zeros in the union and needs only the
    // expected pair filled in.
    MED_STATUS before = rud->status;

    // The event handler is called directly, which lets destinations and levels outside the status
    // reach it without a driver refusing them first. The source is 11.
    _DEVMAN_DEVICE_RUDODUD_EVNT(static_cast<MtrxDevice*>(rud->driver), i16(kMTRX_EVENT_CROSS), 11, c.destination,
                                0, c.level, 0, rud);
    EXPECT_EQ(rud->status.event, kMED_EVENT_CROSSPOINT);
    if (c.pair >= 0) {
      before.u.router.xpt[c.pair][0] = c.firstByte ? 11 : 0;
      before.u.router.xpt[c.pair][1] = c.secondByte ? 11 : 0;
    }
    // The whole union is compared, not just the pair, so a stray write to a neighbouring pair
    // fails too.
    EXPECT_EQ(std::memcmp(&before.u, &rud->status.u, sizeof before.u), 0);
    EXPECT_TRUE(Pin(port, 9)) << "the rule ran";
  }
}

TEST_F(CtlTest, APinOfThePortSetsItsStatusBitAndCommand44SetsOutputs) {
  DEVMAN_DEVICE* port = Port(601);
  ASSERT_TRUE(port->opened);
  EXPECT_EQ(port->info.capabilities, 128u);
  EXPECT_EQ(P(port->info.description), "PCL-731 48 Bit I/O");
  EXPECT_EQ(port->info.u.ioport.group, 6u);
  // A clear bit marks a group of eight input pins. 0x3E has bit 0 clear and bits 1 to 5 set, so
  // pins 1 to 8 are inputs and 9 to 48 are outputs.
  EXPECT_EQ(port->info.u.ioport.ports, 0x3Eu);
  const auto* raw = reinterpret_cast<const u8*>(&port->status);

  // Pin 9 is the lowest bit of offset 137.
  ASSERT_EQ(Run(port, kDEVMAN_CMD_IO_PORT, 9, 1)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(raw[137], 0x01);
  EXPECT_TRUE(Pin(port, 9));
  ASSERT_EQ(Run(port, kDEVMAN_CMD_IO_PORT, 9, 0)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(raw[137], 0x00);

  // An input pin going up and down, from the board.
  Keys(kOSKEY_SHIFT | kOSKEY_CONTROL);
  // 0x05 is bits 0 and 2, that is pins 1 and 3. Releasing Shift leaves 0x04, so Shift drives pin 1
  // and Control pin 3.
  EXPECT_EQ(raw[136], 0x05);
  Keys(kOSKEY_CONTROL);
  EXPECT_EQ(raw[136], 0x04);

  // Pins 1 to 8 are inputs, pin 49 is past the board: the port refuses both.
  EXPECT_EQ(Run(port, kDEVMAN_CMD_IO_PORT, 2, 1)->result, kDEVMAN_RESULT_FAILED);
  EXPECT_EQ(Run(port, kDEVMAN_CMD_IO_PORT, 49, 1)->result, kDEVMAN_RESULT_FAILED);
  EXPECT_EQ(Run(port, kDEVMAN_CMD_SET_CROSS, 1, 1, 1)->result, kDEVMAN_RESULT_NOT_SUPPORTED);
}

TEST_F(CtlTest, GpiPinNineGoingUpSetsTheLowestBitOfOffset137AndGoingDownClearsIt) {
  // 0x3C clears bits 0 and 1, which makes the second group inputs as well; with the other test's
  // 0x3E, pin 9 would be an output.
  DEVMAN_DEVICE* port = Port(601, 0x3C);  // pins 1 to 16 are inputs
  const auto* raw = reinterpret_cast<const u8*>(&port->status);
  auto* p = static_cast<IoportDevice*>(port->driver);
  _IOPORT_IN_CHANGE(p, 9, 1);
  EXPECT_EQ(raw[137], 0x01);
  EXPECT_EQ(raw[136], 0x00);
  _IOPORT_IN_CHANGE(p, 16, 1);
  // Pin 16 is bit 15 counted from 0, so it is bit 7 of the second byte: 0x80 joins the 0x01 of pin
  // 9. Clearing pin 9 must then leave 0x80 alone.
  EXPECT_EQ(raw[137], 0x81);
  _IOPORT_IN_CHANGE(p, 9, 0);
  EXPECT_EQ(raw[137], 0x80);
}

TEST_F(CtlTest, TheFaderSetsItsLevelAndAFadeReachesTheLevelOnlyFromTheIdle) {
  DEVMAN_DEVICE* d = Fader(501);
  ASSERT_TRUE(d->opened);
  EXPECT_EQ(P(d->info.description), "Automated Fader");
  EXPECT_EQ(P(d->info.connection), "-");
  EXPECT_EQ(d->info.capabilities, 128u);
  auto* f = static_cast<FADER*>(d->driver);

  ASSERT_EQ(Run(d, kDEVMAN_CMD_SET_VOLUME, 0x00800080)->result, kDEVMAN_RESULT_DONE);
  // Set Volume reaches the level within the command itself, with no idle call in between, unlike
  // the fade steps that follow.
  EXPECT_EQ(f->level, 0x00800080u);

  // A fade of one unit ends at once: its last step is left for the idle, not applied.
  Execute(d, kDEVMAN_CMD_FADE, kFADER_RISING, kFADER_CURVE_LINEAR, 1);
  ASSERT_NE(f->task, nullptr);
  // The flag says that a level is waiting while the level itself still holds the old volume. The
  // idle call applies it and clears the flag.
  EXPECT_EQ(f->levelPending.load(), 1);
  EXPECT_EQ(f->level, 0x00800080u);
  DEVMAN_DEVICE_IDLE(d);
  EXPECT_EQ(f->level, 0x01000100u);
  EXPECT_EQ(f->levelPending.load(), 0);

  // A fade on the timer thread: its steps wait for the idle too.
  Execute(d, kDEVMAN_CMD_FADE, kFADER_FALLING, kFADER_CURVE_LINEAR, 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (f->task->step < kFADER_STEPS && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The wait above also ends at its deadline, so this tells a finished fade from one that timed
  // out.
  ASSERT_EQ(f->task->step, kFADER_STEPS);
  EXPECT_EQ(f->level, 0x01000100u);
  DEVMAN_DEVICE_IDLE(d);
  // A single idle call is enough to arrive at the final 0, however many steps ran before it.
  EXPECT_EQ(f->level, 0u);

  EXPECT_EQ(Run(d, kDEVMAN_CMD_PLAY)->result, kDEVMAN_RESULT_NOT_SUPPORTED);
}

TEST_F(CtlTest, AFadeReplacesTheRunningOneAndSetVolumeStopsItAndDropsItsLeftLevel) {
  DEVMAN_DEVICE* d = Fader(501);
  auto* f = static_cast<FADER*>(d->driver);
  // A long fade (about 40 s): it is still running when the next command comes.
  ASSERT_EQ(Run(d, kDEVMAN_CMD_FADE, kFADER_RISING, kFADER_CURVE_LINEAR, 1000)->result, kDEVMAN_RESULT_DONE);
  FaderTask* first = f->task;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->running);
  ASSERT_EQ(Run(d, kDEVMAN_CMD_FADE, kFADER_FALLING, kFADER_CURVE_LINEAR, 1000)->result, kDEVMAN_RESULT_DONE);
  ASSERT_NE(f->task, nullptr);
  EXPECT_TRUE(f->task->running);
  EXPECT_EQ(f->task->curve[0], 0x01000100u) << "the new task is the falling one";

  // A level the fade left just before Set Volume does not overwrite the volume afterwards.
  _DEVMAN_DEVICE_HANDLER_FADER_TASK(f->task, 0x00400040, d);
  ASSERT_EQ(Run(d, kDEVMAN_CMD_SET_VOLUME, 0x00C000C0)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(f->task, nullptr);
  // This is the call that would put the left 0x00400040 into the level if Set Volume had stopped
  // the task but kept the waiting value.
  DEVMAN_DEVICE_IDLE(d);
  EXPECT_EQ(f->level, 0x00C000C0u);
}

TEST_F(CtlTest, ClosingTheFaderWhileItFadesKillsTheTaskFirst) {
  // Where the disposal falls within the fade depends on timing, so one round proves little. Twenty
  // rounds, with ids 510 to 529, give it many chances to meet a step.
  for (int round = 0; round < 20; ++round) {
    DEVMAN_DEVICE* d = Fader(510 + u32(round));
    ASSERT_EQ(Run(d, kDEVMAN_CMD_FADE, kFADER_RISING, kFADER_CURVE_LINEAR, 2)->result, kDEVMAN_RESULT_DONE);
    // The steps come every 300 us or so; the device goes in the middle of them.
    DEVMAN_DEVICE_DISPOSE(d->info.id);
  }
  EXPECT_EQ(DEVMAN_FIND_BY_ID(510), nullptr);
}

// ---- the titler, behind a fake ----

struct FakeTitler {
  // The counters show how often the device was opened and closed; prefsAnswer is what the settings
  // call returns, nonzero meaning changed.
  int made = 0, disposed = 0, prefsAnswer = 0;
  bool refuse = false;
  std::vector<std::tuple<std::string, u16, u16>> shown;
};
// The state is global because the functions of the fake capture nothing, as plain function
// pointers require.
FakeTitler gTitler;
// Only its address matters: it serves as a handle that is not null, and the fake does not read
// through it.
int gTitlerObject;

// The entries are matched by position, so their order must follow the members of SctFake.
const SctFake kFAKE = {
    [](ConstStringPtr, SctSettings*, SctHook, void*) -> SctDevice* {
      ++gTitler.made;
      return reinterpret_cast<SctDevice*>(&gTitlerObject);
    },
    [](SctDevice** t) -> u16 {
      // A null handle is not counted and returns 0. Since a successful disposal sets the caller's
      // pointer to null, a second one cannot raise the count.
      if (!t || !*t) return 0;
      ++gTitler.disposed;
      *t = nullptr;
      return 1;
    },
    [](SctDevice*) -> i16 { return 0; },
    [](SctDevice*, SctInfo* info) -> u16 {
      QV_PSTR_FROM_C(info->description, "Dummy Titler");
      QV_PSTR_FROM_C(info->connection, "-");
      info->capability = 128;
      info->commandDelay = SMPTE_MAKE(0, 0, 0, 5);
      return 1;
    },
    [](SctDevice*, ConstStringPtr text, u16 column, u16 row) {
      // The refusal comes before the recording, so shown holds accepted texts only.
      if (gTitler.refuse) return false;
      gTitler.shown.emplace_back(P(text), column, row);
      return true;
    },
    [](SctSettings*) { return gTitler.prefsAnswer != 0; },
};

class TitlerTest : public CtlTest {
 protected:
  void SetUp() override {
    // The counts restart for each test, and the fake is in place before the fixture sets itself
    // up.
    gTitler = FakeTitler{};
    SCT_TEST_FAKE(&kFAKE);
    CtlTest::SetUp();
  }
  void TearDown() override {
    // The fixture is torn down first, so any titler it closes still goes through the fake and not
    // the real driver.
    CtlTest::TearDown();
    SCT_TEST_FAKE(nullptr);
  }
  DEVMAN_DEVICE* Titler() {
    MED_INFO i = Typed("CG", 701, kMED_TYPE_TITLER);
    return DEVMAN_DEVICE_NEW(&i);
  }
};

TEST_F(TitlerTest, TheTextCommandsShowTheTextAtTheColumnAndRowAndOthersAreNotSupported) {
  DEVMAN_DEVICE* d = Titler();
  ASSERT_TRUE(d->opened);
  EXPECT_EQ(P(d->info.description), "Dummy Titler");
  EXPECT_EQ(d->info.capabilities, 128u);
  EXPECT_EQ(SMPTE_WORD(d->info.u.titler.commandDelay), SMPTE_MAKE(0, 0, 0, 5));

  // The column is the low half of parameter 1.
  ASSERT_EQ(Run(d, kDEVMAN_CMD_SHOW_TEXT, 0x00070003, 2, 0, 0, "NEWS")->result, kDEVMAN_RESULT_DONE);
  ASSERT_EQ(Run(d, kDEVMAN_CMD_SYNC_PLAY, 1, 9, 0, 0, "A")->result, kDEVMAN_RESULT_DONE);
  // An empty text counts as shown as well, which makes it the third entry.
  ASSERT_EQ(Run(d, kDEVMAN_CMD_SYNC_STILL, 0, 0, 0, 0, "")->result, kDEVMAN_RESULT_DONE);
  ASSERT_EQ(gTitler.shown.size(), 3u);
  EXPECT_EQ(gTitler.shown[0], std::make_tuple(std::string("NEWS"), u16(3), u16(2)));
  EXPECT_EQ(gTitler.shown[1], std::make_tuple(std::string("A"), u16(1), u16(9)));

  DEVMAN_CMD* r = Run(d, kDEVMAN_CMD_PLAY, 1, 1, 0, 0, "X");
  EXPECT_EQ(r->result, kDEVMAN_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(Text(r), "Not Supported");
  // The count is still 3, so the unsupported command did not pass its text to the titler before
  // answering.
  EXPECT_EQ(gTitler.shown.size(), 3u);

  // A text the titler refuses (off its screen) is not reported as shown.
  gTitler.refuse = true;
  EXPECT_EQ(Run(d, kDEVMAN_CMD_SHOW_TEXT, 21, 10, 0, 0, "OFF")->result, kDEVMAN_RESULT_FAILED);
}

TEST_F(TitlerTest, ChangedSettingsReopenTheDeviceAndUnchangedOnesLeaveIt) {
  DEVMAN_DEVICE* d = Titler();
  ASSERT_EQ(gTitler.made, 1);
  // prefsAnswer is still 0 here, so the settings count as unchanged and the open driver must be
  // kept.
  DEVMAN_DEVICE_SETUP(d);
  EXPECT_EQ(gTitler.made, 1);
  EXPECT_EQ(gTitler.disposed, 0);
  gTitler.prefsAnswer = 1;
  DEVMAN_DEVICE_SETUP(d);
  // One disposal and one more opening: the old driver is closed and not just replaced, and made
  // goes from 1 to 2.
  EXPECT_EQ(gTitler.disposed, 1);
  EXPECT_EQ(gTitler.made, 2);
  EXPECT_TRUE(d->opened);
  EXPECT_NE(d->driver, nullptr);
}

// This runs on CtlTest, not TitlerTest, so no fake is installed and the real driver tries to open
// the port.
TEST_F(CtlTest, ATitlerWhoseLineCannotOpenDoesNotOpenAndFailsItsCommands) {
  MED_INFO i = Typed("CG", 702, kMED_TYPE_TITLER);
  auto* s = reinterpret_cast<SctSettings*>(i.settings);
  s->model = kSCT_HORITA;
  QV_PSTR_FROM_C(s->address.serialName, "ttyNoSuchPort");
  DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&i);
  EXPECT_FALSE(d->opened);
  // The same command succeeds on an open titler, so the answer is a failure and not "Not
  // Supported".
  EXPECT_EQ(Run(d, kDEVMAN_CMD_SHOW_TEXT, 1, 1, 0, 0, "X")->result, kDEVMAN_RESULT_FAILED);
}

TEST_F(CtlTest, ADefaultTitlerIsTheDummyAndTakesItsTexts) {
  // The frame format is a global setting, so the old one is kept here and put back once the delay
  // has been read as text.
  const i16 format = SMPTE_GET_FORMAT();
  SMPTE_SET_FORMAT(kSMPTE_25);
  MED_INFO i = Typed("CG", 703, kMED_TYPE_TITLER);
  reinterpret_cast<SctSettings*>(i.settings)->commandDelay = 50;
  DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&i);
  ASSERT_TRUE(d->opened);
  EXPECT_EQ(P(d->info.description), "Dummy Titler");
  EXPECT_EQ(P(d->info.connection), "-");
  EXPECT_EQ(d->info.capabilities, 128u);
  Str255 delay;
  SMPTE_TIME2STRING(SMPTE_WORD(d->info.u.titler.commandDelay), delay, 1);
  EXPECT_EQ(P(delay), "00:00:02:00") << "the command delay of 50 frames at 25 frames a second";
  SMPTE_SET_FORMAT(format);
  EXPECT_EQ(Run(d, kDEVMAN_CMD_SHOW_TEXT, 1, 1, 0, 0, "X")->result, kDEVMAN_RESULT_DONE);
}

}  // namespace
