// Drags onto the controls: a row view's own row dropped on another row swaps them (message 37 on
// the next asynchronous pass) unless the option key asks for a drop or several rows are dragged, a
// drop below the last row lands after it, a drag resting over a row view is told after two seconds,
// and text dragged within a typed field moves (or, with option, is copied) and never grows the field
// past 255 characters. The mouse is the scripted polled mouse on the test clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/n_tn.h"
#include "framework/mac.h"
#include "framework/qv_async.h"
#include "rv_fixture.h"
#include "ui/qv_drag.h"
#include "ui/qv_texted.h"

namespace {

constexpr u32 kSWAP = 0x73776170;  // 'swap'
constexpr u16 kLIST = 1, kVBAR = 2, kFIELD = 3, kSOURCE = 4;
constexpr i16 kTOP = 20, kLEFT = 20, kHEADER = 16, kROW = 14;
constexpr u32 kSHOWN = 8;

struct Heard {
  i16 message;
  u16 a, b;
  std::uintptr_t x;
  u16 dropRow, dropColumn, count;
  std::vector<u32> types;
  u32 swapSource;  // the whole source row, as the hook can read it during 37
};
std::vector<Heard> gSeen;

u32 DropHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  if (message == kQVDRAG_MSG_DROP || message == kQVDRAG_MSG_SWAP || message == kQVDRAG_MSG_HOVER) {
    Heard s{message, a, b, x, 0, 0, 0, {}, QV_DRAG_SWAP_SOURCE_ROW()};
    if (message == kQVDRAG_MSG_DROP && x) {
      const QVDRAGFLAVOR* list = reinterpret_cast<const QVDRAGFLAVOR*>(x);
      s.dropRow = list[0].dropRow;
      s.dropColumn = list[0].dropColumn;
      s.count = list[0].count;
      for (u16 i = 0; i < a; ++i) s.types.push_back(list[i].type);
    }
    gSeen.push_back(s);
  }
  return ControlHook(w, message, a, b, e, x, data);
}

// A drag of the selected rows as 'swap', dropping on its own row view allowed, as an owner's own drag
// procedure would make it.
i32 DragSelected(NROWVIEW* rv) {
  QVRECT bounds{};
  N_RV_GET_MAX_SELECTED(rv, &bounds);
  static const char kDATA[3] = {'a', 'l', 'l'};
  QVDRAGFLAVOR f{kSWAP, const_cast<char*>(kDATA), 3, 0, 0, 0, nullptr, 0};
  return QV_DRAG(rv->window, rv->elementIndex, &f, 1, nullptr, &bounds, kQVDRAG_ON_SOURCE);
}

class DragControlsTest : public RowViewFixture {
 protected:
  QVWIND* w = nullptr;
  NROWVIEW* rv = nullptr;

  void SetUp() override {
    RowViewFixture::SetUp();
    _QV_DRAG_INIT();
    gSeen.clear();
    w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, DropHook, nullptr, 0, nullptr, 0);
    QV_VIEW_SET_SIZE(w->view, 400, 300, 0);
    QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
    QV_WIND_SHOW(w);
    Drain();
  }
  void TearDown() override {
    _QV_DRAG_KILL();
    gMACOS->modifierWord = 0;
    gMACOS->buttons[0] = 0;
    ap.clickCount = 0;
    RowViewFixture::TearDown();
  }
  // Ten rows, eight shown, a vertical bar.
  void List(u32 options = 0) {
    const QVRECT r{kTOP, kLEFT, i16(kTOP + kHEADER + kSHOWN * kROW), i16(kLEFT + 200)};
    Add(w, kQVELEM_SLIDER, kVBAR, {0, 0, 10, 10});
    NROWVIEW t = Template(kLIST, 3, 60, kROW, kHEADER);
    t.vScroll = kVBAR;
    rv = Make(w, t, r, options | kNRV_INIT_BACKGROUNDS);
    ASSERT_NE(rv, nullptr);
    N_RV_SETMAX(rv, 10);
  }
  static QVPOINT RowPoint(u32 k, i16 h = kLEFT + 10) { return QVPOINT{i16(kTOP + kHEADER + i16(k) * kROW + 5), h}; }
  // The mouse is down at p; it moves through the held samples (local points) and comes up at the last.
  void Script(QVPOINT p, const std::vector<std::pair<QVPOINT, u32>>& held) {
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> s;
    for (auto& [at, ticks] : held) s.push_back({Global(w, at), true, ticks});
    s.push_back({Global(w, held.empty() ? p : held.back().first), false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_MOVED(Global(w, p));
  }
  // A click on the row view at p through its own handling, dragging with the procedure.
  void Click(QVPOINT p, const std::vector<std::pair<QVPOINT, u32>>& held, NRVDRAGPROC drag = kNRV_BUILTIN_DRAG,
             u32 modifiers = 0) {
    Script(p, held);
    w->view->lastClick = p;
    gMACOS->modifierWord = modifiers;
    gMACOS->buttons[0] = 1;
    ap.clickCount = 1;
    N_RV_HANDLE_EXTENDED(rv, nullptr, drag, nullptr);
    gMACOS->buttons[0] = 0;
    gMACOS->modifierWord = 0;
  }
  static void Pass() { _QV_ASYNC_IDLE(nullptr); }
  static std::vector<Heard> Seen(i16 message) {
    std::vector<Heard> out;
    for (const Heard& s : gSeen)
      if (s.message == message) out.push_back(s);
    return out;
  }
  NTEXTFIELD* Field(const char* text) {
    Add(w, kQVELEM_TEXTFIELD, kFIELD, {200, 20, 216, 380});
    Str255 label{};
    NTEXTFIELD* f = N_TN_INIT_EXTENDED(nullptr, w, kFIELD, label, kNTN_TEXT, 0, 12, nullptr, 0, 0, 0);
    EXPECT_NE(f, nullptr);
    QV_WIND_ADD_FOCUS(w, kFIELD);
    QV_TEXTED_SET_TEXT(f->texted, text, u32(std::strlen(text)));
    return f;
  }
  static std::string TextOf(NTEXTFIELD* f) {
    std::string s(QV_TEXTED_COUNT_TEXT(f->texted), '\0');
    QV_TEXTED_GET_TEXT(f->texted, s.data(), i32(s.size()), 0);
    return s;
  }
};

TEST_F(DragControlsTest, TheOnlySelectedRowDroppedOnAnotherSwapsOnTheNextPassAndWithOptionDrops) {
  List();
  Click(RowPoint(4), {{RowPoint(4, kLEFT + 40), 2}, {RowPoint(6), 1}, {RowPoint(6), 1}});
  EXPECT_TRUE(gSeen.empty());  // nothing while the drag tracks
  EXPECT_TRUE(QV_DRAG_DRAGGING());  // the swap waits for its pass
  Pass();
  ASSERT_EQ(Seen(kQVDRAG_MSG_SWAP).size(), 1u);
  const Heard s = Seen(kQVDRAG_MSG_SWAP)[0];
  EXPECT_EQ(s.a, 4);
  EXPECT_EQ(s.x, 6u);
  EXPECT_EQ(s.b, kLIST);
  EXPECT_EQ(s.swapSource, 4u);
  EXPECT_EQ(QV_DRAG_SWAP_SOURCE_ROW(), kQVDRAG_NO_ROW);
  EXPECT_TRUE(Seen(kQVDRAG_MSG_DROP).empty());
  EXPECT_FALSE(QV_DRAG_DRAGGING());

  // rows past 65535: a carries the low bits, the whole row is there to read
  gSeen.clear();
  N_RV_SETMAX(rv, 70000);
  N_RV_SET_LIST_START(rv, 65998);
  N_RV_SELECT_ITEM(rv, 66000);
  const u32 first = rv->firstRow;
  Click(RowPoint(66000 - first), {{RowPoint(66000 - first, kLEFT + 40), 2}, {RowPoint(66002 - first), 1},
                                  {RowPoint(66002 - first), 1}});
  Pass();
  ASSERT_EQ(Seen(kQVDRAG_MSG_SWAP).size(), 1u);
  EXPECT_EQ(Seen(kQVDRAG_MSG_SWAP)[0].swapSource, 66000u);
  EXPECT_EQ(Seen(kQVDRAG_MSG_SWAP)[0].a, u16(66000));
  EXPECT_EQ(Seen(kQVDRAG_MSG_SWAP)[0].x, 66002u);
  N_RV_SETMAX(rv, 10);
  N_RV_SET_LIST_START(rv, 0);

  // the option key held during the drag asks for a drop instead
  gSeen.clear();
  N_RV_SELECT_ITEM(rv, 2);
  OS_EVENT_SET_MODIFIERS(kOSMOD_OPTION);
  Click(RowPoint(2), {{RowPoint(2, kLEFT + 40), 2}, {RowPoint(5), 1}, {RowPoint(5), 1}});
  OS_EVENT_SET_MODIFIERS(0);
  Pass();
  EXPECT_TRUE(Seen(kQVDRAG_MSG_SWAP).empty());
  ASSERT_EQ(Seen(kQVDRAG_MSG_DROP).size(), 1u);
  const Heard d = Seen(kQVDRAG_MSG_DROP)[0];
  EXPECT_EQ(d.dropRow, 5);
  EXPECT_EQ(d.types, std::vector<u32>{kSWAP});
}

TEST_F(DragControlsTest, BelowTheLastRowTheDropRowIsTheRowCount) {
  List();
  N_RV_SETMAX(rv, 3);
  Click(RowPoint(1), {{RowPoint(1, kLEFT + 40), 2}, {RowPoint(5), 1}, {RowPoint(5), 1}});
  Pass();
  EXPECT_TRUE(Seen(kQVDRAG_MSG_SWAP).empty());
  ASSERT_EQ(Seen(kQVDRAG_MSG_DROP).size(), 1u);
  EXPECT_EQ(Seen(kQVDRAG_MSG_DROP)[0].dropRow, 3);
}

TEST_F(DragControlsTest, SeveralSelectedRowsNeverSwap) {
  List(kNRV_INIT_MULTI);
  N_RV_SELECT_NONE_BUT_ONE(rv, 2, 1);
  N_RV_SET_SELECTED(rv, 3, 1, 0);
  QV_DRAG_ADD_ELEMENT_FLAVOR(w, kLIST, kSWAP);
  Click(RowPoint(3), {{RowPoint(3, kLEFT + 40), 2}, {RowPoint(6), 1}, {RowPoint(6), 1}}, DragSelected);
  Pass();
  EXPECT_TRUE(Seen(kQVDRAG_MSG_SWAP).empty());
  EXPECT_EQ(Seen(kQVDRAG_MSG_DROP).size(), 1u);
}

TEST_F(DragControlsTest, ADragRestingTwoSecondsOverARowViewIsToldOnce) {
  List();
  std::vector<std::pair<QVPOINT, u32>> held{{RowPoint(4, kLEFT + 40), 2}};
  for (int i = 0; i < 11; ++i) held.push_back({RowPoint(5), 10});  // 110 ticks at rest: not yet
  Click(RowPoint(4), held);
  Pass();
  EXPECT_TRUE(Seen(kQVDRAG_MSG_HOVER).empty());
  held.resize(1);
  for (int i = 0; i < 16; ++i) held.push_back({RowPoint(5), 10});
  gSeen.clear();
  N_RV_SELECT_ITEM(rv, 4);
  Click(RowPoint(4), held);
  ASSERT_EQ(Seen(kQVDRAG_MSG_HOVER).size(), 1u);
  EXPECT_EQ(Seen(kQVDRAG_MSG_HOVER)[0].b, kLIST);
}

TEST_F(DragControlsTest, TextDraggedWithinItsFieldMovesAndWithOptionIsCopied) {
  struct Case {
    const char* what;
    u32 modifiers;
    const char* after;
  } cases[] = {
      {"moved", 0, " worldhello"},
      {"copied", kOSMOD_OPTION, "hello worldhello"},
  };
  for (const Case& c : cases) {
    NTEXTFIELD* f = Field("hello world");
    QV_WIND_SETFOCUS(w, kFIELD);
    QV_TEXTED_SET_SELECTION(f->texted, 0, 5);
    const QVPOINT at = QV_TEXTED_COUNT_TEXT(f->texted) ? QVPOINT{i16(f->texted->viewRect.top + 4), i16(f->texted->viewRect.left + 6)}
                                                        : QVPOINT{};
    const QVPOINT end{at.v, i16(f->texted->viewRect.right - 2)};
    Script(at, {{QVPOINT{at.v, i16(at.h + 10)}, 2}, {end, 1}, {end, 1}});
    OS_EVENT_SET_MODIFIERS(c.modifiers);
    QV_TEXTED_CLICK(f->texted, at);
    OS_EVENT_SET_MODIFIERS(0);
    EXPECT_EQ(TextOf(f), c.after) << c.what;
    Pass();
    EXPECT_EQ(Seen(kQVDRAG_MSG_DROP).size(), 1u) << c.what;  // told, with no list
    if (!Seen(kQVDRAG_MSG_DROP).empty()) {
      EXPECT_EQ(Seen(kQVDRAG_MSG_DROP)[0].a, 0);
      EXPECT_EQ(Seen(kQVDRAG_MSG_DROP)[0].x, 0u);
    }
    gSeen.clear();
    QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kFIELD));
  }
}

TEST_F(DragControlsTest, ThreeHundredCharactersDroppedOnATypedFieldKeep255) {
  NTEXTFIELD* f = Field("");
  Add(w, kQVELEM_USER, kSOURCE, {240, 20, 260, 100});
  const std::string text(300, 'x');
  QVDRAGFLAVOR flavour{kQVDRAG_TEXT, const_cast<char*>(text.data()), 300, 0, 0, 0, nullptr, 0};
  const QVPOINT into{208, 100};
  Script({250, 60}, {{into, 1}, {into, 1}});
  EXPECT_EQ(QV_DRAG(w, kSOURCE, &flavour, 1, nullptr, nullptr, 0), 1);
  EXPECT_EQ(TextOf(f), std::string(255, 'x'));
}

}  // namespace
