// Controls under test: the window layer's fixture with the box font, windows whose hook records
// every message (with the tick it came at) and passes the rest to the standard handler, presses
// played through the event loop with a scripted mouse, pixel probes and goldens of our own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "controls/n_controls.h"
#include "framework/dt.h"
#include "framework/mac.h"
#include "platform/os_clock.h"
#include "platform/os_text.h"
#include "ui/qv_fonts.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/wind_fixture.h"

// The day number of a calendar date.
inline u32 Gdn(u16 year, u16 month, u16 day) {
  DTDATE d{};
  d.year = year;
  d.month = month;
  d.day = day;
  DT_DATE_TO_GDN(&d);
  return u32(d.gdn);
}

struct ControlCall {
  i16 message;
  u16 a, b;
  u32 x;
  u32 tick;
};
inline std::vector<ControlCall> gControlCalls;

inline u32 ControlHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  // message 35 carries the value; 45 the address of a rectangle, kept here as its top-left corner
  u32 value = u32(x);
  if (message == 45 && x) {
    const QVRECT* r = reinterpret_cast<const QVRECT*>(x);
    value = (u32(u16(r->top)) << 16) | u16(r->left);
  }
  gControlCalls.push_back({message, a, b, value, OS_CLOCK_TICKS()});
  RecordingHook(w, message, a, b, e, x, data);
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

class ControlsFixture : public WindFixture {
 protected:
  void SetUp() override {
    OS_TEXT_PIN_BOX_FONT(true);
    WindFixture::SetUp();
    _QV_FONTS_FORGET();
    const OS_SCREEN screen{{0, 0, 600, 800}, {22, 0, 600, 800}, 32, 1};
    OS_SCREENS_SET(&screen, 1);
    QV_DESKTOP_CHANGED();
    QV_UI_INSTALL(QV_UI_TABLE());
    gControlCalls.clear();
  }
  void TearDown() override {
    QV_UI_INSTALL(nullptr);
    _QV_WIND_KILL_ALL();
    _QV_MENU_KILL_ALL();
    OS_MENU_RESET();
    gControlCalls.clear();
    WindFixture::TearDown();
    _QV_FONTS_FORGET();
    OS_TEXT_PIN_BOX_FONT(false);
  }
  static QVWIND* Window(u16 width = 320, u16 height = 240) {
    QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, ControlHook, nullptr, 0, nullptr, 0);
    EXPECT_NE(w, nullptr);
    QV_VIEW_SET_SIZE(w->view, width, height, 0);
    QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
    QV_WIND_SHOW(w);
    Drain();
    return w;
  }
  static void Drain() {
    for (int i = 0; i < 100 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
  }
  static OS_POINT Global(QVWIND* w, QVPOINT p) {
    QVPOINT g{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &p, &g);
    return OS_POINT{g.v, g.h};
  }
  // A press at `at` through the event loop; the mouse then follows the held samples (local points,
  // each lasting its ticks) and comes up at the last one.
  static void Press(QVWIND* w, QVPOINT at, std::vector<std::pair<QVPOINT, u32>> held = {}) {
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> s;
    for (auto& [p, ticks] : held) s.push_back({Global(w, p), true, ticks});
    const QVPOINT last = held.empty() ? at : held.back().first;
    s.push_back({Global(w, last), false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
    Drain();
  }
  // A press at `at` handed straight to a control's handler (`handle`) as the window's standard
  // handling passes it on, with the modifiers held; the mouse then follows the held samples and
  // comes up at the last one.
  template <typename Handle>
  static void HandPress(QVWIND* w, QVPOINT at, const std::vector<std::pair<QVPOINT, u32>>& held, u32 modifiers,
                        Handle handle) {
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> s;
    for (auto& [p, ticks] : held) s.push_back({Global(w, p), true, ticks});
    s.push_back({Global(w, held.empty() ? at : held.back().first), false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_MOVED(Global(w, at));
    w->view->lastClick = at;
    gMACOS->modifierWord = modifiers;
    gMACOS->buttons[0] = 1;
    handle();
    gMACOS->buttons[0] = 0;
    gMACOS->modifierWord = 0;
  }
  static std::vector<ControlCall> Calls(i16 message) {
    std::vector<ControlCall> out;
    for (const ControlCall& c : gControlCalls)
      if (c.message == message) out.push_back(c);
    return out;
  }
  static std::vector<u32> Values(u16 a) {
    std::vector<u32> out;
    for (const ControlCall& c : gControlCalls)
      if (c.message == kQVWIND_MSG_VALUE && c.a == a) out.push_back(c.x);
    return out;
  }
  static OS_RGB Pixel(QVWIND* w, i16 h, i16 v) {
    OS_RGB c{};
    OS_SURF_GET_RGB(w->view->window->port, h, v, &c);
    return c;
  }
  static bool Is(const OS_RGB& c, const RGBColor& want) {
    return (c.red >> 8) == (want.red >> 8) && (c.green >> 8) == (want.green >> 8) && (c.blue >> 8) == (want.blue >> 8);
  }
  // The pixels of a rectangle of the window, compared with goldens/<name>.png beside these tests;
  // UPDATE_GOLDENS=1 writes the golden anew for review instead.
  void ExpectControlGolden(QVWIND* w, QVRECT r, const std::string& name) {
    OS_IMAGE actual;
    actual.width = r.right - r.left;
    actual.height = r.bottom - r.top;
    for (i16 y = r.top; y < r.bottom; ++y)
      for (i16 x = r.left; x < r.right; ++x) {
        const OS_RGB c = Pixel(w, x, y);
        actual.argb.push_back(0xFF000000u | (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | (c.blue >> 8));
      }
    const std::filesystem::path dir = std::filesystem::path(TAVIK_TESTS_DIR) / "controls" / "goldens";
    const std::filesystem::path golden = dir / (name + ".png");
    if (std::getenv("UPDATE_GOLDENS")) {
      std::filesystem::create_directories(dir);
      ASSERT_TRUE(OS_PNG_WRITE(golden.string(), actual));
      return;
    }
    OS_IMAGE expected;
    const bool same = OS_PNG_READ(golden.string(), &expected) && expected.width == actual.width &&
                      expected.height == actual.height && expected.argb == actual.argb;
    if (same) return;
    const std::filesystem::path out = ArtefactDir();
    OS_PNG_WRITE((out / "actual.png").string(), actual);
    ADD_FAILURE() << "pixels differ from golden " << golden << "; see " << out;
  }
};
