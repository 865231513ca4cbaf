// Tooltips on the real window layer: when they show, where and how large, and when they go.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/mac.h"
#include "platform/os_clock.h"
#include "ui/qv_wind_tooltip.h"
#include "wind_fixture.h"

namespace {

class WindTooltip : public WindFixture {
 protected:
  QVWIND* w = nullptr;
  QVELEMENT* tipped = nullptr;
  QVELEMENT* plain = nullptr;
  void SetUp() override {
    WindFixture::SetUp();
    OS_CLOCK_SET_TICKS(1000);
    w = New(kQVVIEW_CLOSE);
    QV_VIEW_SET_POS_EXTENDED(w->view, 100, 100, 0);
    tipped = Add(w, kQVELEM_USER, 1, QVRECT{10, 10, 30, 90});
    std::memcpy(tipped->tooltip, "\x09" "Cue point", 10);
    plain = Add(w, kQVELEM_USER, 2, QVRECT{40, 10, 60, 90});
  }
  void TearDown() override {
    QV_CORE_GET_BEHAVIOR()->windowFlags = 0;
    WindFixture::TearDown();
  }
  // The mouse moves to a point of the window (or of the bare desktop) and rests there.
  void MoveTo(i16 v, i16 h, bool inWindow = true) {
    QVPOINT global{v, h};
    if (inWindow) QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &global, &global);
    ap.lastMouse = global;
    ap.lastMouseMoveTick = OS_CLOCK_TICKS();
    _QV_WIND_TOOLTIPS_MOUSE_MOVE();
  }
  static void After(u32 ticks) {
    OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + ticks);
    _QV_WIND_TOOLTIPS_IDLE();
  }
  static bool Shown() {
    u8 shown = 0;
    QV_WIND_TOOLTIPS_STATE(nullptr, nullptr, &shown);
    return shown && QV_WIND_EXISTS(gTOOLTIPWINDOW);
  }
};

TEST_F(WindTooltip, ShownASecondAfterTheMouseRestsSizedToItsTextBelowTheMouse) {
  MoveTo(20, 50);
  After(59);
  EXPECT_FALSE(Shown());
  After(1);
  ASSERT_TRUE(Shown());
  QVVIEW* v = gTOOLTIPWINDOW->view;
  EXPECT_EQ(v->style & 0x3FFF, kQVTOOLTIP_STYLE | kQVVIEW_FRONT);
  EXPECT_TRUE(v->visible);
  ASSERT_NE(v->window, nullptr);
  EXPECT_FLOAT_EQ(v->window->alpha, 0.8f);  // shown see-through, as the tooltip style asks
  u16 width = 0, height = 0, h = 0, top = 0;
  QV_VIEW_GET_SIZE(v, &width, &height);
  QV_VIEW_GET_POS(v, &h, &top);
  GDI* g = QV_VIEW_GET_GDI(v);
  GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], 0, ap.appearance.fontSizes[0]);
  EXPECT_EQ(width, GDI_GET_TEXT_WIDTH(g, tipped->tooltip) + 10);
  EXPECT_EQ(height, ap.appearance.fontSizes[0] + 8);
  EXPECT_EQ(i16(top), ap.lastMouse.v + 16);
  EXPECT_EQ(i16(h), ap.lastMouse.h);
  // the focus stays where it was
  EXPECT_NE(QV_WIND_GETFOCUS(nullptr), gTOOLTIPWINDOW);
  After(479);
  EXPECT_TRUE(Shown());
  After(1);
  EXPECT_FALSE(Shown());
  // resting on the same element again shows nothing until the mouse has been elsewhere
  MoveTo(21, 50);
  After(60);
  EXPECT_FALSE(Shown());
}

TEST_F(WindTooltip, GoneTwoSecondsAfterTheMouseLeavesAtOnceOnAPlainElement) {
  MoveTo(20, 50);
  After(60);
  ASSERT_TRUE(Shown());
  MoveTo(700, 1000, false);  // bare desktop
  After(119);
  EXPECT_TRUE(Shown());
  After(1);
  EXPECT_FALSE(Shown());

  MoveTo(50, 50);  // resting on an element without a tooltip forgets the last element
  After(60);
  EXPECT_FALSE(Shown());
  MoveTo(20, 50);
  After(60);
  ASSERT_TRUE(Shown());
  MoveTo(50, 50);  // an element without a tooltip
  EXPECT_FALSE(Shown());
  EXPECT_EQ(gTOOLTIPLASTELEMENT, nullptr);
}

TEST_F(WindTooltip, NoneWhileTooltipsAreOffOrTheButtonIsHeld) {
  QV_CORE_GET_BEHAVIOR()->windowFlags = 64;
  MoveTo(20, 50);
  After(120);
  EXPECT_FALSE(Shown());
  QV_CORE_GET_BEHAVIOR()->windowFlags = 0;
  gMACOS->buttons[0] = 1;
  MoveTo(20, 50);
  After(120);
  EXPECT_FALSE(Shown());
  gMACOS->buttons[0] = 0;
  After(0);
  EXPECT_TRUE(Shown());
}

TEST_F(WindTooltip, TheTextOutlivesItsElement) {
  MoveTo(20, 50);
  After(60);
  ASSERT_TRUE(Shown());
  QV_WIND_REMOVE_DITL_EXTENDED(w, 1, 2, 0);
  QV_WIND_UPDATE(gTOOLTIPWINDOW);  // draws the copied text
  After(480);
  EXPECT_FALSE(Shown());
}

}  // namespace
