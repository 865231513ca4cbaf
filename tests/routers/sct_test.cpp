// The title generator device: a Horita SCT-50 emulator on a pseudo-terminal, a Scala peer on
// loopback TCP keeping the texts it receives, and the dummy titler; the panel against a recording
// window layer.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/pp.h"
#include "framework/smpte.h"
#include "net/serial_fixture.h"
#include "routers/sct.h"
#include "recording_windows.h"
#include "sct50_emulator.h"

namespace {

struct Heard {
  std::vector<std::pair<i16, std::string>> events;
};

void RecordHook(SctDevice*, i16 event, ConstStringPtr text, void* refcon) {
  static_cast<Heard*>(refcon)->events.emplace_back(event, PS(text));
}

Str255 gText;
ConstStringPtr T(const std::string& s) {
  QV_PSTR_FROM_C(gText, s.c_str());
  return gText;
}

class SctTest : public SerialTest {
 protected:
  SctSettings settings{};
  Heard heard;
  SctDevice* titler = nullptr;
  Sct50Emulator sct50;

  void SetUp() override {
    SerialTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    SCT_DEFAULT_PREFS(&settings);
    settings.model = kSCT_HORITA;
    SetP(settings.address.serialName, "ttyT0");
    settings.devId = 5;
    settings.column = 1;
    settings.row = 1;
  }
  void TearDown() override {
    SCT_DISPOSE(&titler);
    SerialTest::TearDown();
  }
  void Make(const std::string& name = "CG") {
    titler = SCT_NEW(T(name), &settings, RecordHook, &heard);
    ASSERT_NE(titler, nullptr);
  }
  // Runs the writer until the emulator has the stream's n bytes more, then a while longer.
  std::string Written(std::size_t n) {
    for (int i = 0; i < 40; ++i) SCT_IDLE(titler);
    std::string got = ReadFar(far[0], n);
    for (int i = 0; i < 40; ++i) SCT_IDLE(titler);
    got += ReadFarNow(far[0]);
    sct50.Take(got);
    return got;
  }
  static std::string Esc(const std::string& s) { return "\x1b" + s; }
};

TEST_F(SctTest, HoritaOpensWithItsInitialisationAndPutsTheTextAtTheColumnAndRow) {
  Make();
  EXPECT_EQ(Written(7 * 5 + 2), Esc("0501") + Esc("0509") + Esc("0520") + Esc("0522") + Esc("0525") +
                                    Esc("05451") + Esc("05472"));
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("NEWS"), 3, 2));
  EXPECT_EQ(Written(8 + 9), Esc("0526023") + Esc("0527NEWS"));
  EXPECT_EQ(sct50.At(3, 2, 4), "NEWS");
  ASSERT_EQ(heard.events.size(), 1u);
  EXPECT_EQ(heard.events[0], std::make_pair(i16(kSCT_EVENT_TEXT), std::string("NEWS")));
}

TEST_F(SctTest, PositionsOffTheScreenAreRefusedAndZeroTakesTheDefaults) {
  settings.column = 7;
  settings.row = 4;
  Make();
  Written(37);
  struct Case {
    u16 column, row;
    bool shown;
    std::string frames;
  } cases[] = {
      {21, 2, false, ""},
      {3, 10, false, ""},
      {0, 0, true, Esc("0526067") + Esc("0527X")},
      {20, 9, true, Esc("0526180") + Esc("0527X")},
      {0, 9, true, Esc("0526167") + Esc("0527X")},
  };
  std::size_t events = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(SCT_SET_TEXT(titler, T("X"), c.column, c.row), c.shown) << c.column << "," << c.row;
    EXPECT_EQ(Written(c.frames.size()), c.frames) << c.column << "," << c.row;
    events += c.shown;
    EXPECT_EQ(heard.events.size(), events) << "no event for a refused position";
  }
  EXPECT_EQ(sct50.At(7, 4, 1), "X");
}

// A position and its text travel as one pair. Texts for other positions never replace each
// other; a pair still waiting for the same position gives way to the newer one, which goes last,
// so the last write at every position is the last text asked for there.
TEST_F(SctTest, EveryPositionEndsWithTheLastTextAskedForThere) {
  Make();
  Written(37);
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("AAA"), 1, 1));
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("BBB"), 1, 5));
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("CCC"), 1, 1));  // waits behind BBB
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("DDD"), 1, 1));  // CCC is still waiting: DDD takes its place
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("EEE"), 1, 9));
  const std::string expected = Esc("0526001") + Esc("0527AAA") + Esc("0526081") + Esc("0527BBB") +
                               Esc("0526001") + Esc("0527DDD") + Esc("0526161") + Esc("0527EEE");
  EXPECT_EQ(Written(expected.size()), expected);
  EXPECT_EQ(sct50.At(1, 1, 3), "DDD");
  EXPECT_EQ(sct50.At(1, 5, 3), "BBB");
  EXPECT_EQ(sct50.At(1, 9, 3), "EEE");
  EXPECT_EQ(heard.events.size(), 5u);
}

// Control bytes in a client's text would start commands of the generator's own.
TEST_F(SctTest, ControlBytesAreDroppedAndALongTextIsCutToFitItsFrame) {
  Make();
  Written(37);
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("A\x1b" "0501B\x7f\tC"), 1, 1));
  EXPECT_EQ(Written(8 + 12), Esc("0526001") + Esc("0527A0501BC"));
  Str255 longText;
  longText[0] = 255;
  std::memset(longText + 1, 'x', 255);
  ASSERT_TRUE(SCT_SET_TEXT(titler, longText, 1, 1));
  EXPECT_EQ(Written(8 + 255), Esc("0526001") + Esc("0527" + std::string(250, 'x')));
  EXPECT_TRUE(WasLogged("[SCT] Text cut"));
  ASSERT_EQ(heard.events.size(), 2u);
  EXPECT_EQ(heard.events[1].second.size(), 255u) << "the owner hears the text as it was given";
}

TEST_F(SctTest, NewTakesTheNameAndTurnsModelZeroIntoTheDummy) {
  settings.model = 0;
  const std::string name(40, 'n');
  Make(name);
  EXPECT_EQ(settings.model, kSCT_DUMMY);
  EXPECT_EQ(PS(settings.name), std::string(33, 'n'));
  SctInfo info{};
  ASSERT_EQ(SCT_GET_INFO(titler, &info), 1);
  EXPECT_EQ(PS(info.description), "Dummy Titler");
  EXPECT_EQ(PS(info.connection), "-");
  EXPECT_TRUE(SCT_SET_TEXT(titler, T("HI"), 99, 99)) << "the dummy takes any position";
  ASSERT_EQ(heard.events.size(), 1u);
  EXPECT_EQ(heard.events[0].second, "HI");
  EXPECT_EQ(ReadFarNow(far[0]), "");
}

// A generator that stops reading its line: texts go on being taken without waiting for the line,
// its line's queue fills, and once it has taken nothing for the deadline the line is given up with
// a log line and its pipe closed.
TEST_F(SctTest, AGeneratorThatStopsReadingIsGivenUpWithoutHoldingTheCaller) {
  Make();
  Written(37);
  const std::string text(200, 'T');
  for (int round = 0; round < 8; ++round)
    for (u16 row = 1; row <= kSCT_ROWS; ++row)
      for (u16 column = 1; column <= kSCT_COLUMNS; ++column) {
        Str255 t;
        SetP(t, text.substr(0, 199) + char('a' + round));
        ASSERT_TRUE(SCT_SET_TEXT(titler, t, column, row));
        SCT_IDLE(titler);
        SCT_IDLE(titler);
      }
  EXPECT_FALSE(WasLogged("[SER]"));
  Advance(kC_OUT_STALL_S + 1);
  for (int i = 0; i < 3; ++i) SCT_IDLE(titler);
  EXPECT_TRUE(LoggedContains(Logged(), "[SER] The line takes no data: output dropped, port off-line", "ttyT0"));
  EXPECT_NE(Port(0)->state, kC_STATE_OPEN) << "the line is closed";
  EXPECT_TRUE(SCT_SET_TEXT(titler, T("late"), 1, 1)) << "the titler still takes texts";
}

TEST_F(SctTest, AHoritaWhoseLineCannotOpenIsNotMade) {
  SetP(settings.address.serialName, "ttyNone");
  EXPECT_EQ(SCT_NEW(T("CG"), &settings, RecordHook, &heard), nullptr);
  SctDevice* none = nullptr;
  EXPECT_EQ(SCT_DISPOSE(&none), 0);
}

TEST_F(SctTest, InfoGivesTheModelTheAddressAndTheCommandDelayAsATimeCode) {
  settings.commandDelay = 50;
  Make();
  SctInfo info{};
  ASSERT_EQ(SCT_GET_INFO(titler, &info), 1);
  EXPECT_EQ(info.capability, 128u);
  EXPECT_EQ(PS(info.description), "Horita SCT-50");
  Str255 address;
  CLS_ADR_TO_STRING(&settings.address, address);
  EXPECT_EQ(PS(info.connection), PS(address));
  Str255 tc;
  SMPTE_TIME2STRING(info.commandDelay, tc, 1);
  EXPECT_EQ(PS(tc), "00:00:02:00");
  EXPECT_EQ(SCT_DISPOSE(&titler), 1);
  EXPECT_EQ(titler, nullptr);
}

TEST_F(SctTest, ScalaSendsEachTextBareToItsPeer) {
  u16 port = 0;
  const int listener = RawBound(true, &port);
  settings.model = kSCT_SCALA;
  settings.address = Loopback(port);
  Make();
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  rawSockets.push_back(peer);
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("Hello"), 0, 0));
  ASSERT_TRUE(SCT_SET_TEXT(titler, T("World"), 30, 30));
  std::string kept;
  ASSERT_TRUE(PumpUntil([&] {
    SCT_IDLE(titler);
    char buf[64];
    const ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) kept.append(buf, std::size_t(n));
    return kept.size() >= 10;
  }));
  EXPECT_EQ(kept, "HelloWorld");
  SctInfo info{};
  SCT_GET_INFO(titler, &info);
  EXPECT_EQ(PS(info.description), "Scala Driver");
}

TEST_F(SctTest, WithoutAWindowLayerTheDialogChangesNothingAndThereIsNoPanel) {
  Make();
  const SctSettings before = settings;
  EXPECT_FALSE(SCT_PREFS(&settings));
  EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
  EXPECT_EQ(SCT_PANEL_ATTACH(titler), nullptr);
}

// ---- the panel against a recording window layer ----

class SctPanelTest : public SctTest {
 protected:
  QVUISERVICES ui{};
  void SetUp() override {
    SctTest::SetUp();
    RecordingWindows::Install(&ui);
    settings.model = kSCT_DUMMY;
  }
  void TearDown() override {
    SCT_DISPOSE(&titler);
    QV_UI_INSTALL(nullptr);
    SctTest::TearDown();
  }
};

TEST_F(SctPanelTest, ThePanelShowsTheTextWhileVisibleAndPassesEveryEventOn) {
  Make("Caption");
  ASSERT_NE(SCT_PANEL_ATTACH(titler), nullptr);
  EXPECT_EQ(RecordingWindows::resource, 3250);
  EXPECT_EQ(RecordingWindows::title, "Caption");
  SCT_SET_TEXT(titler, T("ONE"), 1, 1);
  EXPECT_EQ(RecordingWindows::text, "ONE");
  RecordingWindows::visible = false;
  SCT_SET_TEXT(titler, T("TWO"), 1, 1);
  EXPECT_EQ(RecordingWindows::text, "ONE") << "a hidden panel is left alone";
  ASSERT_EQ(heard.events.size(), 2u) << "the displaced hook hears every event";
  EXPECT_EQ(heard.events[1].second, "TWO");
}

TEST_F(SctPanelTest, ClosingThePanelGivesTheDeviceBackItsHook) {
  Make();
  ASSERT_NE(SCT_PANEL_ATTACH(titler), nullptr);
  // The user closes the window.
  ASSERT_EQ(RecordingWindows::Send(20, 0), 1u);
  RecordingWindows::text.clear();
  SCT_SET_TEXT(titler, T("AFTER"), 1, 1);
  EXPECT_EQ(RecordingWindows::text, "");
  ASSERT_EQ(heard.events.size(), 1u);
  // A panel opened again is closed by the device's own detach.
  ASSERT_NE(SCT_PANEL_ATTACH(titler), nullptr);
  SCT_PANEL_DETTACH(titler);
  EXPECT_EQ(RecordingWindows::killed, 1);
  SCT_SET_TEXT(titler, T("AGAIN"), 1, 1);
  EXPECT_EQ(RecordingWindows::text, "");
  EXPECT_EQ(heard.events.size(), 2u);
}

// The settings dialog runs on the window layer itself: sct_tx5xx_window_test.cpp.

}  // namespace
