// Pane sets on the window layer: the messages pages hear when they are built, shown, switched and
// taken down, refusals, tab states, clicks into nested sets, the page area and the services entries.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "menu_fixture.h"
#include "ui/qv_dlg.h"
#include "ui/qv_pane.h"
#include "ui/qv_ui.h"
#include "wind_fixture.h"

namespace {

void Put16(std::vector<u8>* b, u16 v) {
  b->push_back(u8(v >> 8));
  b->push_back(u8(v));
}

// An item list of user areas.
OS_RESOURCE Ditl(i16 id, const std::vector<QVRECT>& rects) {
  std::vector<u8> d;
  Put16(&d, u16(rects.size() - 1));
  for (const QVRECT& r : rects) {
    d.insert(d.end(), {0, 0, 0, 0});
    for (i16 v : {r.top, r.left, r.bottom, r.right}) Put16(&d, u16(v));
    d.push_back(0);
    d.push_back(0);
  }
  return {FOURCC("DITL"), id, d};
}

// The tab strip as the pane sets see it: the state of each tab number.
std::map<u32, u16> gTabState;
std::vector<u32> gTabsAdded;
i16 gTabChosen = 0;
int gStripSlot;
const QVPANETABS kTabs = {
    [](QVWIND*, u16, u16) { return reinterpret_cast<NTABSTRIP*>(&gStripSlot); },
    [](NTABSTRIP*, ConstStringPtr, u32 id) -> u8 {
      gTabsAdded.push_back(id);
      gTabState[id] = 1;
      return 1;
    },
    [](NTABSTRIP*, u32 id, u16 state) { gTabState[id] = state; },
    [](NTABSTRIP*) { return gTabChosen; },
};

constexpr u32 kA = FOURCC("PGA "), kB = FOURCC("PGB "), kN = FOURCC("PGN ");
constexpr QVRECT kArea{20, 10, 120, 210};

class PaneTest : public WindFixture {
 protected:
  MenuResources* res = nullptr;
  QVWIND* c = nullptr;
  void SetUp() override {
    WindFixture::SetUp();
    res = new MenuResources({Ditl(900, {{0, 0, 20, 40}, {30, 0, 50, 40}}), Ditl(901, {{5, 5, 25, 45}}),
                             Ditl(902, {{2, 2, 12, 22}})});
    gTabState.clear();
    gTabsAdded.clear();
    gTabChosen = 0;
    QV_PANE_SET_TABS(nullptr);
    gDLGRESULT = 0;
    c = New();
    Add(c, kQVELEM_USER, 1, kArea);
    Clear();
  }
  void TearDown() override {
    QV_PANE_SET_TABS(nullptr);
    WindFixture::TearDown();
    delete res;
  }
  QVPANE* TwoPages(u32 flags = kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS) {
    QVPANE* p = QV_PANE_NEW(c, 1, nullptr, flags);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(QV_PANE_ADD(p, reinterpret_cast<const u8*>("\1A"), kA, 900, 0, RecordingHook, nullptr));
    EXPECT_TRUE(QV_PANE_ADD(p, reinterpret_cast<const u8*>("\1B"), kB, 901, 0, RecordingHook, nullptr));
    return p;
  }
  // The messages every window but the container heard, in order (without the asks whether a page
  // may close).
  static std::vector<i16> PageMessages(QVWIND* container) {
    std::vector<i16> out;
    for (const HookCall& h : gHookCalls)
      if (h.window != container && h.message != kQVWIND_MSG_DRAW && h.message != kQVWIND_MSG_BEFORE_CLICK &&
          h.message != kQVWIND_MSG_MAY_CLOSE)
        out.push_back(h.message);
    return out;
  }
};

TEST_F(PaneTest, BuildingShowingAndSwitchingPagesSendTheirMessagesInOrder) {
  QVPANE* p = TwoPages();
  EXPECT_TRUE(PageMessages(c).empty());  // ordinary sets build pages only when shown
  EXPECT_EQ(c->hook, _QV_PANE_WIND_CONTAINER_EVENTS);
  EXPECT_EQ(c->view->hook, _QV_PANE_VIEW_EVENTS);

  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 1));
  EXPECT_EQ(PageMessages(c), (std::vector<i16>{18, 7, 8}));
  QVWIND* a = QV_PANE_GET_SELECTED_WIND(p);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(QV_PANE_GET_PANE(a), p);
  EXPECT_EQ(QV_PANE_GET_PANE(c), nullptr);
  EXPECT_EQ(a->view, c->view);
  EXPECT_TRUE(QV_WIND_IS_DRAWABLE(a));
  EXPECT_EQ(a->flags & (kQVWIND_PAGE | kQVWIND_READY), kQVWIND_PAGE | kQVWIND_READY);
  // the page's items lie inside the area
  EXPECT_EQ(Indexes(a).size(), 2u);
  QVRECT r{};
  ASSERT_TRUE(QV_ELEMENT_GETPOS(a, 2, &r));
  EXPECT_EQ(r.top, kArea.top + 30);
  EXPECT_EQ(r.left, kArea.left);
  // the container's owner hears of the new page
  auto v = Calls(kQVWIND_MSG_VALUE);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].window, c);
  EXPECT_EQ(v[0].b, 1);
  EXPECT_EQ(v[0].x, kA);

  Clear();
  EXPECT_TRUE(QV_PANE_SELECT(p, kA, 1));  // already shown: nothing is sent
  EXPECT_TRUE(gHookCalls.empty());

  // a switch keeps the old page's edits whatever the last dialog said
  gDLGRESULT = 0;
  Clear();
  ASSERT_TRUE(QV_PANE_SELECT(p, kB, 1));
  EXPECT_EQ(PageMessages(c), (std::vector<i16>{38, 9, 20, 19, 18, 7, 8}));
  EXPECT_FALSE(QV_WIND_EXISTS(a));
  EXPECT_EQ(QV_PANE_GET_SELECTED(p), kB);

  Clear();
  EXPECT_FALSE(QV_PANE_SELECT(p, FOURCC("none"), 1));  // an unknown page takes the shown one down
  EXPECT_EQ(QV_PANE_GET_SELECTED(p), 0u);
  EXPECT_TRUE(QV_PANE_SELECT(p, 0, 1));  // nothing shown and id 0: true
  QV_PANE_KILL(p);
  EXPECT_EQ(c->hook, RecordingHook);
  EXPECT_EQ(c->savedHook, nullptr);
}

TEST_F(PaneTest, KillingTheSetKeepsOrDropsEditsByTheDialogsResult) {
  struct Case {
    bool dialog;
    u16 result;
    std::vector<i16> heard;
  };
  const Case cases[] = {
      {true, 1, {38, 9, 20, 19}},
      {true, 0, {39, 9, 20, 19}},
      {false, 0, {38, 9, 20, 19}},  // no dialog of its own: the last dialog's answer does not count
  };
  for (const Case& k : cases) {
    QV_WIND_KILL(c);
    c = New(k.dialog ? kQVVIEW_DIALOG : kQVVIEW_CLOSE);
    Add(c, kQVELEM_USER, 1, kArea);
    QVPANE* p = TwoPages();
    ASSERT_TRUE(QV_PANE_SELECT(p, kA, 1));
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(c->elements, 1);
    EXPECT_EQ(e->handler, _QV_PANE_ELEMENT_HOOK);
    gDLGRESULT = k.result;
    Clear();
    QV_PANE_KILL(p);
    EXPECT_EQ(PageMessages(c), k.heard) << k.dialog << k.result;
    EXPECT_NE(e->handler, _QV_PANE_ELEMENT_HOOK);
    EXPECT_EQ(c->paneSets, nullptr);
    EXPECT_EQ(c->hook, RecordingHook);
    for (QVWIND* w = gWINDLIST; w; w = w->next) EXPECT_EQ(w, c);  // no page window left
  }
}

TEST_F(PaneTest, RefusalsKeepTheOldPageOrLeaveNothingShown) {
  QV_PANE_SET_TABS(&kTabs);
  QVPANE* p = TwoPages(kQVPANE_ELEMENT_RECT);
  EXPECT_EQ(gTabsAdded, (std::vector<u32>{1, 2}));
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 1));
  EXPECT_EQ(gTabState[1], 2);
  QVWIND* a = QV_PANE_GET_SELECTED_WIND(p);

  // the shown page refuses to close: beep, the tabs show it again
  gHookAnswersFor[a][kQVWIND_MSG_MAY_CLOSE] = 1;
  gTabState[1] = 1, gTabState[2] = 2;  // as the strip left them after the press
  const u32 beeps = Beeps();
  EXPECT_FALSE(QV_PANE_SELECT(p, kB, 0));
  EXPECT_EQ(Beeps(), beeps + 1);
  EXPECT_EQ(QV_PANE_GET_SELECTED_WIND(p), a);
  EXPECT_EQ(gTabState[1], 2);
  EXPECT_EQ(gTabState[2], 1);
  gHookAnswersFor.clear();

  // the new page refuses its init: nothing shown, its tab disabled
  gHookAnswers[kQVWIND_MSG_INIT] = 1;
  EXPECT_FALSE(QV_PANE_SELECT(p, kB, 1));
  gHookAnswers.clear();
  EXPECT_EQ(QV_PANE_GET_SELECTED(p), 0u);
  EXPECT_EQ(QV_PANE_GET_SELECTED_WIND(p), nullptr);
  EXPECT_EQ(gTabState[2], 0);
  EXPECT_FALSE(QV_WIND_EXISTS(a));

  // disabling the shown page's tab takes the page down
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 1));
  a = QV_PANE_GET_SELECTED_WIND(p);
  EXPECT_TRUE(QV_PANE_SET_TAB_STATE(p, kA, 0));
  EXPECT_FALSE(QV_WIND_EXISTS(a));
  EXPECT_EQ(QV_PANE_GET_SELECTED(p), 0u);
  EXPECT_EQ(gTabState[1], 0);
  EXPECT_FALSE(QV_PANE_SET_TAB_STATE(p, FOURCC("none"), 1));
  QV_PANE_KILL(p);
}

TEST_F(PaneTest, APressedTabSelectsItsPage) {
  QV_PANE_SET_TABS(&kTabs);
  QVPANE* p = TwoPages(kQVPANE_ELEMENT_RECT);
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 1));
  QVELEMENT* strip = QV_ELEMENT_FIND_BY_INDEX(c->elements, 1);
  gTabChosen = 2;
  Clear();
  EXPECT_EQ(_QV_WIND_CALL(c, kQVWIND_MSG_HIT, 0, 1, strip, 0), 0u);
  EXPECT_EQ(QV_PANE_GET_SELECTED(p), kB);
  EXPECT_EQ(HookCount(c, kQVWIND_MSG_HIT), 0);  // the owner does not see the strip's press
  QV_PANE_KILL(p);
}

// A page whose init makes a pane set of its own over its first item.
QVPANE* gNested = nullptr;
u32 OuterPageHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* user) {
  if (message == kQVWIND_MSG_INIT) {
    gNested = QV_PANE_NEW(w, 1, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
    QV_PANE_ADD(gNested, nullptr, kN, 902, 0, RecordingHook, nullptr);
  }
  if (message == kQVWIND_MSG_DID_SHOW) QV_PANE_SELECT(gNested, kN, 0);
  if (message == kQVWIND_MSG_DISPOSE) QV_PANE_KILL(gNested);
  return RecordingHook(w, message, a, b, e, x, user);
}

TEST_F(PaneTest, AClickInANestedSetReachesItsPagesElementAndOneOnAHiddenPageTheContainer) {
  QVPANE* p = QV_PANE_NEW(c, 1, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
  ASSERT_TRUE(QV_PANE_ADD(p, nullptr, kA, 900, 0, OuterPageHook, nullptr));
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 0));
  QVWIND* outer = QV_PANE_GET_SELECTED_WIND(p);
  QVWIND* inner = QV_PANE_GET_SELECTED_WIND(gNested);
  ASSERT_NE(inner, nullptr);
  QVELEMENT* target = QV_ELEMENT_FIND_BY_INDEX(inner->elements, 1);
  // the nested page's item lies at its own origin inside the outer page's item inside the area
  EXPECT_EQ(target->rect.top, kArea.top + 2);
  EXPECT_EQ(target->rect.left, kArea.left + 2);
  QVPOINT pt{i16(kArea.top + 5), i16(kArea.left + 5)};
  Clear();
  c->view->hook(c->view, kQVVIEW_MSG_CLICK, &pt, c->view->refcon);
  auto hits = Calls(kQVWIND_MSG_HIT);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].window, inner);
  EXPECT_EQ(hits[0].element, target);

  // a page that took its container's not-drawable flag is passed over
  QV_PANE_SELECT(p, 0, 0);
  c->flags |= kQVWIND_NOT_DRAWABLE;
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 0));
  outer = QV_PANE_GET_SELECTED_WIND(p);
  EXPECT_FALSE(QV_WIND_IS_DRAWABLE(outer));
  Clear();
  c->view->hook(c->view, kQVVIEW_MSG_CLICK, &pt, c->view->refcon);
  hits = Calls(kQVWIND_MSG_HIT);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].window, c);
  EXPECT_EQ(hits[0].b, 1);
  c->flags &= ~kQVWIND_NOT_DRAWABLE;
  QV_PANE_KILL(p);
  for (QVWIND* w = gWINDLIST; w; w = w->next) EXPECT_EQ(w, c);
}

// The shown page settles the area's corner: 40 further right and a bottom above 0 clamped to 0.
u32 CornerHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* user) {
  if (message == kQVWIND_MSG_RESIZED && x) {
    auto* corner = reinterpret_cast<QVPOINT*>(x);
    corner->h = i16(corner->h + 40);
    corner->v = i16(-5);
  }
  return RecordingHook(w, message, a, b, e, x, user);
}

TEST_F(PaneTest, SetPosKeepingEveryValueStillLetsThePageMoveTheCorner) {
  QVPANE* p = QV_PANE_NEW(c, 1, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
  ASSERT_TRUE(QV_PANE_ADD(p, nullptr, kA, 900, 0, RecordingHook, nullptr));
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 0));
  QVRECT r{};
  ASSERT_TRUE(QV_PANE_SET_POS(p, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF));
  ASSERT_TRUE(QV_PANE_GET_POS(p, &r));
  EXPECT_EQ(r.top, kArea.top);
  EXPECT_EQ(r.left, kArea.left);
  EXPECT_EQ(r.bottom, kArea.bottom);
  EXPECT_EQ(r.right, kArea.right);
  // moving the area moves the page's items with it
  ASSERT_TRUE(QV_PANE_SET_POS(p, 30, 40, 100, 50));
  QVRECT item{};
  ASSERT_TRUE(QV_ELEMENT_GETPOS(QV_PANE_GET_SELECTED_WIND(p), 1, &item));
  EXPECT_EQ(item.top, 40);
  EXPECT_EQ(item.left, 30);
  QVRECT element{};
  ASSERT_TRUE(QV_ELEMENT_GETPOS(c, 1, &element));
  EXPECT_EQ(element.bottom, 90);  // without a tab strip the element follows the area
  QV_PANE_KILL(p);

  p = QV_PANE_NEW(c, 1, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
  ASSERT_TRUE(QV_PANE_ADD(p, nullptr, kA, 900, 0, CornerHook, nullptr));
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 0));
  QVRECT before{};
  QV_PANE_GET_POS(p, &before);
  ASSERT_TRUE(QV_PANE_SET_POS(p, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF));
  QV_PANE_GET_POS(p, &r);
  EXPECT_EQ(r.top, before.top);
  EXPECT_EQ(r.right, before.right + 40);
  EXPECT_EQ(r.bottom, 0);
  QV_PANE_KILL(p);
  EXPECT_FALSE(QV_PANE_SET_POS(nullptr, 0, 0, 0, 0));
  EXPECT_FALSE(QV_PANE_GET_POS(nullptr, &r));
}

TEST_F(PaneTest, KeptPagesAreBuiltWhenAddedAndOnlyHiddenWhenSwitching) {
  QVPANE* p = TwoPages(kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS | kQVPANE_KEEP_PAGES);
  EXPECT_EQ(PageMessages(c), (std::vector<i16>{18, 9, 18, 9}));
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 0));
  QVWIND* a = QV_PANE_GET_SELECTED_WIND(p);
  EXPECT_TRUE(QV_WIND_IS_DRAWABLE(a));
  Clear();
  ASSERT_TRUE(QV_PANE_SELECT(p, kB, 0));
  EXPECT_EQ(PageMessages(c), (std::vector<i16>{38, 9, 7, 8}));
  EXPECT_TRUE(QV_WIND_EXISTS(a));
  EXPECT_FALSE(QV_WIND_IS_DRAWABLE(a));
  Clear();
  QV_PANE_KILL(p);
  EXPECT_EQ(HookCount(a, kQVWIND_MSG_DISPOSE), 1);
  EXPECT_FALSE(QV_WIND_EXISTS(a));
}

TEST_F(PaneTest, AWindowKilledWithItsSetsStillUpTakesThemDown) {
  QVPANE* p = TwoPages();
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 0));
  QVWIND* a = QV_PANE_GET_SELECTED_WIND(p);
  Logged();
  Clear();
  QV_WIND_KILL(c);
  EXPECT_TRUE(LoggedLine({"[DEBUG] There is a View killed while there were still Panes with that view"}));
  EXPECT_EQ(HookCount(a, kQVWIND_MSG_DISPOSE), 1);
  EXPECT_EQ(gWINDLIST, nullptr);
  EXPECT_EQ(gVIEWLIST, nullptr);
}

TEST_F(PaneTest, AContainerHookWithoutSetsLogsAndAnswersZero) {
  Logged();
  EXPECT_EQ(_QV_PANE_WIND_CONTAINER_EVENTS(c, kQVWIND_MSG_IDLE, 0, 0, nullptr, 0, nullptr), 0u);
  EXPECT_TRUE(LoggedLine({"Pane is nill"}));
}

TEST_F(PaneTest, TheServicesMakeASetWithOnePageShownAtOnce) {
  const QVUISERVICES* ui = QV_UI_TABLE();
  ASSERT_NE(ui->paneSetNew, nullptr);
  void* pane = ui->paneSetNew(c, 1, 7, 900, RecordingHook, nullptr);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(PageMessages(c), (std::vector<i16>{18, 7, 8}));
  EXPECT_EQ(QV_PANE_GET_SELECTED(static_cast<QVPANE*>(pane)), 7u);
  EXPECT_EQ(ui->paneSetNew(c, 99, 7, 900, RecordingHook, nullptr), nullptr);  // no such element
  Clear();
  ui->paneSetKill(pane);
  EXPECT_EQ(PageMessages(c), (std::vector<i16>{38, 9, 20, 19}));
  EXPECT_EQ(c->paneSets, nullptr);
}

TEST_F(PaneTest, TheFocusWalksFromAPageToTheNextSetsPageOrTheContainer) {
  Add(c, kQVELEM_USER, 2, {130, 10, 200, 210});
  QVPANE* first = QV_PANE_NEW(c, 1, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
  QVPANE* second = QV_PANE_NEW(c, 2, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
  ASSERT_TRUE(QV_PANE_ADD(first, nullptr, kA, 900, 0, RecordingHook, nullptr));
  ASSERT_TRUE(QV_PANE_ADD(second, nullptr, kB, 901, 0, RecordingHook, nullptr));
  ASSERT_TRUE(QV_PANE_SELECT(first, kA, 0));
  ASSERT_TRUE(QV_PANE_SELECT(second, kB, 0));
  QVWIND* a = QV_PANE_GET_SELECTED_WIND(first);
  QVWIND* b = QV_PANE_GET_SELECTED_WIND(second);
  EXPECT_EQ(QV_PANE_WALK_FWD(a), c);  // the later page has no focus chain yet
  QV_WIND_ADD_FOCUS(b, 1);
  EXPECT_EQ(QV_PANE_WALK_FWD(a), b);
  EXPECT_EQ(QV_PANE_WALK_FWD(b), c);
  const u32 beeps = Beeps();
  EXPECT_EQ(QV_PANE_WALK_FWD(c), c);
  EXPECT_EQ(Beeps(), beeps + 1);
  QV_PANE_KILL(second);
  QV_PANE_KILL(first);
  EXPECT_EQ(c->hook, RecordingHook);
}

}  // namespace

namespace {

TEST_F(PaneTest, AWholeWindowSetFollowsTheWindowsSizeWithoutTheOwnerHearingOfIt) {
  QVPANE* p = QV_PANE_NEW(c, 1, nullptr, kQVPANE_NO_TABS | kQVPANE_FOLLOW_SIZE);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->flags & kQVPANE_WHOLE_WINDOW);  // neither the element's rectangle nor one given
  ASSERT_TRUE(QV_PANE_ADD(p, nullptr, kA, 900, 0, RecordingHook, nullptr));
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 0));
  QVVIEWSIZE size{150, 260};
  Clear();
  c->view->hook(c->view, kQVVIEW_MSG_RESIZE, &size, c->view->refcon);
  QVRECT r{};
  ASSERT_TRUE(QV_PANE_GET_POS(p, &r));
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.bottom, 150);
  EXPECT_EQ(r.right, 260);
  EXPECT_EQ(HookCount(c, kQVWIND_MSG_RESIZED), 0);
  EXPECT_EQ(HookCount(QV_PANE_GET_SELECTED_WIND(p), kQVWIND_MSG_RESIZED), 1);  // the page settles the corner
  QV_PANE_KILL(p);
}

}  // namespace
