// Row-view selection, row count, scrolling and input: the selection in both modes and its
// reconciliation with the row count, keys, the wheel, clicks with modifiers and their results,
// header sorting, column moves and resizes, the built-in drag, and scrolling on screen and through
// the off-screen context. The owner's rows are a recording draw procedure; drags are recorded
// through the drag seam; the mouse is the scripted polled mouse on the fake tick clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rv_fixture.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "platform/os_menu.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_drag.h"

namespace {

struct HeaderCall {
  u16 column;
  u8 ascending;
};
std::vector<HeaderCall> gHeaderCalls;
u8 gHeaderAnswer = 1;
u8 RecordHeader(NROWVIEW*, u16 column, u8 ascending) {
  gHeaderCalls.push_back({column, ascending});
  return gHeaderAnswer;
}

int gDragCalls = 0;
i32 RecordDragProc(NROWVIEW*) {
  ++gDragCalls;
  return 1;
}

struct DragCall {
  u16 index;
  std::vector<u32> types;
  std::string data;
  u16 flags;
  QVRECT rect;
};
std::vector<DragCall> gDragSeam;
void RecordDragSeam(QVWIND*, u16 index, const QVDRAGFLAVOR* f, u16 count, const OS_REGION*, const QVRECT* rect, u16) {
  DragCall c{index, {}, {}, 0, rect ? *rect : QVRECT{}};
  for (u16 i = 0; i < count; ++i) {
    c.types.push_back(f[i].type);
    c.data.assign(static_cast<const char*>(f[i].data), f[i].size);
    c.flags = f[i].flags;
  }
  gDragSeam.push_back(c);
}

constexpr u32 kSWAP = 0x73776170;
constexpr u16 kLIST = 1, kVBAR = 2, kHBAR = 3, kB1 = 4, kB2 = 5, kB3 = 6, kB4 = 7;
constexpr i16 kTOP = 20, kLEFT = 20, kHEADER = 16, kROW = 14;
constexpr u32 kSHOWN = 8;

class RowViewInputTest : public RowViewFixture {
 protected:
  QVWIND* w = nullptr;
  NROWVIEW* rv = nullptr;
  u32 savedControlFlags = 0;

  void SetUp() override {
    RowViewFixture::SetUp();
    savedControlFlags = QV_CORE_GET_BEHAVIOR()->controlFlags;
    QV_CORE_GET_BEHAVIOR()->controlFlags = 0;
    gHeaderCalls.clear();
    gHeaderAnswer = 1;
    gDragCalls = 0;
    gDragSeam.clear();
    gCONTEXTDRAG = 0;
    QV_DRAG_TEST_SET_RECORDER(RecordDragSeam);
    w = Window(400, 300);
  }
  void TearDown() override {
    QV_DRAG_TEST_SET_RECORDER(nullptr);
    QV_CORE_GET_BEHAVIOR()->controlFlags = savedControlFlags;
    gMACOS->modifierWord = 0;
    gMACOS->buttons[0] = 0;
    ap.clickCount = 0;
    RowViewFixture::TearDown();
  }

  // A row view of three 60 px columns under a 16 px header, eight 14 px rows, a vertical bar and the
  // options given.
  NROWVIEW* List(u32 options = 0, u16 footer = 0, std::vector<u16> buttons = {}) {
    const QVRECT r{kTOP, kLEFT, i16(kTOP + kHEADER + footer + kSHOWN * kROW), i16(kLEFT + 200)};
    Add(w, kQVELEM_SLIDER, kVBAR, {0, 0, 10, 10});
    NROWVIEW t = Template(kLIST, 3, 60, kROW, kHEADER);
    t.vScroll = kVBAR;
    t.footerHeight = footer;
    if (options & kNRV_INIT_HSCROLL) {
      Add(w, kQVELEM_SLIDER, kHBAR, {0, 0, 10, 10});
      t.hScroll = kHBAR;
    }
    for (u16 b : buttons) {
      Add(w, kQVELEM_ICON, b, {0, 0, 16, 16});
      if (b == kB1) t.button1 = i16(b), options |= kNRV_INIT_BUTTON1;
      if (b == kB2) t.button2 = i16(b), options |= kNRV_INIT_BUTTON2;
      if (b == kB3) t.button3 = i16(b), options |= kNRV_INIT_BUTTON3;
      if (b == kB4) t.button4 = i16(b), options |= kNRV_INIT_BUTTON4;
    }
    rv = Make(w, t, r, options | kNRV_INIT_BACKGROUNDS);
    EXPECT_NE(rv, nullptr);
    return rv;
  }
  // A list made anew in place of the first.
  NROWVIEW* Relist(u32 options = 0, u16 footer = 0) {
    QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST));
    QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kVBAR));
    return List(options, footer);
  }

  static QVPOINT RowPoint(u32 k, i16 h = kLEFT + 10) {
    return QVPOINT{i16(kTOP + kHEADER + i16(k) * kROW + 5), h};
  }
  static QVPOINT HeaderPoint(i16 h) { return QVPOINT{i16(kTOP + 5), h}; }

  // The click the window layer would hand the row view: at p, with the modifiers, a double click
  // when asked, and the mouse following the held samples (local points) before it comes up.
  i32 Click(QVPOINT p, u32 modifiers = 0, bool twice = false, std::vector<std::pair<QVPOINT, u32>> held = {},
            NRVDRAGPROC drag = nullptr, NRVHEADERPROC header = RecordHeader) {
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> s;
    for (auto& [at, ticks] : held) s.push_back({Global(w, at), true, ticks});
    s.push_back({Global(w, held.empty() ? p : held.back().first), false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_MOVED(Global(w, p));
    w->view->lastClick = p;
    gMACOS->modifierWord = modifiers;
    gMACOS->buttons[0] = 1;
    ap.clickCount = twice ? 2 : 1;
    const i32 r = N_RV_HANDLE_EXTENDED(rv, header, drag, nullptr);
    gMACOS->buttons[0] = 0;
    gMACOS->modifierWord = 0;
    return r;
  }
  u32 Key(u16 key) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST);
    return QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_KEY, key, 0, 0);
  }
  static int Count(i16 message) { return int(Calls(message).size()); }
  static void Forget() {
    gControlCalls.clear();
    ClearDraws();
  }
  static std::vector<u32> RowsDrawn() {
    std::vector<u32> rows;
    for (const RvDraw& d : gRvDraws)
      if (d.part == kNRV_PART_CELL && (rows.empty() || rows.back() != d.row)) rows.push_back(d.row);
    return rows;
  }
  std::vector<u32> Selected() const {
    std::vector<u32> out;
    for (u32 r = 0; r < rv->rowCount; ++r)
      if (N_RV_GET_SELECTED(rv, r)) out.push_back(r);
    return out;
  }
};

// ---- the row count ----

TEST_F(RowViewInputTest, RowCountReconcilesTheSingleSelection) {
  List();
  struct Step {
    const char* what;
    u32 select;  // selected before the change (kNRV_NO_ROW: as it is)
    u32 rows;
    u32 selectedAfter;
    int selections, clears;
  } steps[] = {
      {"0 -> 5 selects row 0", kNRV_NO_ROW, 5, 0, 1, 0},
      {"5 -> 8 keeps row 3", 3, 8, 3, 0, 0},
      {"8 -> 4 loses row 6", 6, 4, kNRV_NO_ROW, 0, 1},
      {"4 -> 2 keeps row 1", 1, 2, 1, 0, 0},
      {"2 -> 0 with a row sends 46", kNRV_NO_ROW, 0, kNRV_NO_ROW, 0, 1},
      {"0 -> 0 says nothing", kNRV_NO_ROW, 0, kNRV_NO_ROW, 0, 0},
  };
  for (const Step& s : steps) {
    if (s.select != kNRV_NO_ROW) N_RV_SELECT_ITEM(rv, s.select);
    Forget();
    N_RV_SETMAX(rv, s.rows);
    u32 row = 0;
    if (s.selectedAfter == kNRV_NO_ROW) {
      EXPECT_FALSE(N_RV_GET_FIRST_SELECTED_X(rv, &row)) << s.what;
    } else {
      EXPECT_TRUE(N_RV_GET_FIRST_SELECTED_X(rv, &row)) << s.what;
      EXPECT_EQ(row, s.selectedAfter) << s.what;
    }
    EXPECT_EQ(Count(kNRV_MSG_SELECTION), s.selections) << s.what;
    EXPECT_EQ(Count(kNRV_MSG_CLEARED), s.clears) << s.what;
  }
  // the message carries the row view's element index in b
  N_RV_SETMAX(rv, 3);
  const auto calls = Calls(kNRV_MSG_SELECTION);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].a, 0);
  EXPECT_EQ(calls[0].b, kLIST);
}

TEST_F(RowViewInputTest, RowCountKeepsOnlyTheFirstSelectedRowInMultipleSelection) {
  List(kNRV_INIT_MULTI);
  N_RV_SETMAX(rv, 20);
  EXPECT_EQ(Selected(), std::vector<u32>{0});
  N_RV_SELECT_NONE_BUT_ONE(rv, 5, 1);
  N_RV_SET_SELECTED(rv, 9, 1, 0);
  N_RV_SET_SELECTED(rv, 12, 1, 0);
  N_RV_SETMAX(rv, 30);
  EXPECT_EQ(Selected(), std::vector<u32>{5});
  N_RV_SELECT_NONE_BUT_ONE(rv, 25, 1);
  N_RV_SETMAX(rv, 10);  // nothing survives: row 0
  EXPECT_EQ(Selected(), std::vector<u32>{0});
  N_RV_SELECT_ALL(rv, 0);
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv, nullptr), 10u);  // the bits past the last row do not count
  N_RV_SETMAX(rv, 0);
  EXPECT_FALSE(N_RV_GET_FIRST_SELECTED_X(rv, nullptr));
  EXPECT_EQ(rv->selection, nullptr);
}

TEST_F(RowViewInputTest, AGrowingToggleListIsGivenNoSelection) {
  List(kNRV_INIT_MULTI | kNRV_INIT_TOGGLE);
  N_RV_SETMAX(rv, 10);
  EXPECT_TRUE(Selected().empty());
  N_RV_SET_SELECTED(rv, 7, 1, 0);
  N_RV_SETMAX(rv, 12);
  EXPECT_EQ(Selected(), std::vector<u32>{7});
  N_RV_SETMAX(rv, 5);  // shrinking still gives row 0
  EXPECT_EQ(Selected(), std::vector<u32>{0});
}

TEST_F(RowViewInputTest, ModRangeRedrawsRowsOnlyWhenTheChangeIsShown) {
  List();
  N_RV_SETMAX(rv, 100);
  N_RV_SET_LIST_START(rv, 40);
  struct Case {
    u32 first, last;
    bool rows;
  } cases[] = {{0, 39, false}, {48, 90, false}, {30, 40, true}, {47, 60, true}, {0, 99, true}};
  for (const Case& c : cases) {
    Forget();
    N_RV_SETMAX_MODRANGE(rv, 100, c.first, c.last);
    EXPECT_EQ(!RowsDrawn().empty(), c.rows) << c.first << ".." << c.last;
  }
}

// ---- selection calls ----

TEST_F(RowViewInputTest, SelectItemScrollsItIntoViewAndRedrawsOnlyTheRowsThatChanged) {
  List();
  N_RV_SETMAX(rv, 100);
  N_RV_SELECT_ITEM(rv, 2);
  Forget();
  N_RV_SELECT_ITEM(rv, 5);
  EXPECT_EQ(RowsDrawn(), (std::vector<u32>{2, 5}));
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 1);
  Forget();
  N_RV_SELECT_ITEM(rv, 5);
  EXPECT_TRUE(RowsDrawn().empty());
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 0);
  N_RV_SELECT_ITEM(rv, 30);  // below the shown rows: it becomes the last one shown
  EXPECT_EQ(rv->firstRow, 23u);
  EXPECT_EQ(N_RV_GET_LIST_START(rv), 23u);
  N_RV_SELECT_ITEM(rv, 10);  // above: the first
  EXPECT_EQ(rv->firstRow, 10u);
  N_RV_SELECT_ITEM(rv, 100);  // no such row
  EXPECT_EQ(rv->selectedRow, 10u);
  // the multiple-selection calls do nothing in single selection
  EXPECT_EQ(N_RV_SET_SELECTED(rv, 4, 1, 1), 0u);
  N_RV_SELECT_ALL(rv, 1);
  EXPECT_EQ(Selected(), std::vector<u32>{10});
}

u32 Answers46(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  const u32 standard = ControlHook(w, message, a, b, e, x, data);
  return message == kNRV_MSG_CLEARED ? 7 : standard;
}

TEST_F(RowViewInputTest, SelectNoneAnswersTheOwnersAnswerTo46) {
  List(kNRV_INIT_MULTI);
  N_RV_SETMAX(rv, 10);
  w->hook = Answers46;
  Forget();
  EXPECT_EQ(N_RV_SELECT_NONE(rv, 1), 7u);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 1);
  EXPECT_EQ(Count(kNRV_MSG_CLEARED), 1);
  // single selection with nothing selected does nothing
  Relist();
  N_RV_SETMAX(rv, 4);
  N_RV_SELECT_NONE(rv, 0);
  Forget();
  EXPECT_EQ(N_RV_SELECT_NONE(rv, 0), 0u);
  EXPECT_EQ(Count(kNRV_MSG_CLEARED), 0);
}

std::vector<bool> gRow30Selected;
void NoteRow30(NROWVIEW* rv, i16 part) {
  if (part == kNRV_PART_CELL) gRow30Selected.push_back(N_RV_GET_SELECTED(rv, 30) != 0);
}

TEST_F(RowViewInputTest, AScrollToTheSelectedRowDrawsTheNewSelection) {
  for (u32 options : {0u, u32(kNRV_INIT_MULTI)}) {
    Relist(options);
    N_RV_SETMAX(rv, 100);
    N_RV_SELECT_ITEM(rv, 2);
    Forget();
    gRow30Selected.clear();
    gRvDuring = NoteRow30;
    N_RV_SELECT_ITEM(rv, 30);
    gRvDuring = nullptr;
    EXPECT_EQ(rv->firstRow, 23u) << options;
    EXPECT_EQ(RowsDrawn().back(), 30u) << options;
    ASSERT_FALSE(gRow30Selected.empty());
    for (bool selected : gRow30Selected) EXPECT_TRUE(selected) << options;
    EXPECT_EQ(Count(kNRV_MSG_SELECTION), 1) << options;
  }
}

TEST_F(RowViewInputTest, SelectNoneButOneNotifiesOnceAndRedrawsTheChangedRows) {
  List(kNRV_INIT_MULTI);
  N_RV_SETMAX(rv, 10);
  N_RV_SET_SELECTED(rv, 3, 1, 0);
  N_RV_SET_SELECTED(rv, 6, 1, 0);
  Forget();
  N_RV_SELECT_NONE_BUT_ONE(rv, 6, 1);
  EXPECT_EQ(Selected(), (std::vector<u32>{6}));
  EXPECT_EQ(RowsDrawn(), (std::vector<u32>{0, 3}));
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 1);
  Forget();
  N_RV_SELECT_NONE_BUT_ONE(rv, 6, 1);
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 0);
  N_RV_SELECT_NONE_BUT_ONE(rv, 2, 0);  // without notice: cleared, then row 2 set (which sends 34)
  EXPECT_EQ(Selected(), (std::vector<u32>{2}));
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 1);
  QVRECT bounds{};
  N_RV_SET_SELECTED(rv, 4, 1, 0);
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv, &bounds), 2u);
  EXPECT_EQ(bounds.top, kTOP + kHEADER + 2 * kROW);
  EXPECT_EQ(bounds.bottom, kTOP + kHEADER + 5 * kROW);
}

TEST_F(RowViewInputTest, SeventyThousandRowsSelectDrawAndReportRowsPast65535) {
  List();
  N_RV_SETMAX(rv, 70000);
  for (u32 row : {65535u, 69999u}) {
    Forget();
    N_RV_SELECT_ITEM(rv, row);
    u32 got = 0;
    ASSERT_TRUE(N_RV_GET_FIRST_SELECTED_X(rv, &got));
    EXPECT_EQ(got, row);
    EXPECT_TRUE(N_RV_GET_SELECTED(rv, row));
    EXPECT_FALSE(N_RV_GET_SELECTED(rv, row & 0xFFFF)  && row > 0xFFFF);  // no 16-bit alias
    const std::vector<u32> drawn = RowsDrawn();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), row);
  }
  u16 narrow = 0;
  EXPECT_FALSE(N_RV_GET_FIRST_SELECTED(rv, &narrow));  // 69,999 does not fit
  N_RV_SELECT_ITEM(rv, 65535);
  EXPECT_TRUE(N_RV_GET_FIRST_SELECTED(rv, &narrow));
  EXPECT_EQ(narrow, 65535);
  Key(31);
  EXPECT_EQ(rv->selectedRow, 65536u);  // no 16-bit wrap to row 0
  EXPECT_EQ(rv->firstRow, 65535u);
  EXPECT_EQ(Click(RowPoint(3)), kNRV_CLICK_CHANGED);
  EXPECT_EQ(rv->selectedRow, 65538u);
  // multiple selection too
  Relist(kNRV_INIT_MULTI);
  N_RV_SETMAX(rv, 70000);
  N_RV_SELECT_NONE_BUT_ONE(rv, 69999, 1);
  u32 got = 0;
  ASSERT_TRUE(N_RV_GET_FIRST_SELECTED_X(rv, &got));
  EXPECT_EQ(got, 69999u);
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv, nullptr), 1u);
}

// ---- keys ----

TEST_F(RowViewInputTest, ArrowKeysWrapAndStartFromTheEnds) {
  List();
  N_RV_SETMAX(rv, 5);
  struct Case {
    u32 from;
    u16 key;
    u32 to;
  } cases[] = {{4, 31, 0}, {0, 30, 4}, {2, 31, 3}, {2, 30, 1}, {kNRV_NO_ROW, 31, 0}, {kNRV_NO_ROW, 30, 4}};
  for (const Case& c : cases) {
    if (c.from == kNRV_NO_ROW) N_RV_SELECT_NONE(rv, 0);
    else N_RV_SELECT_ITEM(rv, c.from);
    EXPECT_EQ(Key(c.key), 1u);
    EXPECT_EQ(rv->selectedRow, c.to) << c.from << " key " << c.key;
  }
}

TEST_F(RowViewInputTest, ArrowKeysKeepTwoRowsAboveWithTheBehaviourFlag) {
  List();
  N_RV_SETMAX(rv, 100);
  QV_CORE_GET_BEHAVIOR()->controlFlags = 2;
  N_RV_SELECT_ITEM(rv, 9);
  Forget();
  Key(31);
  EXPECT_EQ(rv->selectedRow, 10u);
  EXPECT_EQ(rv->firstRow, 8u);
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 1);
  N_RV_SELECT_ITEM(rv, 2);
  Key(30);
  EXPECT_EQ(rv->selectedRow, 1u);
  EXPECT_EQ(rv->firstRow, 0u);
  Forget();
  Key(31);  // row 2 lies two below the top already: no scroll, still a change
  EXPECT_EQ(rv->selectedRow, 2u);
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 1);
}

TEST_F(RowViewInputTest, KeysPressTheButtonsTheyStandFor) {
  List(kNRV_INIT_HSCROLL, 0, {kB1, kB2, kB3, kB4});
  auto hits = [](u16 index) {
    int n = 0;
    for (const ControlCall& c : gControlCalls) n += c.message == kQVWIND_MSG_HIT && c.b == index;
    return n;
  };
  // delete keys need rows
  EXPECT_EQ(Key(8), 0u);
  N_RV_SETMAX(rv, 3);
  struct Case {
    u16 key;
    u16 button;
  } cases[] = {{3, kB4}, {13, kB4}, {6, kB2}, {8, kB2}, {45, kB2}, {43, kB1}};
  for (const Case& c : cases) {
    Forget();
    EXPECT_EQ(Key(c.key), 1u) << c.key;
    EXPECT_EQ(hits(c.button), 1) << c.key;
  }
  // with a default button Return is the dialog's
  Add(w, kQVELEM_BUTTON, 20, {200, 200, 220, 260});
  QV_ELEMENT_FIND_BY_INDEX(w->elements, 20)->flags |= kQVELEM_DEFAULT;
  Forget();
  EXPECT_EQ(Key(13), 0u);
  EXPECT_EQ(hits(kB4), 0);
  // other keys go to the type-ahead search: it takes characters only
  EXPECT_EQ(Key('a'), 1u);
  EXPECT_EQ(Key(127), 0u);
}

// ---- clicks ----

TEST_F(RowViewInputTest, SingleSelectionClicksAndTheirResults) {
  List();
  N_RV_SETMAX(rv, 5);  // a short list: rows 5 to 7 of the list are empty
  EXPECT_EQ(Click(RowPoint(2)), kNRV_CLICK_CHANGED);
  EXPECT_EQ(rv->selectedRow, 2u);
  EXPECT_EQ(Click(RowPoint(2)), kNRV_CLICK_SAME);
  Forget();
  EXPECT_EQ(Click(RowPoint(6)), kNRV_CLICK_NONE);  // below the last row: the selection stays
  EXPECT_EQ(rv->selectedRow, 2u);
  EXPECT_EQ(Count(kNRV_MSG_CLEARED), 0);
  EXPECT_EQ(Click(RowPoint(3), 0, true), kNRV_CLICK_DOUBLE);
  EXPECT_EQ(Click(RowPoint(6), 0, true), kNRV_CLICK_NONE);
  // outside list and header: the footer line
  Relist(0, 14);
  N_RV_SETMAX(rv, 20);
  const QVPOINT footer{i16(rv->footerRect.top + 4), i16(kLEFT + 10)};
  EXPECT_EQ(Click(footer, 0, true), kNRV_CLICK_OUTSIDE_DOUBLE);
  Forget();
  EXPECT_EQ(Click(footer), kNRV_CLICK_OUTSIDE);
  EXPECT_EQ(Count(kNRV_MSG_CLEARED), 1);
  EXPECT_FALSE(N_RV_GET_FIRST_SELECTED_X(rv, nullptr));
  // no rows
  N_RV_SETMAX(rv, 0);
  EXPECT_EQ(Click(RowPoint(0)), kNRV_CLICK_NONE);
}

TEST_F(RowViewInputTest, ModifierClicksInMultipleSelection) {
  List(kNRV_INIT_MULTI);
  N_RV_SETMAX(rv, 20);
  struct Step {
    const char* what;
    u32 row;
    u32 modifiers;
    i32 result;
    std::vector<u32> selected;
  } steps[] = {
      {"plain", 2, 0, kNRV_CLICK_CHANGED, {2}},
      {"plain again", 2, 0, kNRV_CLICK_SAME, {2}},
      {"command adds", 5, kOSMOD_COMMAND, kNRV_CLICK_CHANGED, {2, 5}},
      {"shift extends from the command-clicked row", 7, kOSMOD_SHIFT, kNRV_CLICK_CHANGED, {5, 6, 7}},
      {"command-shift adds a range", 1, kOSMOD_SHIFT | kOSMOD_COMMAND, kNRV_CLICK_CHANGED, {1, 2, 3, 4, 5, 6, 7}},
      {"command toggles off", 3, kOSMOD_COMMAND, kNRV_CLICK_CHANGED, {1, 2, 4, 5, 6, 7}},
      {"option does nothing", 0, kOSMOD_OPTION, kNRV_CLICK_SAME, {1, 2, 4, 5, 6, 7}},
      {"shift on the anchor", 3, kOSMOD_SHIFT, kNRV_CLICK_SAME, {1, 2, 4, 5, 6, 7}},
      {"plain on a selected row of several", 4, 0, kNRV_CLICK_CHANGED, {4}},
  };
  for (const Step& s : steps) {
    Forget();
    EXPECT_EQ(Click(RowPoint(s.row), s.modifiers), s.result) << s.what;
    EXPECT_EQ(Selected(), s.selected) << s.what;
    if (s.result == kNRV_CLICK_CHANGED) {
      EXPECT_GE(Count(kNRV_MSG_SELECTION), 1) << s.what;
    }
  }
  // a short list's empty rows clear the selection
  N_RV_SETMAX(rv, 4);
  N_RV_SELECT_NONE_BUT_ONE(rv, 1, 1);
  EXPECT_EQ(Click(RowPoint(6)), kNRV_CLICK_CHANGED);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(Click(RowPoint(6)), kNRV_CLICK_NONE);
}

TEST_F(RowViewInputTest, TheToggleOptionInvertsTheCommandKey) {
  List(kNRV_INIT_MULTI | kNRV_INIT_TOGGLE);
  N_RV_SETMAX(rv, 10);
  Click(RowPoint(1));
  Click(RowPoint(4));
  EXPECT_EQ(Selected(), (std::vector<u32>{1, 4}));
  Click(RowPoint(1));
  EXPECT_EQ(Selected(), (std::vector<u32>{4}));
  Click(RowPoint(6), kOSMOD_COMMAND);  // command now selects the row alone
  EXPECT_EQ(Selected(), (std::vector<u32>{6}));
}

TEST_F(RowViewInputTest, DragsStartFromSelectedRows) {
  List(kNRV_INIT_MULTI);
  N_RV_SETMAX(rv, 10);
  const std::vector<std::pair<QVPOINT, u32>> away{{RowPoint(3, kLEFT + 40), 2}};
  // plain click on one of two selected rows that starts a drag: the drag procedure, result 0, and
  // no context-drag mark
  N_RV_SELECT_NONE_BUT_ONE(rv, 2, 1);
  N_RV_SET_SELECTED(rv, 3, 1, 0);
  EXPECT_EQ(Click(RowPoint(3), 0, false, away, RecordDragProc), kNRV_CLICK_NONE);
  EXPECT_EQ(gDragCalls, 1);
  EXPECT_EQ(gCONTEXTDRAG, 0);
  EXPECT_EQ(Selected(), (std::vector<u32>{2, 3}));
  // a click that changed the selection and then drags
  EXPECT_EQ(Click(RowPoint(6), 0, false, away, RecordDragProc), kNRV_CLICK_NONE);
  EXPECT_EQ(gDragCalls, 2);
  EXPECT_EQ(gCONTEXTDRAG, 1);
  // a context click on a selected row answers 0, dragging or not
  gCONTEXTDRAG = 0;
  EXPECT_EQ(Click(RowPoint(6), kOSMOD_CONTROL), kNRV_CLICK_NONE);
  EXPECT_EQ(gDragCalls, 2);
  EXPECT_EQ(gCONTEXTDRAG, 0);
  EXPECT_EQ(Click(RowPoint(6), kOSMOD_CONTROL, false, away, RecordDragProc), kNRV_CLICK_NONE);
  EXPECT_EQ(gDragCalls, 3);
  EXPECT_EQ(gCONTEXTDRAG, 1);
}

TEST_F(RowViewInputTest, TheBuiltInDragOffersSwapWithHoiAndTheSelectionsBounds) {
  List();
  N_RV_SETMAX(rv, 10);
  EXPECT_EQ(Click(RowPoint(4), 0, false, {{RowPoint(5, kLEFT + 40), 2}}, kNRV_BUILTIN_DRAG), kNRV_CLICK_NONE);
  EXPECT_TRUE(QV_DRAG_TEST_IS_REGISTERED(w, kLIST, kSWAP));
  ASSERT_EQ(gDragSeam.size(), 1u);
  const DragCall& d = gDragSeam[0];
  EXPECT_EQ(d.index, kLIST);
  EXPECT_EQ(d.types, std::vector<u32>{kSWAP});
  EXPECT_EQ(d.data, "Hoi");
  EXPECT_EQ(d.flags, 0);
  const QVRECT row = N_RV_GETITEMRECT(rv, 1, 0, 0, 4);
  EXPECT_EQ(d.rect.top, row.top);
  EXPECT_EQ(d.rect.left, row.left);
  EXPECT_EQ(d.rect.bottom, row.bottom);
  EXPECT_EQ(d.rect.right, row.right);
  // several selected rows: no built-in drag
  Relist(kNRV_INIT_MULTI);
  N_RV_SETMAX(rv, 10);
  N_RV_SET_SELECTED(rv, 3, 1, 0);
  Click(RowPoint(3), 0, false, {{RowPoint(5, kLEFT + 40), 2}}, kNRV_BUILTIN_DRAG);
  EXPECT_EQ(gDragSeam.size(), 1u);
}

std::vector<std::pair<u32, u32>> gMoves;
void RecordMove(NROWVIEW*, u32 from, u32 to) { gMoves.push_back({from, to}); }

TEST_F(RowViewInputTest, ARowDraggedWithinTheListIsMovedThere) {
  List();
  N_RV_SETMAX(rv, 10);
  gMoves.clear();
  auto drag = [&](u32 from, std::vector<std::pair<QVPOINT, u32>> held) {
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> samples;
    for (auto& [at, ticks] : held) samples.push_back({Global(w, at), true, ticks});
    samples.push_back({Global(w, held.back().first), false, 1});
    OS_INPUT_SCRIPT(samples.data(), samples.size());
    OS_INPUT_MOUSE_MOVED(Global(w, RowPoint(from)));
    w->view->lastClick = RowPoint(from);
    N_RV_HANDLE(rv, 0, nullptr, RecordMove, nullptr);
  };
  drag(2, {{RowPoint(3), 1}, {RowPoint(5), 1}});
  ASSERT_EQ(gMoves.size(), 1u);
  EXPECT_EQ(gMoves[0], (std::pair<u32, u32>{2, 5}));
  EXPECT_EQ(rv->selectedRow, 5u);
  EXPECT_EQ(CU_GET(), 0);
  // released outside the list, or on its own row: nothing moves
  drag(1, {{RowPoint(3), 1}, {QVPOINT{250, i16(kLEFT + 10)}, 1}});
  drag(1, {{RowPoint(3), 1}, {RowPoint(1), 1}});
  EXPECT_EQ(gMoves.size(), 1u);
  EXPECT_EQ(rv->selectedRow, 1u);
}

// ---- the header ----

TEST_F(RowViewInputTest, HeaderClicksOfferTheColumnAndSortWhenTheOwnerDid) {
  List();
  N_RV_SETMAX(rv, 5);
  rv->columns[1].column |= 1 << kNRV_COL_SORT_SHIFT;
  EXPECT_EQ(Click(HeaderPoint(kLEFT + 70)), kNRV_CLICK_HEADER);
  ASSERT_EQ(gHeaderCalls.size(), 1u);
  EXPECT_EQ(gHeaderCalls[0].column, 1);
  EXPECT_EQ(gHeaderCalls[0].ascending, 1);
  EXPECT_EQ(rv->sortColumn, 1);
  gHeaderAnswer = 0;
  EXPECT_EQ(Click(HeaderPoint(kLEFT + 130)), kNRV_CLICK_HEADER);
  EXPECT_EQ(gHeaderCalls.back().column, 2);
  EXPECT_EQ(gHeaderCalls.back().ascending, 0);
  EXPECT_EQ(rv->sortColumn, 1);  // refused: unchanged
  // a double click widens the columns to their texts and asks nobody
  gHeaderCalls.clear();
  rv->columns[1].width = 20;
  gRvWidths[{kNRV_PART_CELL, 1}] = 70;
  EXPECT_EQ(Click(HeaderPoint(kLEFT + 30), 0, true), kNRV_CLICK_HEADER_DOUBLE);
  EXPECT_TRUE(gHeaderCalls.empty());
  EXPECT_GE(rv->columns[1].width, 78);  // at least the cell's 70 px and 8 to spare
  // a context click
  gCONTEXTDRAG = 0;
  EXPECT_EQ(Click(HeaderPoint(kLEFT + 30), kOSMOD_CONTROL), kNRV_CLICK_HEADER_CONTEXT);
  EXPECT_EQ(gCONTEXTDRAG, 1);
  EXPECT_TRUE(gHeaderCalls.empty());
}

TEST_F(RowViewInputTest, HeaderDragsMoveAndResizeColumns) {
  List();
  N_RV_SETMAX(rv, 5);
  auto order = [&] {
    std::vector<u16> o;
    for (u16 i = 0; i < 3; ++i) o.push_back(rv->columns[i].column & kNRV_COL_DATA);
    return o;
  };
  // from the middle of column 0 onto column 2
  const QVPOINT grab = HeaderPoint(kLEFT + 20);
  EXPECT_EQ(Click(grab, 0, false, {{HeaderPoint(kLEFT + 30), 1}, {HeaderPoint(kLEFT + 150), 1}}), kNRV_CLICK_MOVED);
  EXPECT_EQ(order(), (std::vector<u16>{1, 2, 0}));
  EXPECT_EQ(rv->columns[2].width, 60);  // the width travels with the column
  EXPECT_TRUE(gHeaderCalls.empty());
  // a context click after that move is a context click
  EXPECT_EQ(Click(grab, kOSMOD_CONTROL), kNRV_CLICK_HEADER_CONTEXT);
  // dropped on its own place or outside the row view: no change
  EXPECT_EQ(Click(grab, 0, false, {{HeaderPoint(kLEFT + 30), 1}}), kNRV_CLICK_HEADER);
  EXPECT_EQ(Click(grab, 0, false, {{QVPOINT{250, i16(kLEFT + 100)}, 1}}), kNRV_CLICK_HEADER);
  EXPECT_EQ(order(), (std::vector<u16>{1, 2, 0}));
  // within 15 px of column 0's right edge (x = 80): resize, to the release x, at least 8 px
  const QVPOINT edge = HeaderPoint(kLEFT + 55);
  EXPECT_EQ(Click(edge, 0, false, {{HeaderPoint(kLEFT + 60), 1}, {HeaderPoint(kLEFT + 90), 1}}),
            kNRV_CLICK_RESIZED);
  EXPECT_EQ(rv->columns[0].width, 90);
  EXPECT_EQ(Click(HeaderPoint(kLEFT + 85), 0, false, {{HeaderPoint(kLEFT + 40), 1}, {HeaderPoint(kLEFT + 3), 1}}),
            kNRV_CLICK_RESIZED);
  EXPECT_EQ(rv->columns[0].width, 8);
  EXPECT_EQ(CU_GET(), 0);  // the cursor is back
}

TEST_F(RowViewInputTest, TheContextMenuIsLeftOutWhenTheRowViewTookTheClick) {
  List();
  N_RV_SETMAX(rv, 5);
  auto contextClick = [&](QVPOINT p) {
    OS_INPUT_RESET();
    const OS_MOUSE_SAMPLE up{Global(w, p), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    w->view->lastClick = p;
    gMACOS->modifierWord = kOSMOD_CONTROL;
    gMACOS->buttons[0] = 1;
    const u8 taken = QV_CTXM_DO(w, kLIST);
    gMACOS->buttons[0] = 0;
    gMACOS->modifierWord = 0;
    return taken;
  };
  // in the header the row view answers 8 itself: no edit menu
  u32 asked = OS_MENU_LAST_SELECT().count;
  EXPECT_EQ(contextClick(HeaderPoint(kLEFT + 30)), 1);
  EXPECT_EQ(OS_MENU_LAST_SELECT().count, asked);
  EXPECT_TRUE(gHeaderCalls.empty());
  // on a row the row is selected and the edit menu comes up
  asked = OS_MENU_LAST_SELECT().count;
  EXPECT_EQ(contextClick(RowPoint(3)), 1);
  EXPECT_EQ(rv->selectedRow, 3u);
  EXPECT_EQ(OS_MENU_LAST_SELECT().count, asked + 1);
}

// ---- scrolling ----

TEST_F(RowViewInputTest, ScrollBarChangesScrollTheListAndTellTheWindow) {
  List(kNRV_INIT_SCROLL_NOTIFY);
  N_RV_SETMAX(rv, 100);
  QVELEMENT* bar = QV_ELEMENT_FIND_BY_INDEX(w->elements, kVBAR);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->maximum, 92u);
  Forget();
  // a press on the bar's lower arrow through the event loop
  const QVPOINT down{i16(bar->rect.bottom - 4), i16((bar->rect.left + bar->rect.right) / 2)};
  Press(w, down);
  EXPECT_EQ(rv->firstRow, 1u);
  EXPECT_EQ(Count(kNRV_MSG_SCROLLED), 1);
  EXPECT_EQ(RowsDrawn().front(), 1u);
  // keys and the wheel go to the bar
  Key(12);
  EXPECT_EQ(rv->firstRow, 9u);
  Key(4);
  EXPECT_EQ(rv->firstRow, 92u);
  i16 delta = 3;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST);
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
  EXPECT_EQ(rv->firstRow, 89u);
  N_RV_SET_LIST_START(rv, 500);  // past the last page: the last page
  EXPECT_EQ(rv->firstRow, 92u);
  EXPECT_EQ(N_RV_GET_LIST_START(rv), 92u);
}

TEST_F(RowViewInputTest, TheHorizontalWheelScrollsByRowHeights) {
  List(kNRV_INIT_HSCROLL);
  for (u16 i = 0; i < 3; ++i) rv->columns[i].width = 150;
  _N_RV_SETUP_HSCROLL(rv);
  N_RV_SETMAX(rv, 10);
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST);
  i16 delta = -2;
  gMOUSE_WHEEL_HORIZ = 1;
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
  gMOUSE_WHEEL_HORIZ = 0;
  EXPECT_EQ(rv->hOffset, 2 * kROW);
  Key(28);
  EXPECT_EQ(rv->hOffset, 2 * kROW - 1);
}

TEST_F(RowViewInputTest, OffscreenScrollMovesThePixelsAndDrawsOneRow) {
  List(kNRV_INIT_OFFSCREEN);
  N_RV_SETMAX(rv, 100);
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST);
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_IDLE, 0, 0, 0);
  // a pixel of row 1 in the off-screen context, which row 1 shows after the scroll at row 0's place
  auto probe = [&](u32 k) {
    OS_RGB c{};
    OS_SURF_GET_RGB(rv->offscreen.port, i16(rv->osListRect.left + 5), i16(rv->osListRect.top + k * kROW + 6), &c);
    return c;
  };
  N_RV_SELECT_ITEM(rv, 1);  // a selected row is a different colour
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_IDLE, 0, 0, 0);
  const OS_RGB selected = probe(1), plain = probe(2);
  ASSERT_FALSE(Is(selected, RGBColor{plain.red, plain.green, plain.blue}));
  Forget();
  QVELEMENT* bar = QV_ELEMENT_FIND_BY_INDEX(w->elements, kVBAR);
  Press(w, QVPOINT{i16(bar->rect.bottom - 4), i16((bar->rect.left + bar->rect.right) / 2)});
  EXPECT_EQ(rv->firstRow, 1u);
  int cells = 0, copies = 0;
  for (const RvDraw& d : gRvDraws) {
    cells += d.part == kNRV_PART_CELL;
    copies += d.part == kNRV_PART_COPIED;
    if (d.part == kNRV_PART_CELL) {
      EXPECT_EQ(d.row, 8u);  // only the row that came in
    }
  }
  EXPECT_EQ(cells, 3);
  EXPECT_TRUE(Is(probe(0), RGBColor{selected.red, selected.green, selected.blue}));
  // the press's next idle copied the list to the window, once
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(rv->copyFlags, 0);
  const QVPOINT shown{i16(rv->listRect.top + 6), i16(rv->listRect.left + 5)};
  EXPECT_TRUE(Is(Pixel(w, shown.h, shown.v), RGBColor{selected.red, selected.green, selected.blue}));
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_IDLE, 0, 0, 0);
  copies = 0;
  for (const RvDraw& d : gRvDraws) copies += d.part == kNRV_PART_COPIED;
  EXPECT_EQ(copies, 1);  // nothing new to copy
  // and back up: the band is at the top now
  Forget();
  Press(w, QVPOINT{i16(bar->rect.top + 4), i16((bar->rect.left + bar->rect.right) / 2)});
  EXPECT_EQ(rv->firstRow, 0u);
  EXPECT_EQ(RowsDrawn(), std::vector<u32>{0});
  EXPECT_TRUE(Is(probe(1), RGBColor{selected.red, selected.green, selected.blue}));
}

TEST_F(RowViewInputTest, OffscreenSideScrollLeavesTheFrozenColumnAlone) {
  Add(w, kQVELEM_SLIDER, kVBAR, {0, 0, 10, 10});
  Add(w, kQVELEM_SLIDER, kHBAR, {0, 0, 10, 10});
  NROWVIEW t = Template(kLIST, 3, 120, kROW, kHEADER);
  t.vScroll = kVBAR;
  t.hScroll = kHBAR;
  t.frozenColumns = 1;
  rv = Make(w, t, {kTOP, kLEFT, i16(kTOP + kHEADER + kSHOWN * kROW), i16(kLEFT + 200)},
            kNRV_INIT_BACKGROUNDS | kNRV_INIT_HSCROLL | kNRV_INIT_OFFSCREEN);
  ASSERT_NE(rv, nullptr);
  N_RV_SETMAX(rv, 20);
  N_RV_REDRAW(rv);
  auto pixels = [&](i16 left, i16 right) {
    std::vector<u32> out;
    for (i16 y = rv->osListRect.top; y < rv->osListRect.bottom; ++y)
      for (i16 x = left; x < right; ++x) {
        OS_RGB c{};
        OS_SURF_GET_RGB(rv->offscreen.port, x, y, &c);
        out.push_back((u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | (c.blue >> 8));
      }
    return out;
  };
  const i16 left = rv->osListRect.left, right = rv->osListRect.right;
  const std::vector<u32> frozen = pixels(left, i16(left + 120));
  const std::vector<u32> moving = pixels(i16(left + 130), right);
  Forget();
  n_nv_doscrollproc = 1;
  _N_RV_OFFSCREEN_HSCROLL(rv, 10);
  n_nv_doscrollproc = 0;
  EXPECT_EQ(rv->hOffset, 10);
  EXPECT_EQ(pixels(left, i16(left + 120)), frozen);
  EXPECT_EQ(pixels(i16(left + 120), i16(right - 10)), moving);  // moved 10 px to the left
  for (const RvDraw& d : gRvDraws) {
    if (d.part == kNRV_PART_CELL) {
      EXPECT_NE(d.column, 0);  // the frozen column is not drawn again
      EXPECT_GT(d.cell.right, rv->osListRect.right - 10 - 1);  // in the band only (off-screen x)
    }
  }
  // without the tracking flag nothing happens
  _N_RV_OFFSCREEN_HSCROLL(rv, 30);
  EXPECT_EQ(rv->hOffset, 10);
}

// ---- through the window layer ----

TEST_F(RowViewInputTest, AClickThroughTheWindowSelectsTheRow) {
  List();
  N_RV_SETMAX(rv, 12);
  Forget();
  Press(w, RowPoint(3));
  EXPECT_EQ(rv->selectedRow, 3u);
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 1);
  EXPECT_TRUE(QV_DRAG_TEST_IS_REGISTERED(w, kLIST, kSWAP));
}

TEST_F(RowViewInputTest, TheWindowServicesListTakesClicksAndSelections) {
  Add(w, kQVELEM_USER, 9, {30, 30, 250, 200});
  N_CONTROLS_INSTALL();  // as the program does at start
  const QVUISERVICES* ui = QV_UI();
  int owner = 0;
  ui->rowViewSetup(w, 9, 18, 12, &owner);
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 9);
  ASSERT_EQ(e->kind, kQVELEM_ROWVIEW);
  rv = static_cast<NROWVIEW*>(e->controlState);
  Forget();
  Press(w, QVPOINT{i16(rv->listRect.top + 3 * 18 + 9), i16(rv->listRect.left + 20)});
  EXPECT_EQ(rv->selectedRow, 3u);
  const auto calls = Calls(kNRV_MSG_SELECTION);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].b, 9);
  ui->rowViewSelect(w, 9, 7);
  EXPECT_EQ(rv->selectedRow, 7u);
  EXPECT_EQ(Count(kNRV_MSG_SELECTION), 2);
}

}  // namespace
