// The window services' full screen, dialog flags and text measure on the window layer: a
// frameless front window over the whole of a screen of the list, one per screen, whose end closes
// it once; the high half of a window's flags; fonts of the font list measured by the platform and
// the others left to the fixed metric table.
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "platform/os_text.h"
#include "ui/qv_fonts.h"
#include "ui/qv_ui.h"
#include "wind_fixture.h"

namespace {

class UiScreenTest : public WindFixture {
 protected:
  const QVUISERVICES* ui = QV_UI_TABLE();
  void SetUp() override {
    OS_TEXT_PIN_BOX_FONT(true);
    WindFixture::SetUp();
    _QV_FONTS_FORGET();
    QV_UI_INSTALL(ui);
  }
  void TearDown() override {
    QV_UI_INSTALL(nullptr);
    WindFixture::TearDown();
    OS_SCREENS_SET(nullptr, 0);
    _QV_FONTS_FORGET();
    OS_TEXT_PIN_BOX_FONT(false);
  }
  static QVRECT Placed(QVWIND* w) {
    u16 h = 0, v = 0, width = 0, height = 0;
    QV_VIEW_GET_POS(w->view, &h, &v);
    QV_VIEW_GET_SIZE(w->view, &width, &height);
    return QVRECT{i16(v), i16(h), i16(v + height), i16(h + width)};
  }
};

TEST_F(UiScreenTest, FullScreenCoversAScreenOfTheListOncePerScreen) {
  const OS_SCREEN screens[] = {{{0, 0, 768, 1024}, {22, 0, 768, 1024}, 32, 1},
                               {{0, 1024, 1080, 2944}, {0, 1024, 1080, 2944}, 32, 0}};
  OS_SCREENS_SET(screens, 2);
  QVWIND* other = New();
  QVWIND* full = nullptr;
  void* restore = nullptr;
  ASSERT_EQ(ui->fullScreenBegin(1, 1280, 800, 51, &full, &restore), 1);
  ASSERT_TRUE(QV_WIND_EXISTS(full));
  ASSERT_NE(restore, nullptr);
  const QVRECT r = Placed(full);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 1024);
  EXPECT_EQ(r.bottom, 1080);
  EXPECT_EQ(r.right, 2944);
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(full->view));
  EXPECT_TRUE(full->view->style & kQVVIEW_PLAIN) << "no frame, no title";
  EXPECT_EQ(QV_VIEW_WALK_TOP_DOWN(0, 1), full->view) << "in front of the others";
  EXPECT_EQ(full->windowMenuName[1], '-') << "kept out of the window menu";
  // Taken screens and screens not in the list are refused, with both answers cleared.
  struct Refused {
    u32 screen;
  };
  for (const Refused c : {Refused{1}, Refused{2}, Refused{0xFFFFFFFF}}) {
    QVWIND* again = other;
    void* state = &again;
    EXPECT_EQ(ui->fullScreenBegin(c.screen, 1280, 800, 51, &again, &state), 0) << c.screen;
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(state, nullptr);
  }
  QVWIND* main = nullptr;
  void* mainRestore = nullptr;
  ASSERT_EQ(ui->fullScreenBegin(0, 640, 480, 51, &main, &mainRestore), 1);
  EXPECT_EQ(Placed(main).right, 1024) << "the screen's own size, not the size asked for";
  // The end closes the window; a second end, or one of nothing, does nothing.
  ui->fullScreenEnd(restore);
  EXPECT_FALSE(QV_WIND_EXISTS(full));
  ui->fullScreenEnd(restore);
  ui->fullScreenEnd(nullptr);
  EXPECT_TRUE(QV_WIND_EXISTS(main));
  EXPECT_TRUE(QV_WIND_EXISTS(other));
  ASSERT_EQ(ui->fullScreenBegin(1, 1280, 800, 51, &full, &restore), 1) << "the screen is free again";
  // A window closed by someone else leaves an end that finds nothing to close.
  ui->windowClose(main);
  ui->fullScreenEnd(mainRestore);
  EXPECT_TRUE(QV_WIND_EXISTS(full));
  ui->fullScreenEnd(restore);
}

TEST_F(UiScreenTest, DialogFlagsAreTheHighHalfOfTheWindowFlags) {
  QVWIND* w = New();
  EXPECT_EQ(ui->dialogFlags(w) & 16, 0u);
  w->flags |= kQVWIND_CLOSE_OUTSIDE | kQVWIND_MODAL;
  EXPECT_EQ(ui->dialogFlags(w) & 17, 17u) << "modal, ends on a click outside";
  EXPECT_EQ(ui->dialogFlags(nullptr), 0u);
  int notAWindow = 0;
  EXPECT_EQ(ui->dialogFlags(&notAWindow), 0u);
}

TEST_F(UiScreenTest, ListedFontsAreMeasuredByThePlatformOthersByTheTable) {
  Str255 monaco, courier, text;
  QV_PSTR_FROM_C(monaco, "monaco");  // case ignored
  QV_PSTR_FROM_C(courier, "Courier");
  QV_PSTR_FROM_C(text, "00:00:00:00");
  const QVFONT* entry = QV_FONTS_FIND_BY_NAME(monaco);
  ASSERT_NE(entry, nullptr);
  i16 width = 0, ascent = 0, descent = 0;
  ASSERT_EQ(ui->textMeasure(monaco, 15, 1, text, &width, &ascent, &descent), 1);
  EXPECT_EQ(width, OS_TEXT_WIDTH(entry->number, 1, 15, text + 1, text[0]));
  int a = 0, d = 0, leading = 0;
  OS_TEXT_METRICS(entry->number, 1, 15, &a, &d, &leading);
  EXPECT_EQ(ascent, a);
  EXPECT_EQ(descent, d);
  i16 shorter = 0;
  Str255 half;
  QV_PSTR_FROM_C(half, "00:00");
  ASSERT_EQ(ui->textMeasure(monaco, 15, 1, half, &shorter, &ascent, &descent), 1);
  EXPECT_LT(shorter, width);
  // "Courier", the time-code captions' font, is listed and measured by the platform too.
  const QVFONT* captions = QV_FONTS_FIND_BY_NAME(courier);
  ASSERT_NE(captions, nullptr);
  ASSERT_EQ(STR_COMPARE(captions->name, courier), 0);
  ASSERT_EQ(ui->textMeasure(courier, 15, 1, text, &width, &ascent, &descent), 1);
  EXPECT_EQ(width, OS_TEXT_WIDTH(captions->number, 1, 15, text + 1, text[0]));
  // A font the list does not hold: refused, and the framework's measure falls back to its table.
  Str255 palatino;
  QV_PSTR_FROM_C(palatino, "Palatino");
  EXPECT_EQ(ui->textMeasure(palatino, 15, 1, text, &width, &ascent, &descent), 0);
  QV_UI_TEXT_MEASURE(palatino, 15, 1, text, &width, &ascent, &descent);
  EXPECT_EQ(width, 99);  // 11 characters at 0.55 em of 15 pixels, bold 0.05 em wider
  EXPECT_EQ(ascent, 12);
  EXPECT_EQ(descent, 3);
}

}  // namespace
