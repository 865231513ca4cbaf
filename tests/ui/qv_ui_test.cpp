// The window layer's services table as the framework and the modules below it use it, and the
// scripted input that drives it through the program's own event loop.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include <fstream>
#include <sstream>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/res.h"
#include "platform/os_clock.h"
#include "support/temp_home.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/qv_ui_script.h"
#include "wind_fixture.h"

namespace {

class UiTableTest : public WindFixture {
 protected:
  const QVUISERVICES* ui = QV_UI_TABLE();
  std::string folder;

  void SetUp() override {
    WindFixture::SetUp();
    QV_UI_INSTALL(ui);
    char tmpl[] = "/tmp/tavik-uiscript-XXXXXX";
    folder = MakeTempHome(tmpl);
  }
  void TearDown() override {
    QV_UI_SCRIPT_KILL();
    QV_UI_INSTALL(nullptr);
    RemoveTempHome(folder);
    WindFixture::TearDown();
  }
  // Turns the event loop until its queue is empty.
  static void Drain() {
    for (int i = 0; i < 100 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    EXPECT_EQ(OS_EVENT_PENDING(), 0u);
  }
  // Runs the script to its end, one frame at a time, with the loop drained after each.
  void RunScript(const std::string& text) {
    QV_UI_SCRIPT_START_TEXT(text.data(), text.size(), folder);
    for (int i = 0; i < 200 && QV_UI_SCRIPT_RUNNING(); ++i) {
      QV_UI_SCRIPT_IDLE();
      Drain();
    }
    EXPECT_FALSE(QV_UI_SCRIPT_RUNNING());
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A window from the connections window's template with the recording hook.
  static QVWIND* Connections() {
    QVWIND* w = QV_UI_TABLE()->windowNew(1000, RecordingHook, nullptr);
    EXPECT_NE(w, nullptr);
    return w;
  }
};

TEST_F(UiTableTest, AWindowWithoutAHookIsADocumentThatItsCloseBoxHides) {
  QVWIND* w = ui->windowNew(4572, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->view->style, u32(kQVVIEW_DOCUMENT | kQVVIEW_CLOSE));
  EXPECT_EQ(w->view->dlogId, 4572);
  ui->windowSetTitle(w, reinterpret_cast<const u8*>("\005Stats"));
  ui->windowShow(w);
  Drain();
  EXPECT_TRUE(ui->windowVisible(w));
  EXPECT_EQ(w->view->window->title, "Stats");
  RunScript("click \"Stats\" close\n");
  EXPECT_TRUE(QV_WIND_EXISTS(w));
  EXPECT_FALSE(ui->windowVisible(w));
  ui->windowKill(w);
  EXPECT_FALSE(QV_WIND_EXISTS(w));
  EXPECT_EQ(ui->windowVisible(w), 0);  // a window that is gone is not looked into
}

TEST_F(UiTableTest, AMissingTemplateMakesNoWindow) {
  EXPECT_EQ(ui->windowNew(31999, nullptr, nullptr), nullptr);
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(UiTableTest, ARedrawIsMarkedAndDrawnByTheEventLoop) {
  QVWIND* w = Connections();
  ui->windowShow(w);
  Drain();
  Clear();
  ui->windowRedraw(w);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_DRAW), 0);
  EXPECT_GT(OS_EVENT_PENDING(), 0u);
  Drain();
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_DRAW), 1);
}

TEST_F(UiTableTest, ElementEntriesReachTheElements) {
  QVWIND* w = Connections();
  ui->elementSetTitle(w, 2, reinterpret_cast<const u8*>("\007Working"));
  QVELEMENT* status = QV_ELEMENT_FIND_BY_INDEX(w->elements, 2);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(status->title + 1), status->title[0]), "Working");
  ui->elementSetValue(w, 5, 42);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 5)->value, 42u);
  ui->elementSetVis(w, 3, 0);
  EXPECT_FALSE(QV_ELEMENT_GETVIS(w, 3));
  ui->elementSetState(w, 4, 0);
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 4));
  QVRECT r{};
  ASSERT_TRUE(ui->elementGetPos(w, 6, &r));
  r.right = i16(r.right - 10);
  ui->elementSetPos(w, 6, &r, 0);
  QVRECT again{};
  ASSERT_TRUE(ui->elementGetPos(w, 6, &again));
  EXPECT_EQ(again.right, r.right);
  EXPECT_FALSE(ui->elementGetPos(w, 99, &again));
}

TEST_F(UiTableTest, APopUpTakesItsItemsAndAnElementItsVariant) {
  QVWIND* w = Connections();
  const u8* items[] = {reinterpret_cast<const u8*>("\003One"), reinterpret_cast<const u8*>("\001-"),
                       reinterpret_cast<const u8*>("\005Three")};
  const u8 on[] = {1, 0, 1};
  ui->popupSetItems(w, 5, 3999, items, on, 3, 3);
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 5);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->menu, nullptr);
  EXPECT_EQ(e->menu, QV_MENU_GET_REF(3999));
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(e->menu), 3);
  Str255 text{};
  QV_MENU_GET_ITEM_TEXT(e->menu, 3, text);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]), "Three");
  EXPECT_FALSE(QV_MENU_GET_ITEM_ENABLE(e->menu, 2));
  EXPECT_TRUE(QV_MENU_GET_ITEM_ENABLE(e->menu, 1));
  EXPECT_EQ(e->value, 3u);
  // Filled again, the same menu takes the new items; without items it keeps what it has.
  ui->popupSetItems(w, 5, 3999, items, on, 1, 1);
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(e->menu), 1);
  ui->popupSetItems(w, 5, 3999, nullptr, nullptr, 0, 1);
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(e->menu), 1);
  ui->popupSetItems(w, 99, 3999, items, on, 3, 1);  // no such element: nothing
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(e->menu), 1);
  ui->elementSetVariant(w, 5, 1);
  EXPECT_EQ(e->variant, 1);
  QV_MENU_KILL(QV_MENU_GET_REF(3999));
}

TEST_F(UiTableTest, ValuesReadBackAndOneIdlePassReachesEveryWindow) {
  QVWIND* w = New();
  QVWIND* other = New();
  ASSERT_TRUE(w && other);
  ASSERT_NE(Add(w, kQVELEM_CHECKBOX, 1, {10, 10, 26, 200}, "Keep"), nullptr);
  ASSERT_NE(Add(w, kQVELEM_USER, 2, {40, 10, 60, 200}), nullptr);
  ASSERT_NE(Add(w, kQVELEM_POPUP, 3, {70, 10, 90, 200}), nullptr);
  ui->elementSetValue(w, 1, 1);
  EXPECT_EQ(ui->elementGetValue(w, 1), 1);
  ui->elementSetValue(w, 1, 0);
  EXPECT_EQ(ui->elementGetValue(w, 1), 0);
  // a pop-up's item, chosen when its items are given, as the user's pick reads it back
  const u8* items[] = {reinterpret_cast<const u8*>("Default"), reinterpret_cast<const u8*>("Speakers")};
  ui->popupSetItems(w, 2, 3998, items, nullptr, 2, 2);
  EXPECT_EQ(ui->elementGetValue(w, 2), 2);
  ui->popupSetItems(w, 3, 3997, items, nullptr, 2, 1);
  EXPECT_EQ(ui->elementGetValue(w, 3), 1);  // a pop-up with no control of its own holds its item itself
  EXPECT_EQ(ui->elementGetValue(w, 99), 0);
  EXPECT_EQ(ui->elementGetValue(nullptr, 1), 0);
  Clear();
  ui->windowIdleAll();
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_IDLE), 1);
  EXPECT_EQ(HookCount(other, kQVWIND_MSG_IDLE), 1);
  QV_MENU_KILL(QV_MENU_GET_REF(3998));
  QV_MENU_KILL(QV_MENU_GET_REF(3997));
}

TEST_F(UiTableTest, ItemsAreAppendedFromALoadedListAndRemovedByRange) {
  QVWIND* w = Connections();
  auto* items = static_cast<QVDITEM*>(GET_RESOURCE(FOURCC("DITL"), 4572));
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(ui->windAppendItems(w, items, 10, 0), 22);
  DISPOSE_RESOURCE(items);
  EXPECT_NE(QV_ELEMENT_FIND_BY_INDEX(w->elements, 10), nullptr);
  EXPECT_NE(QV_ELEMENT_FIND_BY_INDEX(w->elements, 11), nullptr);
  ui->windRemoveItems(w, 10, 11, 0);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 10), nullptr);
  EXPECT_NE(QV_ELEMENT_FIND_BY_INDEX(w->elements, 11), nullptr);
  EXPECT_EQ(ui->windAppendItems(w, nullptr, 1, 0), 0);
}

TEST_F(UiTableTest, ReturnAndEscapePressTheTopDialogsDefaultAndCancelWhenEnabled) {
  QVWIND* d = New(kQVVIEW_DIALOG);
  Add(d, kQVELEM_BUTTON, 1, {100, 200, 120, 260});
  Add(d, kQVELEM_BUTTON, 2, {100, 120, 120, 180});
  Drain();
  ASSERT_EQ(ui->topDialog(), d);
  Clear();
  EXPECT_EQ(ui->hitDefault(d), 1);
  EXPECT_EQ(ui->hitCancel(d), 1);
  const std::vector<HookCall> hits = Calls(kQVWIND_MSG_HIT);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].b, 1);
  EXPECT_EQ(hits[1].b, 2);
  QV_ELEMENT_SETSTATE(d, 1, 0);
  EXPECT_EQ(ui->hitDefault(d), 0);
  QVWIND* doc = New();
  EXPECT_EQ(ui->hitDefault(doc), 0);  // a document window has neither
  EXPECT_EQ(ui->hitCancel(doc), 0);
}

TEST_F(UiTableTest, EventsGoToActiveWindowsOnlyWhenAsked) {
  QVWIND* back = New(kQVVIEW_CLOSE, FOURCC("tst1"));
  QVWIND* front = New(kQVVIEW_CLOSE, FOURCC("tst1"));
  Drain();
  ASSERT_FALSE(QV_VIEW_IS_ACTIVE(back->view));
  gHookAnswersFor[back][71] = 5;
  gHookAnswersFor[front][71] = 0;
  Clear();
  EXPECT_EQ(ui->sendEvent(71, 'a', 0, 0, 1, 0), 0u);
  EXPECT_EQ(HookCount(back, 71), 0);
  EXPECT_EQ(ui->sendEvent(71, 'a', 0, 0, 0, FOURCC("tst1")), 5u);
  EXPECT_EQ(HookCount(back, 71), 1);
  EXPECT_EQ(ui->sendEvent(71, 'a', 0, 0, 0, FOURCC("othr")), 0u);
}

TEST_F(UiTableTest, TheWheelReachesTheWindowUnderThePointWithTheElementThere) {
  QVWIND* w = New();
  QVELEMENT* e = Add(w, kQVELEM_USER, 3, {10, 10, 60, 90});
  Drain();
  QVPOINT inside{30, 40};
  QVPOINT global{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &inside, &global);
  Clear();
  ui->mouseWheel(-3, global, 1);
  const std::vector<HookCall> wheel = Calls(kQVWIND_MSG_WHEEL);
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(i16(wheel[0].a), -3);
  EXPECT_EQ(wheel[0].b, 3);
  EXPECT_EQ(wheel[0].element, e);
  EXPECT_EQ(gMOUSE_WHEEL_HORIZ, 1);
  Clear();
  ui->mouseWheel(1, QVPOINT{-500, -500}, 0);  // over no window
  EXPECT_TRUE(Calls(kQVWIND_MSG_WHEEL).empty());
}

TEST_F(UiTableTest, AMinimumSizeGrowsASmallerWindowAndLeavesALargerOne) {
  QVWIND* w = Connections();
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  ASSERT_EQ(width, 520);
  ASSERT_EQ(height, 300);
  ui->windowSetMinSize(w, 200, 200);
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 300);
  ui->windowSetMinSize(w, 560, 320);
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  EXPECT_EQ(width, 560);
  EXPECT_EQ(height, 320);
  ui->windowClose(w);
  EXPECT_FALSE(QV_WIND_EXISTS(w));
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_WILL_CLOSE), 1);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_DISPOSE), 1);
}

TEST_F(UiTableTest, TheMovieLayersEntriesReachElementsWindowsAndViews) {
  QVWIND* w = ui->windowNewStyled(4572, kQVVIEW_PALETTE, RecordingHook, &folder);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ui->windowUserData(w), &folder);
  ui->windowSetClass(w, FOURCC("movi"));
  EXPECT_EQ(ui->windowClass(w), FOURCC("movi"));
  const QVRECT r{2, 2, 40, 8};
  EXPECT_EQ(ui->elementAdd(w, 30, kQVELEM_USER, &r), 30);
  QVELEMENT* e = ui->elementGet(w, 30);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ui->elementGet(w, 31), nullptr);
  QVRECT got{};
  ASSERT_TRUE(ui->elementRect(e, &got));
  EXPECT_EQ(got.bottom, 40);
  EXPECT_TRUE(ui->elementGetVis(w, 30));
  // a value goes on in its type's width: the element hears the type and a pointer to the number
  static int sets = 0;
  static u16 seenType = 0, seen = 0;
  sets = 0;
  _QV_ELEMENT_TEST_KIND_HANDLER(kQVELEM_USER, [](QVELEMENT* el, i16 message, u16 a, std::uintptr_t b, void* st) -> u32 {
    if (message == kQVELEM_MSG_SET_VALUE) {
      ++sets;
      seenType = a;
      std::memcpy(&seen, reinterpret_cast<const void*>(b), sizeof seen);
    }
    return _QV_ELEMENT_DUMMY_HOOK(el, message, a, b, st);
  });
  Add(w, kQVELEM_USER, 32);
  _QV_ELEMENT_TEST_KIND_HANDLER(0, nullptr);
  ui->elementSetValueByType(w, 32, kQVVAL_U16, 0x12345);
  EXPECT_EQ(sets, 1);
  EXPECT_EQ(seenType, kQVVAL_U16);
  EXPECT_EQ(seen, 0x2345);
  ui->elementSetValueByType(w, 32, kQVVAL_PSTR, 5);  // not a number: nothing is sent
  EXPECT_EQ(sets, 1);
  i16 width = 0, height = 0;
  ui->viewSetSize(w, 120, 90);
  ASSERT_TRUE(ui->viewSize(w, &width, &height));
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 90);
  ui->viewSetTitle(w, reinterpret_cast<const u8*>("\002VU"));
  EXPECT_EQ(w->view->window->title, "VU");
  QVRECT content{};
  ASSERT_TRUE(ui->windowContentRect(w, &content));
  EXPECT_EQ(content.right - content.left, 120);
  EXPECT_EQ(ui->windowPort(w), QV_VIEW_GET_GDI(w->view));
  Str255 longName;
  longName[0] = 60;
  std::memset(longName + 1, 'n', 60);
  ui->windowSetMenuName(w, longName);
  EXPECT_EQ(w->windowMenuName[0], 35);
  // painting around the pictures: a filled rectangle and the sunken frame just outside it
  Drain();
  const OS_SURFACE* port = w->view->window->port;
  OS_RGB before{};
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 20, 9, &before));
  const QVRECT area{10, 20, 30, 60};
  ui->fillRect(w, &area, 0xFFFF, 0, 0);
  OS_RGB c{};
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 25, 15, &c));
  EXPECT_EQ(c.red, 0xFFFF);
  EXPECT_EQ(c.green, 0);
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 25, 9, &c));  // just above: untouched by the fill
  EXPECT_EQ(c.green, before.green);
  ui->shadowRect(w, &area);
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 25, 9, &c));
  EXPECT_FALSE(c.red == before.red && c.green == before.green && c.blue == before.blue);
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 25, 15, &c));  // the inside stays filled
  EXPECT_EQ(c.red, 0xFFFF);
  ui->windowKill(w);
  EXPECT_EQ(ui->elementGet(w, 7), nullptr);  // a window that is gone
  EXPECT_EQ(ui->windowUserData(w), nullptr);
}

// Movie backgrounds are our own drawings pixel for pixel (the picture scaled to the surface);
// other kinds and pictures that do not parse leave the surface as it was.
TEST_F(UiTableTest, MovieBackgroundsAreTheWindowLayersOwnDrawings) {
  // a 3 x 2 picture: a red pixel among green ones
  std::vector<u8> pict = {0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 'T', 'P', 'I', 'X', 0, 3, 0, 2};
  for (int i = 0; i < 6; ++i) {
    const u32 v = i == 4 ? 0xFFFF0000u : 0xFF00FF00u;
    for (int sh = 24; sh >= 0; sh -= 8) pict.push_back(u8(v >> sh));
  }
  void* picture = MEM_COPY_MEM(pict.data(), u32(pict.size()), kMEM_PTR);
  void* damaged = MEM_COPY_MEM(pict.data(), u32(pict.size() - 1), kMEM_PTR);
  const QVRECT all{0, 0, 57, 203};  // not a multiple of 20 squares or 8 bars
  const struct {
    u32 kind;
    const void* picture;
    bool drawn;
    void (*reference)(GDI*, const QVRECT&, const void*);
  } rows[] = {
      {1, nullptr, true, [](GDI* g, const QVRECT& r, const void*) { GDI_SET_FORE_RGB(g, 0, 0, 0), DRW_PAINT_RECT(g, &r); }},
      {2, nullptr, true,
       [](GDI* g, const QVRECT& r, const void*) { GDI_SET_FORE_RGB(g, 65535, 65535, 65535), DRW_PAINT_RECT(g, &r); }},
      {3, nullptr, true, [](GDI* g, const QVRECT& r, const void*) { DRW_CHESS_RECT(g, &r, 0, 20); }},
      {4, nullptr, true, [](GDI* g, const QVRECT& r, const void*) { DRW_COLORBAR(g, r, 0, 1); }},
      {5, picture, true, [](GDI* g, const QVRECT& r, const void* p) { DRW_DRAW_PICTURE(g, r, p); }},
      {5, nullptr, false, nullptr},
      {5, damaged, false, nullptr},
      {0, nullptr, false, nullptr},
      {6, picture, false, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    GDI expected{}, actual{};
    ASSERT_TRUE(GDI_NEW_EXT(&expected, 203, 57, kGDI_32BIT, 0, 0));
    ASSERT_TRUE(GDI_NEW_EXT(&actual, 203, 57, kGDI_32BIT, 0, 0));
    OS_SURF_FILL_RGB(actual.port, OS_RECT{0, 0, 57, 203}, OS_RGB{0x1200, 0x3400, 0x5600});
    OS_SURF_FILL_RGB(expected.port, OS_RECT{0, 0, 57, 203}, OS_RGB{0x1200, 0x3400, 0x5600});
    if (r.reference) {
      GDISAVE save{};
      GDI_ENTER(&expected, &save);
      r.reference(&expected, all, r.picture);
      GDI_LEAVE(&expected, &save);
    }
    EXPECT_EQ(ui->fillBackground(actual.port, r.kind, r.picture), r.drawn ? 1 : 0);
    EXPECT_EQ(actual.port->pixels, expected.port->pixels);
    GDI_DISPOSE(&expected);
    GDI_DISPOSE(&actual);
  }
  MEM_DISPOSE_PTR(&picture);
  MEM_DISPOSE_PTR(&damaged);
}

// The drawing section of the movie workers is the one every context's entry takes: a context
// entered on another thread waits until this one has left it.
TEST_F(UiTableTest, TheDrawingSectionIsTheOneContextsEnter) {
  GDI g{};
  ASSERT_TRUE(GDI_NEW_EXT(&g, 4, 4, kGDI_32BIT, 0, 0));
  std::atomic<int> value{0}, seen{-1};
  std::atomic<bool> started{false};
  ui->drawingEnter();
  ui->drawingEnter();  // re-entrant
  std::thread other([&] {
    started = true;
    GDISAVE save{};
    GDI_ENTER(&g, &save);
    seen = value.load();
    GDI_LEAVE(&g, &save);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  value = 1;
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  value = 2;
  ui->drawingLeave();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(seen.load(), -1) << "still held once";
  value = 3;
  ui->drawingLeave();
  other.join();
  EXPECT_EQ(seen.load(), 3);
  GDI_DISPOSE(&g);
}

// ---- scripts ----

TEST_F(UiTableTest, ASnapshotListsEveryWindowAndItsElementsInUtf8) {
  QVWIND* w = Connections();
  // code-page titles: the ellipsis (0x85) and an e acute (0xE9) are written as UTF-8
  ui->windowSetTitle(w, reinterpret_cast<const u8*>("\011Server \x85\xE9"));
  ui->windowShow(w);
  QVWIND* hidden = ui->windowNew(4572, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  QV_ELEMENT_SETVAL(w, 5, 7);
  RunScript("wait 2\n\n# a comment\nsnap one\n");
  const std::string listing = ReadFile("one.txt");
  const OS_RECT r = w->view->window->content;
  std::ostringstream head;
  head << "window class=0x00000000 dlog=1000 title=\"Server \u2026\u00e9\" layer=document rect=" << r.top << ' ' << r.left << ' '
       << r.bottom << ' ' << r.right << " visible=1 hilited=1\n";
  EXPECT_EQ(listing.find(head.str()), 0u) << listing;
  auto rect = [&](u16 index) {
    const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
    std::ostringstream r;
    if (e) r << " rect=" << e->rect.top << ' ' << e->rect.left << ' ' << e->rect.bottom << ' ' << e->rect.right;
    return r.str();
  };
  EXPECT_NE(listing.find("  element index=2 kind=8 value=0 title=\"Idle...\"" + rect(2) + "\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("  element index=5 kind=5 value=7 title=\"\"" + rect(5) + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("dlog=4572 title=\"Network Statistics\" layer=document"), std::string::npos) << listing;
  EXPECT_NE(listing.find("visible=0 hilited=0"), std::string::npos) << listing;
  OS_IMAGE image;
  ASSERT_TRUE(OS_PNG_READ(folder + "/one.png", &image));
  EXPECT_EQ(image.width, ap.screenRect.right - ap.screenRect.left);
  EXPECT_FALSE(std::filesystem::exists(folder + "/one.png.part"));
}

TEST_F(UiTableTest, ClicksAndKeysGoThroughTheEventLoop) {
  QVWIND* w = New();
  QVELEMENT* e = AddRecorded(w, 4, {10, 10, 60, 90});
  QV_WIND_ADD_FOCUS(w, 4);
  Drain();
  QVPOINT inside{30, 40};
  QVPOINT global{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &inside, &global);
  Clear();
  RunScript("click " + std::to_string(global.v) + " " + std::to_string(global.h) + "\n");
  const std::vector<HookCall> hits = Calls(kQVWIND_MSG_HIT);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].element, e);
  u16 focus = 0;
  EXPECT_EQ(QV_WIND_GETFOCUS(&focus), w);
  EXPECT_EQ(focus, 4);
  Clear();
  RunScript("key 120 shift+command\nkey 65\n");
  EXPECT_GE(ElemCount(e, kQVELEM_MSG_KEY), 1);
}

TEST_F(UiTableTest, BadLinesAreReportedWithTheirNumberAndSkipped) {
  QVWIND* w = Connections();
  ui->windowShow(w);
  const struct {
    const char* line;
    const char* says;
  } kCases[] = {
      {"jump 1 2", "unknown command \"jump\""},
      {"wait", "wait takes"},
      {"wait 100001", "wait takes"},
      {"wait -1", "wait takes"},
      {"click 10", "click takes"},
      {"click 10 x", "click takes"},
      {"click 10 20 hyper", "click takes"},
      {"click 70000 20", "click takes"},
      {"click \"Nobody\" close", "no visible window is titled \"Nobody\""},
      {"click \"Connections\" grow", "close, zoom or title"},
      {"click \"Connections", "not closed"},
      {"key 256", "key takes"},
      {"key 65 5 6", "key takes"},
      {"drag 10 20 30", "drag takes"},
      {"drag 10 20 30 40 hyper", "drag takes"},
      {"drag 10 20 30 40 0 7", "drag takes"},
      {"snap", "snap takes one name"},
      {"snap ../out", "could not be written"},
      {"snap .hidden", "could not be written"},
  };
  for (const auto& c : kCases) {
    Logged();
    RunScript(std::string("# first\n") + c.line + "\n");
    EXPECT_TRUE(LoggedLine({"[UI Script]", "line 2: ", c.says})) << c.line;
  }
  EXPECT_TRUE(ui->windowVisible(w));
  EXPECT_FALSE(std::filesystem::exists(folder + "/../out.png"));
  // the script goes on after a bad line
  RunScript("nonsense\nsnap after\n");
  EXPECT_TRUE(std::filesystem::exists(folder + "/after.txt"));
}

// Where the window's content was at each idle pass it heard.
std::vector<OS_POINT> gPlaces;
u32 PlaceHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  if (message == kQVWIND_MSG_IDLE && w->view && w->view->window)
    gPlaces.push_back(OS_POINT{w->view->window->content.top, w->view->window->content.left});
  return RecordingHook(w, message, a, b, e, x, data);
}

// The stopped clock moved on by more than a frame at each idle pass, so that frames pass while a
// tracking loop waits in the event loop for the script's next step.
struct FramesPass {
  u32 hook = QV_CORE_HOOK_REGISTER_EXTENDED_C([](void*) { OS_CLOCK_ADVANCE_US(40000); }, nullptr, kQVHOOK_IDLE,
                                              "frames pass", 0);
  ~FramesPass() { QV_CORE_HOOK_UNREGISTER(hook); }
};

TEST_F(UiTableTest, ADragByTheTitleMovesTheWindowAStepAFrameAndTheNextLineWaitsForTheRelease) {
  FramesPass frames;
  QVWIND* w = ui->windowNew(1000, PlaceHook, nullptr);
  ASSERT_NE(w, nullptr);
  ui->windowSetTitle(w, reinterpret_cast<const u8*>("\006Server"));
  ui->windowShow(w);
  Drain();
  const OS_RECT before = w->view->window->content;
  const OS_RECT structure = OS_WIN_STRUCTURE(w->view->window);
  const i16 v = i16((structure.top + before.top) / 2), h = i16(before.left + 60);
  gPlaces.clear();
  RunScript("drag " + std::to_string(v) + " " + std::to_string(h) + " " + std::to_string(v + 100) + " " +
            std::to_string(h + 50) + "\nsnap after\n");
  const OS_RECT after = w->view->window->content;
  EXPECT_EQ(after.top, before.top + 100);
  EXPECT_EQ(after.left, before.left + 50);
  // The window went there through the places between, never back and never past.
  std::vector<OS_POINT> between;
  for (const OS_POINT& p : gPlaces) {
    EXPECT_TRUE(p.v >= before.top && p.v <= after.top && p.h >= before.left && p.h <= after.left);
    if (p.v > before.top && p.v < after.top && (between.empty() || between.back().v != p.v)) between.push_back(p);
  }
  EXPECT_GE(between.size(), 5u);
  for (std::size_t i = 1; i < between.size(); ++i) EXPECT_GE(between[i].h, between[i - 1].h);
  // the snapshot was taken after the release: it lists the window at its new place
  std::ostringstream rect;
  rect << "rect=" << after.top << ' ' << after.left << ' ' << after.bottom << ' ' << after.right;
  EXPECT_NE(ReadFile("after.txt").find(rect.str()), std::string::npos) << ReadFile("after.txt");
  EXPECT_FALSE(OS_INPUT_HELD());
  EXPECT_EQ(OS_INPUT_SCRIPT_LEFT(), 0u);
}

TEST_F(UiTableTest, ADragThatNothingTracksLeavesNoPressBehind) {
  QVWIND* w = New();
  QVELEMENT* e = AddRecorded(w, 4, {10, 10, 60, 90});
  Drain();
  const QVPOINT global = Global(w->view, 30, 40);
  // on the empty desktop, with option held: the press and release carry it, nobody tracks
  RunScript("drag 700 700 760 790 option\n");
  EXPECT_FALSE(OS_INPUT_HELD());
  EXPECT_EQ(OS_EVENT_MODIFIERS(), u32(kOSMOD_OPTION));
  Clear();
  RunScript("click " + std::to_string(global.v) + " " + std::to_string(global.h) + "\n");
  const std::vector<HookCall> hits = Calls(kQVWIND_MSG_HIT);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].element, e);
}

TEST_F(UiTableTest, ADragFromABoxWhoseLoopNeverTurnsTheIdleStillEnds) {
  QVWIND* w = New();
  Drain();
  const QVPOINT box = BoxCentre(w->view, kOS_PART_CLOSE);
  RunScript("drag " + std::to_string(box.v) + " " + std::to_string(box.h) + " " + std::to_string(box.v + 200) + " " +
            std::to_string(box.h + 200) + "\n");
  EXPECT_FALSE(OS_INPUT_HELD());
  // a script replaced in the middle of a drag lets the button up
  QV_UI_SCRIPT_START_TEXT("drag 700 700 760 790\n", 21, folder);
  QV_UI_SCRIPT_IDLE();
  EXPECT_TRUE(OS_INPUT_HELD());
  QV_UI_SCRIPT_START_TEXT("wait 1\n", 7, folder);
  EXPECT_FALSE(OS_INPUT_HELD());
  Drain();
}

TEST_F(UiTableTest, AWaitLetsItsFramesPassBeforeTheNextLine) {
  QV_UI_SCRIPT_START_TEXT("wait 3\nsnap w\n", 14, folder);
  for (int i = 0; i < 4; ++i) {
    QV_UI_SCRIPT_IDLE();
    EXPECT_FALSE(std::filesystem::exists(folder + "/w.txt")) << "frame " << i;
  }
  QV_UI_SCRIPT_IDLE();
  EXPECT_TRUE(std::filesystem::exists(folder + "/w.txt"));
  EXPECT_FALSE(QV_UI_SCRIPT_RUNNING());
}

TEST_F(UiTableTest, AScriptFileThatCannotBeReadIsReported) {
  Logged();
  EXPECT_FALSE(QV_UI_SCRIPT_START((folder + "/none.txt").c_str()));
  EXPECT_TRUE(LoggedLine({"[UI Script]", "cannot read"}));
  EXPECT_FALSE(QV_UI_SCRIPT_RUNNING());
  {
    std::ofstream f(folder + "/s.txt");
    f << "snap fromfile\n";
  }
  ASSERT_TRUE(QV_UI_SCRIPT_START((folder + "/s.txt").c_str()));
  QV_UI_SCRIPT_IDLE();
  EXPECT_TRUE(std::filesystem::exists(folder + "/fromfile.png"));  // beside the script
}

}  // namespace
