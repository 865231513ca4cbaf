// The VTR window's VideoStore pages on the real window layer and its controls: the "VSR Status"
// page's digit displays follow the base unit's slots, its slot buttons choose the current slot and
// a click on a slot's time code asks for that slot's next clip; the "VSR Info" page shows the
// box's figures and reloads the clip list. The base unit is on an address of the dummy kind, its
// replies fed to its receiver.
#include <filesystem>

#include "../controls/controls_fixture.h"
#include "controls/n_lc.h"
#include "controls/n_tn.h"
#include "net/cls.h"
#include "platform/os_png.h"
#include "recorders/vtr/vtr_vsr2k.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_pane.h"
#include "ui/qv_wind.h"

namespace {

class Vsr2kPaneTest : public ControlsFixture {
 protected:
  VtrDevice* base = nullptr;
  QVWIND* w = nullptr;
  void* pane = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();  // as the program does at start: displays, text fields, questions
    ASSERT_TRUE(CLS_INIT());
    VtrPrefs p;
    VTR_DEFAULT_PREFS(&p);
    p.protocol = 4;
    p.address.kind = kCLS_ADR_LOOP;
    Str255 n;
    QV_PSTR_FROM_C(n, "VSR");
    base = VTR_NEW(n, &p, 0, nullptr, nullptr);
    ASSERT_NE(base, nullptr);
  }
  void TearDown() override {
    if (pane) QV_UI()->paneSetKill(pane);
    VTR_SET_KEY_MODIFIER_HOOK(nullptr);
    QV_DLG_ON_MODAL(0, nullptr);
    VTR_DISPOSE(&base);
    ControlsFixture::TearDown();
  }
  // A reply frame into the base unit's receiver.
  void Reply(u8 code, std::vector<u8> data) {
    std::vector<u8> f{0x01, 0x02, u8(data.size() + 2), 0x60, code};
    f.insert(f.end(), data.begin(), data.end());
    u8 sum = 0;
    for (size_t i = 2; i < f.size(); ++i) sum = u8(sum + f[i]);
    f.push_back(u8(-sum));
    _VSR2K_FEED(base, f.data(), f.size());
  }
  // The box as the page should show it: boards, slot states, clips and a time on slot 2.
  void Box() {
    Reply(0x7E, {0, 0, 0x02, 0x10, 0x53, 0, 0, 0x50, 0, 0, 0x51, 0, 0, 0x52, 0, 0, 0xFF, 0, 0});
    Reply(0x71, {0x01, 0x00, 0xFF, 0x00, 0, 0, 0, 0x02, 0x04, 0x08, 0x40, 0x80});
    std::vector<u8> slots;
    for (u8 s = 1; s <= 4; ++s) {
      std::vector<u8> e{s, 0, 0x00, 0x00, 0x01, u8(s)};
      e.resize(15, 0);
      slots.insert(slots.end(), e.begin(), e.end());
    }
    Reply(0x78, slots);
    Reply(0x76, {0x02, 0x05, 0x04, 0x03, 0x01});  // 01:03:04:05
    Reply(0x7A, {0x40, 0x00, 0x02, 0x12, 0x00, 0x00, 0x00, 0x35, 0x00});
    // The first status reply started the clip list's load: an empty list ends it.
    Reply(0x74, {0x00, 0x00, 0x01, 0x00});
  }
  void Page(u16 layout, QVWINDHOOK hook) {
    w = Window(480, 200);
    Add(w, kQVELEM_USER, 1, {0, 0, 200, 480});
    pane = QV_UI()->paneSetNew(w, 1, 1, i16(layout), hook, base);
    ASSERT_NE(pane, nullptr);
    Idle();
  }
  void Idle() {
    QV_UI()->windowIdleAll();
    Drain();
  }
  // The page's window and element n of it.
  QVWIND* PageWindow() { return QV_PANE_GET_SELECTED_WIND(static_cast<QVPANE*>(pane)); }
  QVELEMENT* El(QVWIND* page, u16 n) { return QV_ELEMENT_FIND_BY_INDEX(page->elements, n); }
  std::string Lcd(QVWIND* page, u16 n) {
    QVELEMENT* e = El(page, n);
    if (!e || !e->controlState) return "?";
    u8 codes[kNLC_MAX_DIGITS + 1];
    N_LC_GETVAL_STR(static_cast<NLCD*>(e->controlState), codes);
    std::string out;
    for (u8 i = 1; i <= codes[0]; ++i) {
      const u8 c = codes[i];
      out += c < 16 ? "0123456789ABCDEF"[c] : c == kNLC_BLANK ? ' ' : char(c);
    }
    return out;
  }
  // The window as drawn, into the test's artefact folder, to be looked at.
  void Shot(const std::string& name) {
    OS_IMAGE img;
    img.width = 480;
    img.height = 200;
    for (i16 y = 0; y < 200; ++y)
      for (i16 x = 0; x < 480; ++x) {
        const OS_RGB c = Pixel(w, x, y);
        img.argb.push_back(0xFF000000u | (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | (c.blue >> 8));
      }
    ASSERT_TRUE(OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), img));
  }
  static QVPOINT Middle(QVELEMENT* e) { return {i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)}; }
};

TEST_F(Vsr2kPaneTest, TheStatusPageFollowsTheSlots) {
  ASSERT_NO_FATAL_FAILURE(Page(7013, _VTR_VSR2K_PANEL));
  Box();
  Idle();
  QVWIND* page = PageWindow();
  ASSERT_NE(page, nullptr);
  struct Row {
    u16 slot;
    const char* tc;
    const char* cid;
    const char* status;
  } rows[] = {
      {1, "00000000", "00000101", "Idle    "},
      {2, "01030405", "00000102", "Play    "},
      {3, "00000000", "00000103", "Still   "},
      {4, "00000000", "00000104", "ENCODING"},
      {5, "00000000", "00000000", "ERROR   "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.slot);
    EXPECT_EQ(Lcd(page, u16(5 + r.slot)), r.tc);
    EXPECT_EQ(Lcd(page, u16(10 + r.slot)), r.cid);
    EXPECT_EQ(Lcd(page, u16(15 + r.slot)), r.status);
  }
  EXPECT_EQ(El(page, 1)->value, 1u) << "the current slot's button is pressed";
  Shot("status");
  // Another slot's button makes it the current slot.
  Press(page, Middle(El(page, 3)));
  Idle();
  Vsr2kInfo i{};
  ASSERT_TRUE(VSR2K_INFO(base, &i));
  EXPECT_EQ(i.current_slot, 3);
  EXPECT_EQ(El(page, 3)->value, 1u);
  EXPECT_EQ(El(page, 1)->value, 0u);
}

TEST_F(Vsr2kPaneTest, AClickOnASlotsTimeCodeAsksForItsNextClip) {
  ASSERT_NO_FATAL_FAILURE(Page(7013, _VTR_VSR2K_PANEL));
  QVWIND* page = PageWindow();
  ASSERT_NE(page, nullptr);
  static bool asked = false;
  QV_DLG_ON_MODAL(2009, [](QVWIND* d, u32, void*) -> u8 {
    asked = true;
    N_TN_SETTEXT(static_cast<NTEXTFIELD*>(QV_ELEMENT_FIND_BY_INDEX(d->elements, 4)->controlState),
                 reinterpret_cast<const u8*>("\0041A2b"));
    QV_WIND_HIT_ELEMENT(d, 1);
    return 1;
  });
  Press(page, Middle(El(page, 9)));  // slot 4's time code
  Idle();
  EXPECT_TRUE(asked);
  Vsr2kInfo i{};
  ASSERT_TRUE(VSR2K_INFO(base, &i));
  EXPECT_EQ(i.slots[3].next_clip, 0x1A2Bu);
}

TEST_F(Vsr2kPaneTest, TheInfoPageShowsTheBoxAndReloadsTheList) {
  ASSERT_NO_FATAL_FAILURE(Page(7014, _VTR_VSR2K_PANEL2));
  Box();
  Idle();
  QVWIND* page = PageWindow();
  ASSERT_NE(page, nullptr);
  auto text = [&](u16 n) {
    Str255 t{};
    QV_UI()->elementGetText(page, n, t, 255);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  };
  EXPECT_EQ(text(1), "2.1");
  EXPECT_EQ(text(2), "120000 Mb");
  EXPECT_EQ(text(3), "3500 Mb");
  EXPECT_EQ(text(4), "0");
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(page, 5)) << "reload is enabled with no load under way";
  Shot("info");
  Press(page, Middle(El(page, 5)));
  Idle();
  Vsr2kInfo i{};
  ASSERT_TRUE(VSR2K_INFO(base, &i));
  EXPECT_EQ(i.clip_list_ready, 0) << "a reload is under way";
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(page, 5));
}

}  // namespace
