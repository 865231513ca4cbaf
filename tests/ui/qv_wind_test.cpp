// Windows: creation refused by the hook, closing (option closes the class, refusals beep), tab
// order, size hooks, kill messages, broadcasts, edit commands without a focus and fitting the
// standard dialog buttons.
#include <cstring>

#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/res.h"
#include "ui/gdi.h"
#include "wind_fixture.h"

namespace {

class WindTest : public WindFixture {
 protected:
  MACOSSTATE shell{};
  MACOSSTATE* savedShell = nullptr;
  void SetUp() override {
    WindFixture::SetUp();
    savedShell = gMACOS;
    if (!gMACOS) gMACOS = &shell;
  }
  void TearDown() override {
    gMACOS->modifierWord = 0;
    gMACOS = savedShell;
    WindFixture::TearDown();
  }
  static u32 Close(QVWIND* w) { return _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLOSE, nullptr, reinterpret_cast<std::uintptr_t>(w)); }
};

TEST_F(WindTest, AHookRefusingInitSeesCloseAndDisposeAndCreationAnswersNull) {
  gHookAnswers[kQVWIND_MSG_INIT] = 1;
  EXPECT_EQ(QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, RecordingHook, nullptr, 0, nullptr, 0), nullptr);
  std::vector<i16> seen;
  for (const HookCall& c : gHookCalls) seen.push_back(c.message);
  EXPECT_EQ(seen, (std::vector<i16>{kQVWIND_MSG_INIT, kQVWIND_MSG_WILL_CLOSE, kQVWIND_MSG_DISPOSE}));
  EXPECT_EQ(gWINDLIST, nullptr);
  EXPECT_EQ(gVIEWLIST, nullptr);
  EXPECT_EQ(QV_WIND_NEW_EXT(0, 0, nullptr, nullptr, 0, nullptr, 0), nullptr);  // no hook
  // the inline block serves as user data when none is given
  void* block = nullptr;
  gHookAnswers.clear();
  QVWIND* w = QV_WIND_NEW_EXT(0, 0, RecordingHook, nullptr, 64, &block, FOURCC("test"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(block, w->userData);
  std::memset(block, 0xAB, 64);  // the whole block is the window's
  EXPECT_TRUE(w->flags & kQVWIND_READY);
  EXPECT_TRUE(w->flags & kQVWIND_POSITION_PENDING);
  QV_WIND_SHOW(w);
  EXPECT_FALSE(w->flags & kQVWIND_POSITION_PENDING);
}

TEST_F(WindTest, KillSendsCloseAndDisposeOnceAndFreesTheElements) {
  QVWIND* w = New();
  QVELEMENT* e = AddRecorded(w, 1);
  (void)e;
  Clear();
  // the view's own close and dispose come first; the kill does not repeat them
  _QV_WIND_CLICKHOOK(w->view, kQVWIND_MSG_WILL_CLOSE, nullptr, reinterpret_cast<std::uintptr_t>(w));
  _QV_WIND_CLICKHOOK(w->view, kQVWIND_MSG_WILL_CLOSE, nullptr, reinterpret_cast<std::uintptr_t>(w));
  QV_WIND_KILL(w);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_WILL_CLOSE), 1);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_DISPOSE), 1);
  EXPECT_EQ(gElemCalls.size(), 1u);  // the element's dispose
  EXPECT_EQ(gElemCalls[0].message, kQVELEM_MSG_DISPOSE);
  EXPECT_FALSE(QV_WIND_EXISTS(w));
  QV_WIND_KILL(w);  // gone: nothing
}

TEST_F(WindTest, OptionCloseAsksEachWindowOfTheClassUntilOneAnswers) {
  QVWIND* a = New(kQVVIEW_CLOSE, FOURCC("cls1"));
  QVWIND* other = New(kQVVIEW_CLOSE, FOURCC("cls2"));
  QVWIND* b = New(kQVVIEW_CLOSE, FOURCC("cls1"));
  QVWIND* c = New(kQVVIEW_CLOSE, FOURCC("cls1"));
  gHookAnswersFor[b][kQVWIND_MSG_CLOSE] = 1;
  gMACOS->modifierWord = kOSMOD_OPTION;
  Clear();
  Close(c);
  EXPECT_EQ(HookCount(a, kQVWIND_MSG_CLOSE), 1);
  EXPECT_EQ(HookCount(b, kQVWIND_MSG_CLOSE), 1);
  EXPECT_EQ(HookCount(c, kQVWIND_MSG_CLOSE), 0);  // b answered first
  EXPECT_EQ(HookCount(other, kQVWIND_MSG_CLOSE), 0);
  gMACOS->modifierWord = 0;
  Clear();
  Close(c);
  EXPECT_EQ(gHookCalls.size(), 2u);  // may-close, then close to c only
  EXPECT_EQ(HookCount(c, kQVWIND_MSG_CLOSE), 1);
}

TEST_F(WindTest, ACloseRefusedByMayCloseBeepsAndKeepsTheWindow) {
  QVWIND* w = New();
  gHookAnswers[kQVWIND_MSG_MAY_CLOSE] = 1;
  Clear();
  EXPECT_EQ(Close(w), 1u);
  EXPECT_EQ(Beeps(), 1u);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_CLOSE), 0);
  QV_WIND_HIT_CLOSEBOX(w);
  EXPECT_EQ(Beeps(), 3u);  // the check's beep and the close box's
  EXPECT_TRUE(QV_WIND_EXISTS(w));
  EXPECT_TRUE(w->view->visible);
  // the standard handler hides a window that is not modal
  gHookAnswers.clear();
  EXPECT_EQ(QV_WIND_HANDLE_STD_EVENT(w, kQVWIND_MSG_CLOSE, 0, 0, nullptr, 0), 1u);
  EXPECT_FALSE(w->view->visible);
}

TEST_F(WindTest, TabOrderTogglesASingleEntryAndSkipsDisabledEntriesBothWays) {
  QVWIND* w = New();
  Add(w, kQVELEM_USER, 1);
  QV_WIND_ADD_FOCUS(w, 1);
  EXPECT_EQ(QV_WIND_NEXT_FOCUS(w), 1);
  EXPECT_EQ(gFOCUSINDEX, 1);
  EXPECT_EQ(QV_WIND_NEXT_FOCUS(w), 0);  // the only entry loses it again
  EXPECT_EQ(gFOCUSINDEX, 0);
  EXPECT_EQ(QV_WIND_NEXT_FOCUS(w), 1);

  for (u16 i = 2; i <= 4; ++i) {
    Add(w, kQVELEM_USER, i);
    QV_WIND_ADD_FOCUS(w, i);
  }
  QV_WIND_ADD_FOCUS(w, 2);  // already in: not twice
  EXPECT_EQ(w->focusCount, 4);
  QV_ELEMENT_SETSTATE(w, 2, 0);
  QV_WIND_SETFOCUS(w, 1);
  EXPECT_EQ(QV_WIND_NEXT_FOCUS(w), 3);
  EXPECT_EQ(QV_WIND_NEXT_FOCUS(w), 4);
  EXPECT_EQ(QV_WIND_NEXT_FOCUS(w), 1);  // wraps
  EXPECT_EQ(QV_WIND_PREV_FOCUS(w), 4);  // from the first back to the last
  EXPECT_EQ(QV_WIND_PREV_FOCUS(w), 3);
  EXPECT_EQ(QV_WIND_PREV_FOCUS(w), 1);  // past the disabled 2
  // tab and shift-tab through the key routing; the hook hears the tab
  QV_WIND_SELECT(w);
  Clear();
  _QV_WIND_KEY_ALL(9);
  EXPECT_EQ(gFOCUSINDEX, 3);
  gMACOS->modifierWord = kOSMOD_SHIFT;
  _QV_WIND_KEY_ALL(9);
  EXPECT_EQ(gFOCUSINDEX, 1);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_KEY), 2);
  // killing the focused element clears the focus and its chain entry
  QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, 1));
  EXPECT_EQ(gFOCUSWINDOW, w);
  EXPECT_EQ(gFOCUSINDEX, 0);
  EXPECT_EQ(w->focusCount, 3);
}

u8 HalfSize(QVWIND*, u16* width, u16* height) {
  *width = 300;
  *height = 200;
  return 1;
}

TEST_F(WindTest, AWindowWithASizeHookNeverGetsResized) {
  QVWIND* w = New(kQVVIEW_CLOSE | kQVVIEW_GROW);
  QVWIND* plain = New(kQVVIEW_CLOSE | kQVVIEW_GROW);
  QV_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(&HalfSize));
  u16 width = 0;
  QV_WIND_GET_PROPERTY(w, 1, &width);
  EXPECT_EQ(width, 300);  // applied at once
  Clear();
  for (QVWIND* x : {w, plain}) {
    QVVIEWSIZE size{150, 500};
    _QV_WIND_CLICKHOOK(x->view, kQVVIEW_MSG_RESIZE, &size, reinterpret_cast<std::uintptr_t>(x));
    if (x == w) {
      EXPECT_EQ(size.width, 300);
      EXPECT_EQ(size.height, 200);
    }
  }
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_RESIZED), 0);
  EXPECT_EQ(HookCount(plain, kQVWIND_MSG_RESIZED), 1);
}

TEST_F(WindTest, BroadcastsVisitTheClassInListOrderAndSkipInactiveWindows) {
  QVWIND* a = New(kQVVIEW_CLOSE, FOURCC("cls1"));
  QVWIND* b = New(kQVVIEW_CLOSE, FOURCC("cls1"), false);  // hidden, so not active
  QVWIND* other = New(kQVVIEW_CLOSE, FOURCC("cls2"));
  QVWIND* c = New(kQVVIEW_PALETTE, FOURCC("cls1"));
  (void)other;
  Clear();
  EXPECT_EQ(QV_WIND_SEND_EVENT(50, 1, 2, 0, 1, FOURCC("cls1")), 0u);
  std::vector<QVWIND*> order;
  for (const HookCall& call : gHookCalls) order.push_back(call.window);
  EXPECT_EQ(order, (std::vector<QVWIND*>{a, b, c}));
  Clear();
  QV_WIND_SEND_EVENT(50, 1, 2, 0, 0, FOURCC("cls1"));
  for (const HookCall& call : gHookCalls) {
    EXPECT_NE(call.window, b);
    EXPECT_TRUE(QV_VIEW_IS_ACTIVE(call.window->view));
  }
  gHookAnswersFor[a][50] = 7;
  Clear();
  EXPECT_EQ(QV_WIND_SEND_EVENT(50, 0, 0, 0, 1, 0), 7u);
  EXPECT_EQ(gHookCalls.size(), 1u);
}

TEST_F(WindTest, SelectAllWithoutAFocusGoesToTheTopDialogElseTheTopDocument) {
  QVWIND* doc = New();
  Clear();
  QV_WIND_HANDLE_EDIT_MENU(kQVWIND_MSG_SELECT_ALL);
  EXPECT_EQ(HookCount(doc, kQVWIND_MSG_SELECT_ALL), 1);
  QVWIND* dlg = New(kQVVIEW_DIALOG);
  QV_WIND_SETFOCUS(nullptr, 0);
  Clear();
  QV_WIND_HANDLE_EDIT_MENU(kQVWIND_MSG_SELECT_ALL);
  EXPECT_EQ(HookCount(dlg, kQVWIND_MSG_SELECT_ALL), 1);
  EXPECT_EQ(HookCount(doc, kQVWIND_MSG_SELECT_ALL), 0);
  // with a focus window: its hook, with the focused element
  Add(doc, kQVELEM_USER, 5);
  QV_WIND_ADD_FOCUS(doc, 5);
  QV_WIND_SETFOCUS(doc, 5);
  Clear();
  QV_WIND_HANDLE_EDIT_MENU(kQVWIND_MSG_SELECT_ALL);
  const auto calls = Calls(kQVWIND_MSG_SELECT_ALL);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window, doc);
  EXPECT_EQ(calls[0].b, 5);
}

TEST_F(WindTest, StandardButtonsAreFittedToTheirTitles) {
  struct Case {
    i16 cancelLeft;
    bool keepsLeft;
  } cases[] = {{200, false}, {10, true}};
  for (const Case& c : cases) {
    QVWIND* w = New(kQVVIEW_DIALOG);
    Add(w, kQVELEM_BUTTON, 1, {100, 300, 120, 380});
    Add(w, kQVELEM_BUTTON, 2, {100, c.cancelLeft, 120, i16(c.cancelLeft + 60)});
    GDI* g = QV_VIEW_GET_GDI(w->view);
    GDISAVE save{};
    GDI_ENTER(g, &save);
    GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[1], g->face, ap.appearance.fontSizes[1]);
    const i16 wide = std::max(GDI_GET_TEXT_WIDTH(g, reinterpret_cast<ConstStringPtr>("\002OK")),
                              GDI_GET_TEXT_WIDTH(g, reinterpret_cast<ConstStringPtr>("\006Cancel")));
    GDI_LEAVE(g, &save);
    _QV_WIND_CLEANUP_BUTTONS(w);
    QVRECT def{}, cancel{};
    QV_ELEMENT_GETPOS(w, 1, &def);
    QV_ELEMENT_GETPOS(w, 2, &cancel);
    EXPECT_EQ(def.right, 380);
    EXPECT_EQ(def.right - def.left, wide + 20);
    if (c.keepsLeft) {
      EXPECT_EQ(cancel.left, 10);
      EXPECT_EQ(cancel.right, wide + 30);
    } else {
      EXPECT_EQ(cancel.right, def.left - 15);
      EXPECT_EQ(cancel.right - cancel.left, wide + 20);
    }
    QV_WIND_KILL(w);
  }
  // a default button with a title of its own is left alone
  QVWIND* w = New(kQVVIEW_DIALOG);
  QVELEMENT* own = Add(w, kQVELEM_BUTTON, 1, {100, 300, 120, 380}, "Start");
  own->flags |= kQVELEM_DEFAULT;
  _QV_WIND_CLEANUP_BUTTONS(w);
  EXPECT_EQ(own->rect.left, 300);
}

TEST_F(WindTest, ClicksReachTheElementTheHookAndTheStandardFlip) {
  QVWIND* w = New();
  Add(w, kQVELEM_CHECKBOX, 1, {10, 10, 30, 90});
  Add(w, kQVELEM_CHECKBOX, 2, {40, 10, 60, 90});
  QV_ELEMENT_SETSTATE(w, 2, 0);
  Clear();
  QVPOINT p{20, 20};
  // the button comes up where it went down, so the check box's tracking counts the click
  QVPOINT global{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &p, &global);
  const OS_MOUSE_SAMPLE up{OS_POINT{global.v, global.h}, false, 1};
  OS_INPUT_SCRIPT(&up, 1);
  EXPECT_EQ(_QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w)), 1u);
  auto hits = Calls(kQVWIND_MSG_HIT);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].b, 1);
  QV_WIND_HANDLE_STD_EVENT(w, kQVWIND_MSG_HIT, 0, 1, hits[0].element, hits[0].x);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), 1);
  p = QVPOINT{50, 20};
  _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
  EXPECT_EQ(Calls(kQVWIND_MSG_HIT_DISABLED).size(), 1u);
  // a hook answering "before click" drops it
  gHookAnswers[kQVWIND_MSG_BEFORE_CLICK] = 1;
  Clear();
  p = QVPOINT{20, 20};
  EXPECT_EQ(_QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w)), 0u);
  EXPECT_TRUE(Calls(kQVWIND_MSG_HIT).empty());
  // nowhere: message 1
  gHookAnswers.clear();
  p = QVPOINT{200, 200};
  _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
  EXPECT_EQ(Calls(kQVWIND_MSG_CLICK).size(), 1u);
}

}  // namespace
