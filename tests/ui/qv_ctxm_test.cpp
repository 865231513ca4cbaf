// Context menus: the registry's sharing and removal, the four lookups, the element and window
// hook paths, the standard edit menu, row views that take the click, and window kills.
#include <gtest/gtest.h>

#include "menu_fixture.h"
#include "ui/qv_ctxm.h"
#include "wind_fixture.h"

namespace {

// Registers scripted menus for a window class or a single window, opens them through QV_CTXM_DO or
// QV_CTXM_HANDLE, and checks who was asked and who got the choice. OS_MENU_SCRIPT fixes the choice
// beforehand, with the menu id in the high 16 bits and the item number in the low ones. The hook
// and element calls recorded by the base fixture then show the path taken. The registry and the
// menu list are globals, so TearDown empties the registry before the base fixture's own teardown.
class CtxmTest : public WindFixture {
 protected:
  MenuShell shell;
  MenuResources res{{MenuResource(640, "Ctx", {MenuItem("One"), MenuItem("Two")}),
                     MenuResource(641, "Other", {MenuItem("Else")})}};
  void TearDown() override {
    _QV_CTXM_KILL_ALL();
    WindFixture::TearDown();
  }
  static void ContextClick(bool on) {
    // A context click here is the Control key together with button 0, so both are set and cleared
    // as a pair; one left behind would leak into later clicks.
    MenuShell::Modifiers(on ? u32(kOSMOD_CONTROL) : 0u);
    gMACOS->buttons[0] = on ? 1 : 0;
  }
  static bool InMenus(const QVMENU* m) {
    // Compares addresses and does not read through m, so it can be asked about a menu that has
    // been killed.
    for (QVMENU* k = gMENUS; k; k = k->next)
      if (k == m) return true;
    return false;
  }
};

TEST_F(CtxmTest, ClassRegistrationsShareOneMenuUntilTheLastGoes) {
  ASSERT_EQ(QV_CTXM_REGISTER(FOURCC("aaaa"), 3, 640), 1);
  ASSERT_EQ(QV_CTXM_REGISTER(FOURCC("aaaa"), 3, 640), 1);
  EXPECT_EQ(gNUM_CNTXTMENUS, 1);
  ASSERT_EQ(QV_CTXM_REGISTER(FOURCC("bbbb"), 3, 640), 1);
  ASSERT_EQ(gNUM_CNTXTMENUS, 2);
  QVMENU* shared = gCNTXTMENUS[0].menu;
  ASSERT_NE(shared, nullptr);
  // Both classes name menu 640, so there are two entries but one menu; it must outlive the first
  // unregister and leave gMENUS with the second.
  EXPECT_EQ(gCNTXTMENUS[1].menu, shared);
  QV_CTXM_UNREGISTER(FOURCC("aaaa"), 3);
  EXPECT_TRUE(InMenus(shared));
  QV_CTXM_UNREGISTER(FOURCC("bbbb"), 3);
  EXPECT_FALSE(InMenus(shared));
  EXPECT_EQ(gNUM_CNTXTMENUS, 0);
  // a missing menu still registers; its click shows nothing but is taken
  EXPECT_EQ(QV_CTXM_REGISTER(FOURCC("cccc"), 0, 699), 1);
  EXPECT_EQ(gCNTXTMENUS[0].menu, nullptr);
}

TEST_F(CtxmTest, AWindowRegistrationGoesThroughTheWindowHook) {
  QVWIND* w = New(kQVVIEW_CLOSE, FOURCC("wwww"));
  Add(w, kQVELEM_CHECKBOX, 4);
  // The window's own entry for index 0 names 641 and the class's names 640. The click on element 4
  // ends at 640, so the class entry is found before the window's.
  ASSERT_EQ(QV_CTXM_REGISTER_BY_WIND(w, 0, 641), 1);
  ASSERT_EQ(QV_CTXM_REGISTER(FOURCC("wwww"), 0, 640), 1);
  OS_MENU_SCRIPT(u32(640) << 16 | 2);
  Clear();
  EXPECT_EQ(QV_CTXM_DO(w, 4), 1);  // no entry for index 4: the class's whole-window entry
  auto setup = Calls(kQVWIND_MSG_CONTEXT_SETUP);
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0].a, 640);
  EXPECT_EQ(setup[0].b, 4);
  auto chosen = Calls(kQVWIND_MSG_CONTEXT_ITEM);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].a, 2);
  EXPECT_EQ(chosen[0].x, 640u);
  // the hook sets the menu up itself and shows none
  gHookAnswers[kQVWIND_MSG_CONTEXT_SETUP] = 1;
  const u32 asked = OS_MENU_LAST_SELECT().count;
  EXPECT_EQ(QV_CTXM_DO(w, 4), 1);
  EXPECT_EQ(OS_MENU_LAST_SELECT().count, asked);
  // only a context click counts
  EXPECT_EQ(QV_CTXM_HANDLE(w, 4), 0);
  ContextClick(true);
  EXPECT_EQ(QV_CTXM_HANDLE(w, 4), 1);
  ContextClick(false);
}

TEST_F(CtxmTest, AnElementThatWantsTheMenuGetsTheChoice) {
  QVWIND* w = New();
  static i16 from;
  // The handler is a plain function pointer and can't capture, so what it sees goes through a
  // static that is reset on each run.
  from = 0;
  _QV_ELEMENT_TEST_KIND_HANDLER(kQVELEM_USER, [](QVELEMENT* el, i16 m, u16 a, std::uintptr_t b, void* st) -> u32 {
    if (m == kQVELEM_MSG_CONTEXT_ITEM && b) from = *reinterpret_cast<const i16*>(b);
    return RecordingHandler(el, m, a, b, st);
  });
  QVELEMENT* e = Add(w, kQVELEM_USER, 5);
  _QV_ELEMENT_TEST_KIND_HANDLER(0, nullptr);
  ASSERT_EQ(QV_CTXM_REGISTER_BY_WIND(w, 5, 640), 1);
  gElemAnswers[kQVELEM_MSG_CONTEXT_MENU] = 1;
  OS_MENU_SCRIPT(u32(640) << 16 | 1);
  Clear();
  EXPECT_EQ(QV_CTXM_DO(w, 5), 1);
  EXPECT_EQ(ElemCount(e, kQVELEM_MSG_CONTEXT_MENU), 1);
  ASSERT_EQ(ElemCount(e, kQVELEM_MSG_CONTEXT_ITEM), 1);
  for (const ElemCall& c : gElemCalls)
    if (c.message == kQVELEM_MSG_CONTEXT_ITEM) {
      EXPECT_EQ(c.a, 1);
    }
  EXPECT_EQ(from, 640);
  // The element answered that it wants the menu, so the window's hook isn't asked at all.
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_CONTEXT_SETUP), 0);
}

TEST_F(CtxmTest, UnregisteredClicksOfferTheEditMenuOnlyToTextAndRows) {
  QVWIND* w = New();
  Add(w, kQVELEM_CHECKBOX, 1);
  Add(w, kQVELEM_TEXTFIELD, 2, QVRECT{40, 10, 60, 90});
  Add(w, kQVELEM_ROWVIEW, 3, QVRECT{70, 10, 90, 90});
  QV_WIND_ADD_FOCUS(w, 2);
  EXPECT_EQ(QV_CTXM_DO(w, 1), 0);
  EXPECT_EQ(QV_CTXM_DO(w, 0), 0);
  OS_MENU_SCRIPT(u32(kQVMENU_EDIT_CONTEXT) << 16 | 4);
  Clear();
  EXPECT_EQ(QV_CTXM_DO(w, 2), 1);
  EXPECT_EQ(OS_MENU_LAST_SELECT().menu, kQVMENU_EDIT_CONTEXT);
  auto copy = Calls(53);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].b, 2);
  EXPECT_EQ(gMENUS, nullptr);  // menu 2006 is killed again
  // a row view that starts a drag takes the click and no menu is shown
  gHookAnswers.clear();
  static QVWIND* rows;
  rows = w;
  w->hook = [](QVWIND* win, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* d) -> u32 {
    // Plays a row view that starts a drag while it handles the hit; the message still goes on to
    // RecordingHook.
    if (win == rows && message == kQVWIND_MSG_HIT) gCONTEXTDRAG = 1;
    return RecordingHook(win, message, a, b, e, x, d);
  };
  const u32 asked = OS_MENU_LAST_SELECT().count;
  EXPECT_EQ(QV_CTXM_DO(w, 3), 1);
  EXPECT_EQ(OS_MENU_LAST_SELECT().count, asked);
  EXPECT_EQ(gMENUS, nullptr);
  w->hook = RecordingHook;
}

TEST_F(CtxmTest, KillingAWindowForgetsItsRegistrations) {
  QVWIND* w = New();
  QVWIND* other = New();
  ASSERT_EQ(QV_CTXM_REGISTER_BY_WIND(w, 0, 640), 1);
  ASSERT_EQ(QV_CTXM_REGISTER_BY_WIND(w, 2, 641), 1);
  ASSERT_EQ(QV_CTXM_REGISTER_BY_WIND(other, 0, 640), 1);
  QV_WIND_KILL(w);
  ASSERT_EQ(gNUM_CNTXTMENUS, 1);
  EXPECT_EQ(gCNTXTMENUS[0].window, other);
  int menus = 0;
  for (QVMENU* m = gMENUS; m; m = m->next) ++menus;
  // 640 and 641 were both loaded; 641 goes with w, while 640 stays because other still uses it.
  EXPECT_EQ(menus, 1);
}

}  // namespace
