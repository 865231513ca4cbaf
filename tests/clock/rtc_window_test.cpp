// The clock's windows on the window layer itself, with the controls and the box font: the "RTC"
// settings panel in a settings dialog (its pop-ups and boxes, what OK stores, the reader buttons
// opening the reader's dialog or the master clock's address), the reader's own dialog, and the
// monitor window of a running clock (its lamps held lit after a change and a fault, a click that
// clears the fault). Headless there is no monitor and no dialog.
#include <functional>
#include <string>
#include <vector>

#include "clock/rtc.h"
#include "clock/tc100.h"
#include "controls/controls_fixture.h"
#include "framework/pp.h"
#include "framework/qv_timer.h"
#include "net/cls_gui.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "ui/qv_dlg.h"

namespace {

std::string Text(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The settings dialogs' script: the outer dialog's steps a turn each; the reader's dialog (the
// same layout, its one panel the reader's, whose first element is the kind's pop-up) is answered
// by its own step.
std::vector<std::function<void(QVWIND*)>> gSteps;
size_t gStep = 0;
std::function<void(QVWIND*)> gReader;
int gReaderDialogs = 0;
std::vector<std::string> gHostPrompts;
OS_SURFACE* gShot = nullptr;  // a dialog as it was drawn
void Shoot(QVWIND* w) {
  for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
  OS_WIN_COMPOSE_WINDOW(w->view->window, &gShot);
}

u8 Steps(QVWIND* w, u32 turn, void*) {
  const QVELEMENT* first = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  if (first && first->kind == kQVELEM_POPUP) {
    ++gReaderDialogs;
    if (gReader) gReader(w);
    if (QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL)) QV_DLG_DONE(w, 0);
    return 1;
  }
  if (OS_EVENT_PENDING() && turn < 1000) return 0;
  if (gStep < gSteps.size()) gSteps[gStep++](w);
  else if (QV_WIND_EXISTS(w)) QV_WIND_HIT_ELEMENT(w, kPP_CANCEL);
  return 0;
}

u8 Host(QVWIND* w, u32, void*) {
  gHostPrompts.push_back(Text(QV_ELEMENT_FIND_BY_INDEX(w->elements, kCLS_GUI_PROMPT)->title));
  QV_WIND_HIT_ELEMENT(w, kCLS_GUI_CANCEL);
  return 1;
}

class ClockWindowsTest : public ControlsFixture {
 protected:
  RtcSettings settings{};
  RTC* rtc = nullptr;
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    QV_UI_SET_SELECT_HOST(CLS_GUI_SELECT_HOST);
    RTC_INIT_PREFS(&settings);
    gSteps.clear();
    gStep = 0;
    gReader = nullptr;
    gReaderDialogs = 0;
    gHostPrompts.clear();
    QV_DLG_ON_MODAL(kPP_WINDOW, Steps);
    QV_DLG_ON_MODAL(kCLS_GUI_SELECT_HOST_DIALOG, Host);
  }
  void TearDown() override {
    if (rtc) RTC_KILL(&rtc);
    QV_DLG_ON_MODAL(0, nullptr);
    QV_UI_SET_SELECT_HOST(nullptr);
    gSteps.clear();
    gReader = nullptr;
    ControlsFixture::TearDown();
  }
  // The settings dialog with the clock's panel, as the application adds it.
  bool Settings(RtcSettings* s) {
    Str255 title;
    QV_PSTR_FROM_C(title, "Settings");
    PPDIALOG* dialog = PP_INIT(0, 0, title);
    if (!dialog) return false;
    RTC_APPEND_PREFS(dialog, s);
    const bool confirmed = PP_HANDLE_PANEL(dialog) == 1;
    PP_KILL(dialog);
    return confirmed;
  }
  static void Choose(QVWIND* w, u16 element, u16 item) {
    QV_ELEMENT_SETVAL(w, element, item);
    QV_ELEMENT_DISPATCH_VALCHANGED(QV_ELEMENT_FIND_BY_INDEX(w->elements, element), 1);
  }
  static QVWIND* Monitor() {
    for (QVWIND* w = gWINDLIST; w; w = w->next)
      if (w->classId == FOURCC("RTCL")) return w;
    return nullptr;
  }
  static u32 Value(QVWIND* w, u16 element) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
    return e ? e->value : 0xFFFFFFFF;
  }
  static void Seconds(double s) {
    OS_CLOCK_ADVANCE_US(u64(s * 1000000));
    _QV_WIND_IDLE_ALL();
    Drain();
  }
};

TEST_F(ClockWindowsTest, ThePanelShowsAndStoresTheSourcesAndFlags) {
  settings.flags = kRTC_F_JUMPS;
  settings.selector[0] = kRTC_SRC_MASTER;
  settings.selector[1] = kRTC_SRC_READER;
  settings.selector[2] = 4;  // a selector the menus do not offer
  gSteps = {
      [](QVWIND* w) {
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, 2), 2) << "the master clock";
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, 3), 3) << "the reader";
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, 10), 1);
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), 0);
        Shoot(w);
        QV_ELEMENT_FLIP(w, 1);
        QV_ELEMENT_FLIP(w, 8);
        Choose(w, 2, 1);
      },
      [](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, kPP_OK); },
  };
  ASSERT_TRUE(Settings(&settings));
  if (gShot) OS_PNG_WRITE((ArtefactDir() / "rtc-panel.png").string(), Snapshot(gShot));
  OS_SURF_DISPOSE(gShot);
  EXPECT_EQ(settings.flags, kRTC_F_JUMPS | kRTC_F_MONITOR | kRTC_F_CLOCK_SOURCE);
  EXPECT_EQ(settings.selector[0], kRTC_SRC_COMPUTER);
  EXPECT_EQ(settings.selector[1], kRTC_SRC_READER);
  EXPECT_EQ(settings.selector[2], 4) << "kept: the operator did not choose another";
  // Cancel changes nothing.
  RtcSettings before = settings;
  gStep = 0;
  gSteps = {[](QVWIND* w) {
    QV_ELEMENT_FLIP(w, 9);
    QV_WIND_HIT_ELEMENT(w, kPP_CANCEL);
  }};
  EXPECT_FALSE(Settings(&settings));
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
}

TEST_F(ClockWindowsTest, TheReaderButtonsOpenTheReaderOnlyWhereItIsTheSource) {
  struct Case {
    u16 second, third;
    int readerDialogs;  // of the two buttons' clicks
    size_t hostPrompts;
  };
  for (const Case c : {Case{kRTC_SRC_COMPUTER, kRTC_SRC_MASTER, 0, 2}, Case{kRTC_SRC_READER, kRTC_SRC_COMPUTER, 1, 1},
                       Case{kRTC_SRC_READER, kRTC_SRC_READER, 2, 0}}) {
    SCOPED_TRACE(std::to_string(c.second) + " " + std::to_string(c.third));
    settings.selector[1] = c.second, settings.selector[2] = c.third;
    gStep = 0, gReaderDialogs = 0;
    gHostPrompts.clear();
    gSteps = {[](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, 6); }, [](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, 7); },
              [](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, kPP_CANCEL); }};
    Settings(&settings);
    EXPECT_EQ(gReaderDialogs, c.readerDialogs);
    ASSERT_EQ(gHostPrompts.size(), c.hostPrompts) << "the master clock's address otherwise";
    for (const std::string& p : gHostPrompts) EXPECT_EQ(p, "Setup Connection:");
  }
}

TEST_F(ClockWindowsTest, TheReaderDialogStoresTheKindOnlyWhenConfirmed) {
  Tc100Settings reader;
  TC100_INIT_PREFS(&reader);
  gReader = [](QVWIND* w) {
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), 3) << "the default kind";
    QV_ELEMENT_SETVAL(w, 1, 5);
    QV_WIND_HIT_ELEMENT(w, kPP_OK);
  };
  EXPECT_TRUE(TC100_EDIT_PREFS(&reader));
  EXPECT_EQ(reader.kind, 5);
  gReader = [](QVWIND* w) {
    QV_ELEMENT_SETVAL(w, 1, 7);
    QV_WIND_HIT_ELEMENT(w, kPP_CANCEL);
  };
  EXPECT_FALSE(TC100_EDIT_PREFS(&reader));
  EXPECT_EQ(reader.kind, 5);
}

TEST_F(ClockWindowsTest, TheMonitorHoldsItsLampsAndAClickClearsTheFault) {
  settings.flags = kRTC_F_MONITOR;
  rtc = RTC_NEW(&settings);
  ASSERT_NE(rtc, nullptr);
  QVWIND* w = Monitor();
  ASSERT_TRUE(QV_WIND_EXISTS(w)) << "flag 2 opens the monitor";
  EXPECT_EQ(Text(w->view->title), "Real-Time-Clock");
  Seconds(0.1);
  EXPECT_EQ(Value(w, 4), 0u);
  // Each flag the driver raises lights its lamp, held for its time after the flag was taken.
  struct Held {
    u8 RTC::*flag;
    u16 lamp;
    double seconds;
  };
  for (const Held h : {Held{&RTC::offsetChanged, 4, 1.0}, Held{&RTC::error, 3, 3.0}}) {
    SCOPED_TRACE(h.lamp);
    rtc->*h.flag = 1;
    Seconds(0.1);
    EXPECT_EQ(Value(w, h.lamp), 1u);
    Seconds(h.seconds - 0.2);
    EXPECT_EQ(Value(w, h.lamp), 1u) << "still lit";
    Seconds(0.2);
    EXPECT_EQ(Value(w, h.lamp), 0u);
  }
  rtc->error = 1;
  Seconds(0.1);
  ASSERT_EQ(Value(w, 3), 1u);
  QV_WIND_SHOW(w);
  Drain();
  OS_SURFACE* into = nullptr;
  if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into)) OS_PNG_WRITE((ArtefactDir() / "monitor.png").string(), Snapshot(into));
  OS_SURF_DISPOSE(into);
  QV_WIND_HIT_ELEMENT(w, 3);
  EXPECT_EQ(Value(w, 3), 0u) << "a click clears the fault at once";
  Seconds(0.1);
  EXPECT_EQ(Value(w, 3), 0u);
  RTC_KILL(&rtc);
  EXPECT_EQ(Monitor(), nullptr) << "the monitor goes with the clock";
}

TEST_F(ClockWindowsTest, WithoutTheFlagOrAWindowLayerThereIsNoMonitorAndNoDialog) {
  rtc = RTC_NEW(&settings);
  ASSERT_NE(rtc, nullptr);
  EXPECT_EQ(Monitor(), nullptr);
  RTC_KILL(&rtc);
  QV_UI_INSTALL(nullptr);
  settings.flags = kRTC_F_MONITOR;
  rtc = RTC_NEW(&settings);
  ASSERT_NE(rtc, nullptr);
  EXPECT_EQ(Monitor(), nullptr);
  Tc100Settings reader;
  TC100_INIT_PREFS(&reader);
  const Tc100Settings before = reader;
  EXPECT_FALSE(TC100_EDIT_PREFS(&reader));
  EXPECT_EQ(std::memcmp(&reader, &before, sizeof reader), 0);
  QV_UI_INSTALL(QV_UI_TABLE());
}

}  // namespace
