// Window frames as the program draws them with the installed fonts: titles in the appearance's
// system font through the text layer, centred in the bar, cut with an ellipsis where the bar is too
// short and never drawn over the boxes; one golden frame of each kind of window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "ui/qv_desktop.h"
#include "ui/qv_fonts.h"
#include "ui/qv_view.h"
#include "ui_fixture.h"

namespace {

u32 QuietHook(QVVIEW*, u16, void*, std::uintptr_t) { return 0; }

void SetName(Str63 name, const char* text) {
  name[0] = u8(std::strlen(text));
  std::memcpy(name + 1, text, name[0]);
}

// Where a composed frame has ink in its title bar: the columns and rows that differ from the bar's
// own fill, leaving out the frame lines and the close and zoom boxes.
struct Ink {
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  bool any() const { return right >= 0; }
};

class WindowFrameTest : public UiFixture {
 protected:
  OS_SURFACE* composed = nullptr;
  QVAPPEARANCEBLOCK savedAppearance{};

  void SetUp() override {
    UiFixture::SetUp();
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    OS_WIN_RESET();
    const OS_SCREEN screen{{0, 0, 600, 800}, {22, 0, 600, 800}, 32, 1};
    OS_SCREENS_SET(&screen, 1);
    _QV_DESKTOP_INIT();
    savedAppearance = ap.appearance;
    QVAPPEARANCE defaults{};
    QV_APBE_APPE_DEFAULT(&defaults);
    QV_APBE_APPE_APPLY(&defaults);
    _QV_VIEW_INIT();
    QV_VIEW_CHANGE_COLORS();
    ap.inFront = 1;
  }
  void TearDown() override {
    OS_SURF_DISPOSE(composed);
    while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
    _QV_VIEW_KILL();
    ap.appearance = savedAppearance;
    OS_WIN_RESET();
    OS_SCREENS_SET(nullptr, 0);
    _QV_FONTS_FORGET();
    UiFixture::TearDown();
  }
  static bool DejaVu() { return OS_TEXT_FAMILY_NUMBER("Chicago") > 0 && OS_TEXT_FAMILY_NUMBER("Geneva") > 0; }

  QVVIEW* Shown(u32 style, const char* title, u16 width, u16 height = 60) {
    QVVIEW* v = QV_VIEW_NEW(0, style, QuietHook, 0);
    EXPECT_NE(v, nullptr);
    if (!v) return nullptr;
    Str255 t{};
    t[0] = u8(std::strlen(title));
    std::memcpy(t + 1, title, t[0]);
    if (t[0]) QV_VIEW_SET_PROPERTY(v, 6, 0, t);
    QV_VIEW_SET_SIZE(v, width, height, 0);
    QV_VIEW_SET_POS_EXTENDED(v, 60, 80, 1);
    QV_VIEW_SHOW(v);
    OS_WIN_HILITE(v->window, true);
    return v;
  }
  const OS_SURFACE* Compose(QVVIEW* v) {
    EXPECT_TRUE(OS_WIN_COMPOSE_WINDOW(v->window, &composed));
    return composed;
  }
  // The left and right ends, in the composed frame, of the room the title may use.
  static std::pair<int, int> Room(const OS_WINDOW* w) {
    const OS_RECT st = OS_WIN_STRUCTURE(w);
    int left = 4, right = st.right - st.left - 4;
    const OS_RECT close = OS_WIN_PART_RECT(w, kOS_PART_CLOSE), zoom = OS_WIN_PART_RECT(w, kOS_PART_ZOOM_IN);
    if (close.right > close.left) left = close.right - st.left + 4;
    if (zoom.right > zoom.left) right = zoom.left - st.left - 4;
    return {left, right};
  }
  static Ink TitleInk(const OS_WINDOW* w, const OS_SURFACE* s) {
    std::int16_t top = 0;
    OS_WIN_FRAME_WIDTHS(w, nullptr, &top, nullptr, nullptr);
    OS_RGB fill{};
    OS_SURF_GET_RGB(s, 2, 2, &fill);
    const OS_RECT st = OS_WIN_STRUCTURE(w);
    const OS_RECT close = OS_WIN_PART_RECT(w, kOS_PART_CLOSE), zoom = OS_WIN_PART_RECT(w, kOS_PART_ZOOM_IN);
    auto inBox = [&](const OS_RECT& b, int x, int y) {
      return x >= b.left - st.left && x < b.right - st.left && y >= b.top - st.top && y < b.bottom - st.top;
    };
    Ink ink;
    for (int y = 1; y < top - 1; ++y)
      for (int x = 1; x < s->width - 1; ++x) {
        if (inBox(close, x, y) || inBox(zoom, x, y)) continue;
        OS_RGB c{};
        OS_SURF_GET_RGB(s, x, y, &c);
        if (c.red == fill.red && c.green == fill.green && c.blue == fill.blue) continue;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    return ink;
  }
  // The rows of ink of a text drawn alone on a tall surface.
  static int InkRows(const char* family, u16 size, const std::string& text) {
    OS_SURFACE* s = OS_SURF_NEW(600, 60, 32);
    OS_SURF_FILL_RGB(s, {0, 0, 60, 600}, OS_RGB{0xFFFF, 0xFFFF, 0xFFFF});
    OS_SURF_SET_FORE(s, OS_RGB{0, 0, 0});
    s->textFont = OS_TEXT_FAMILY_NUMBER(family);
    s->textFace = 0;
    s->textSize = size;
    OS_SURF_MOVE_TO(s, 10, 30);
    OS_TEXT_DRAW(s, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    int top = 60, bottom = -1;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 600; ++x) {
        OS_RGB c{};
        OS_SURF_GET_RGB(s, x, y, &c);
        if (c.red != 0xFFFF || c.green != 0xFFFF || c.blue != 0xFFFF) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    OS_SURF_DISPOSE(s);
    return bottom - top + 1;
  }
  static int Measured(const char* family, u16 size, const std::string& text) {
    return OS_TEXT_WIDTH(OS_TEXT_FAMILY_NUMBER(family), 0, size, reinterpret_cast<const std::uint8_t*>(text.data()),
                         text.size());
  }
};

TEST_F(WindowFrameTest, TitlesAreTheTitleFontsInkCentredInTheBarAtTheMeasuredWidth) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  struct Case {
    u32 style;
    const char* title;
    u16 width;
  } cases[] = {
      {kQVVIEW_CLOSE | kQVVIEW_ZOOM, "TAVIK Device Server", 460},
      {kQVVIEW_DIALOG, "Settings", 300},
      {kQVVIEW_DIALOG, "Appearance and Behaviour", 400},
      {kQVVIEW_FLOATING | kQVVIEW_CLOSE, "Messages", 200},
  };
  for (const Case& c : cases) {
    QVVIEW* v = Shown(c.style, c.title, c.width);
    ASSERT_NE(v, nullptr);
    const OS_SURFACE* s = Compose(v);
    ASSERT_NE(s, nullptr);
    const Ink ink = TitleInk(v->window, s);
    ASSERT_TRUE(ink.any()) << c.title;
    const int width = Measured("Chicago", 12, c.title);
    // side bearings make the ink a little narrower than the advances, smoothing a pixel wider
    EXPECT_LE(ink.right - ink.left + 1, width + 1) << c.title;
    EXPECT_GE(ink.right - ink.left + 1, width - 4) << c.title;
    EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, s->width / 2.0, 3) << c.title;
    // nothing of the glyphs is cut off: the bar holds as many rows of ink as the title has alone
    EXPECT_EQ(ink.bottom - ink.top + 1, InkRows("Chicago", 12, c.title)) << c.title;
    QV_VIEW_KILL(v);
  }
}

TEST_F(WindowFrameTest, ALongTitleIsCutWithAnEllipsisBetweenTheBoxes) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::string title = "Appearance and Behaviour of the TAVIK Device Server";
  QVVIEW* v = Shown(kQVVIEW_CLOSE | kQVVIEW_ZOOM, title.c_str(), 220);
  ASSERT_NE(v, nullptr);
  const auto [left, right] = Room(v->window);
  const OS_TITLE_TEXT t = OS_WIN_TITLE_TEXT(title, right - left);
  ASSERT_FALSE(t.text.empty());
  EXPECT_EQ(t.text.back(), '\x85');
  EXPECT_EQ(t.text.substr(0, t.text.size() - 1), title.substr(0, t.text.size() - 1));
  EXPECT_LE(t.width, right - left);
  // one character more would not have fitted
  EXPECT_GT(Measured("Chicago", 12, title.substr(0, t.text.size()) + '\x85'), right - left);
  const Ink ink = TitleInk(v->window, Compose(v));
  ASSERT_TRUE(ink.any());
  EXPECT_GE(ink.left, left);
  EXPECT_LE(ink.right, right);
  EXPECT_GE(ink.right - ink.left + 1, t.width - 4);
}

TEST_F(WindowFrameTest, TitlesFollowTheAppearancesSystemFont) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  QVAPPEARANCE a{};
  QV_APBE_APPE_DEFAULT(&a);
  SetName(a.fontNames[1], "Geneva");
  a.fontSizes[1] = 9;
  QV_APBE_APPE_APPLY(&a);
  QV_VIEW_CHANGE_COLORS();  // as the applying does through the installed window layer
  const char* title = "TAVIK Device Server";
  QVVIEW* v = Shown(kQVVIEW_CLOSE | kQVVIEW_ZOOM, title, 460);
  ASSERT_NE(v, nullptr);
  const Ink small = TitleInk(v->window, Compose(v));
  const int width = Measured("Geneva", 9, title);
  ASSERT_LT(width, Measured("Chicago", 12, title) - 20);
  EXPECT_LE(small.right - small.left + 1, width + 1);
  EXPECT_GE(small.right - small.left + 1, width - 4);
}

TEST_F(WindowFrameTest, OneFrameOfEachKindMeetsItsGolden) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  struct Case {
    u32 style;
    const char* title;
    const char* golden;
  } cases[] = {
      {kQVVIEW_CLOSE | kQVVIEW_ZOOM, "TAVIK Device Server", "frame_document"},
      {kQVVIEW_DIALOG, "Settings", "frame_dialog"},
      {kQVVIEW_FLOATING | kQVVIEW_CLOSE, "Messages", "frame_floating"},
      {kQVVIEW_PLAIN, "", "frame_plain"},
  };
  for (const Case& c : cases) {
    QVVIEW* v = Shown(c.style, c.title, 240, 40);
    ASSERT_NE(v, nullptr);
    ExpectGolden(Compose(v), c.golden, 0.01);
    QV_VIEW_KILL(v);
  }
}

}  // namespace
