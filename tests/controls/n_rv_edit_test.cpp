// Row-view services an owner adds on top of its list: the in-place cell edit (its place, the value
// types loaded and stored back, the keys and window events that end it, one edit at a time), row
// moves in the owner's array, the type-ahead search over the drawn texts on the stopped clock, and
// the column pop-up with its check marks. Keys and clicks go through the event loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/n_tn.h"
#include "framework/mac.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"
#include "platform/os_menu.h"
#include "rv_fixture.h"
#include "ui/drw.h"
#include "ui/qv_drag.h"
#include "ui/qv_texted.h"

namespace {

enum : u8 { kKEY_TAB = 9, kKEY_RETURN = 13, kKEY_ESCAPE = 27, kKEY_DOWN = 31 };
constexpr u16 kLIST = 1, kVBAR = 2, kOTHER = 3;
constexpr i16 kTOP = 20, kLEFT = 20, kHEADER = 16, kROW = 14;
constexpr u32 kSHOWN = 8;

// The owner's rows: the texts its draw procedure shows in data column 0 (data column 1 shows the
// row number), with the count of cells it was asked for.
std::vector<std::string> gNames;
u32 gCellCalls = 0;
u32 NamesDraw(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  RecordingRowDraw(rv, part, row, column, cell, colour);
  if (part != kNRV_PART_CELL) return 0;
  ++gCellCalls;
  Str255 text;
  const std::string s = column == 0 && row < gNames.size() ? gNames[row] : std::to_string(row);
  text[0] = u8(s.size());
  std::memcpy(text + 1, s.data(), s.size());
  GDI* g = GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : N_RV_GET_GDI(rv);
  DRW_STRING(g, text);
  return 0;
}

std::string Text(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class RowViewEditTest : public RowViewFixture {
 protected:
  QVWIND* w = nullptr;
  NROWVIEW* rv = nullptr;

  void SetUp() override {
    RowViewFixture::SetUp();
    gNames.clear();
    gCellCalls = 0;
    n_nv_keycap[0] = 0;
    n_nv_keycap_to = 0;
    w = Window(400, 300);
  }
  void TearDown() override {
    N_RV_HANDLE_TEXT_INPUT_END();
    gMACOS->modifierWord = 0;
    OS_MENU_RESET();
    RowViewFixture::TearDown();
  }

  // Three 60 px columns under a 16 px header, eight 14 px rows, a vertical bar, `rows` rows.
  NROWVIEW* List(u32 rows, u32 options = 0) {
    const QVRECT r{kTOP, kLEFT, i16(kTOP + kHEADER + kSHOWN * kROW), i16(kLEFT + 200)};
    Add(w, kQVELEM_SLIDER, kVBAR, {0, 0, 10, 10});
    Add(w, kQVELEM_USER, kLIST, r);
    NROWVIEW t = Template(kLIST, 3, 60, kROW, kHEADER);
    t.vScroll = kVBAR;
    rv = N_RV_INIT_EXTENDED(&t, w, NamesDraw, options | kNRV_INIT_BACKGROUNDS | kNRV_INIT_COPY);
    EXPECT_NE(rv, nullptr);
    N_RV_SETMAX(rv, rows);
    QV_WIND_ADD_FOCUS(w, kLIST);
    return rv;
  }
  static void Type(const std::string& keys) {
    for (char c : keys) OS_INPUT_KEY(u8(c), 0, 0);
    Drain();
  }
  static void Key(u8 code) {
    OS_INPUT_KEY(code, 0, 0);
    Drain();
  }
  static NTEXTFIELD* Field() { return gEDITTEXT ? &gEDITTEXTOBJ : nullptr; }
  static std::string FieldText() { return Field() ? Field()->texted->te->text : std::string("<none>"); }
  static void SetFieldText(const std::string& s) {
    Str255 t;
    t[0] = u8(s.size());
    std::memcpy(t + 1, s.data(), s.size());
    N_TN_SETTEXT(Field(), t);
  }
  int Elements() const {
    int n = 0;
    for (QVELEMENT* e = w->elements; e; e = e->next) ++n;
    return n;
  }
  static std::vector<ControlCall> Ended() { return Calls(kNRV_MSG_EDIT_ENDED); }
  static u16 FocusIndex() {
    u16 index = 0;
    QV_WIND_GETFOCUS(&index);
    return index;
  }
};

// ---- the in-place edit ----

TEST_F(RowViewEditTest, ARowOutOfViewIsScrolledToTheSecondShownLineAndTheFieldLiesOverTheCell) {
  List(100);
  i32 value = 5;
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 50, 1, kNRV_EDIT_I32, 0, 1000, 0, &value, 0);
  ASSERT_NE(Field(), nullptr);
  EXPECT_EQ(rv->firstRow, 49u);
  EXPECT_EQ(rv->selectedRow, 50u);
  EXPECT_EQ(gEDITRV, rv);
  EXPECT_EQ(gEDITROW, 50u);
  EXPECT_EQ(gEDITCOL, 1);
  EXPECT_TRUE(rv->options & kNRV_OPT_EDITING);
  // style 0: frameless, the whole cell of data column 1 (position 1) on the second line
  const i16 top = i16(kTOP + kHEADER + kROW);
  EXPECT_EQ(gEDITTEXT->rect.top, top);
  EXPECT_EQ(gEDITTEXT->rect.bottom, top + kROW);
  EXPECT_EQ(gEDITTEXT->rect.left, kLEFT + 60);
  EXPECT_EQ(gEDITTEXT->rect.right, kLEFT + 120);
  EXPECT_EQ(gEDITTEXT->refcon, reinterpret_cast<std::uintptr_t>(&value));
  EXPECT_EQ(Field()->style & 0x98, 0x98);
  EXPECT_TRUE(Field()->state & kNTN_STATE_IN_PLACE);
  EXPECT_TRUE(gEDITTEXT->flags & kQVELEM_FOCUSED);
  EXPECT_EQ(FieldText(), "5");
}

TEST_F(RowViewEditTest, TheFieldsPlaceFollowsStyleColumnOrderAndTheGivenCell) {
  struct Case {
    const char* what;
    u16 style;
    bool extended;
    bool hlines;
    bool cell;
    QVRECT want;  // relative to the row's top and the list's left
  } cases[] = {
      {"framed", 0x01, false, false, false, {1, 121, kROW, 200}},
      {"frameless given", 0x10, false, false, false, {0, 120, kROW, 200}},
      {"lines, plain call", 0, false, true, false, {0, 120, kROW, 200}},
      {"lines, extended", 0, true, true, false, {0, 120, kROW - 1, 200}},
      {"own cell", 0, true, false, true, {0, 5, kROW, 45}},
  };
  for (const Case& c : cases) {
    List(20, c.hlines ? u32(kNRV_INIT_HLINES) : 0u);
    // data column 1 shown at position 2
    std::swap(rv->columns[1], rv->columns[2]);
    rv->columns[1].width = 60;
    rv->columns[2].width = 60;
    const u16 column = 1;
    QVRECT own{0, i16(kLEFT + 5), 0, i16(kLEFT + 45)};
    Str255 value = {0};
    if (c.extended)
      N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(rv, 3, column, kNRV_EDIT_TEXT, 0, 32, 0, value, c.style,
                                            c.cell ? &own : nullptr, 0, nullptr);
    else
      N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 3, column, kNRV_EDIT_TEXT, 0, 32, 0, value, c.style);
    ASSERT_NE(gEDITTEXT, nullptr) << c.what;
    const i16 row = i16(kTOP + kHEADER + 3 * kROW);
    const QVRECT& r = gEDITTEXT->rect;
    EXPECT_EQ(r.top - row, c.want.top) << c.what;
    EXPECT_EQ(r.left - kLEFT, c.want.left) << c.what;
    EXPECT_EQ(r.bottom - row, c.want.bottom) << c.what;
    EXPECT_EQ(r.right - kLEFT, c.want.right) << c.what;
    N_RV_HANDLE_TEXT_INPUT_END();
    QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST));
    QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kVBAR));
  }
}

TEST_F(RowViewEditTest, TheExtendedCallGivesTheFieldItsFontAndThePlainCallTheListsFont) {
  List(10);
  Str255 value = {0};
  static const u8 kMONACO[] = "\006Monaco";
  N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(rv, 2, 0, kNRV_EDIT_TEXT, 0, 32, 0, value, 0, nullptr, 9, kMONACO);
  ASSERT_NE(Field(), nullptr);
  EXPECT_EQ(Field()->fontSize, 9);
  EXPECT_EQ(Text(Field()->fontName), "Monaco");
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 2, 0, kNRV_EDIT_TEXT, 0, 32, 0, value, 0);
  ASSERT_NE(Field(), nullptr);
  EXPECT_EQ(Field()->fontSize, ap.appearance.fontSizes[3]);
  EXPECT_EQ(Text(Field()->fontName), Text(ap.appearance.fontNames[3]));
}

TEST_F(RowViewEditTest, ReturnStoresTheValueSendsThirtyTwoAndGivesTheFocusBack) {
  List(10);
  QV_WIND_SETFOCUS(w, kLIST);
  i32 value = 12;
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 4, 2, kNRV_EDIT_I32, -100, 100, 0, &value, 0);
  ASSERT_NE(Field(), nullptr);
  const u16 field = gEDITTEXT->index;
  Type("\b\b");
  Type("42");
  EXPECT_EQ(FieldText(), "42");
  EXPECT_EQ(value, 12);  // nothing is stored while typing
  gControlCalls.clear();
  Key(kKEY_RETURN);
  EXPECT_EQ(value, 42);
  const auto ended = Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].a, 2);       // data column
  EXPECT_EQ(ended[0].b, kLIST);   // the row view
  EXPECT_EQ(ended[0].x, 4u);      // row
  // the editing key reached the owner as the row view's, before the edit ended
  const auto keys = Calls(kQVWIND_MSG_EDIT_KEY);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].a, kKEY_RETURN);
  EXPECT_EQ(keys[0].b, kLIST);
  EXPECT_EQ(gEDITRV, nullptr);
  EXPECT_EQ(gEDITTEXT, nullptr);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, field), nullptr);
  EXPECT_FALSE(rv->options & kNRV_OPT_EDITING);
  EXPECT_EQ(FocusIndex(), kLIST);
  EXPECT_EQ(N_RV_HANDLE_TEXT_INPUT_END(), 0);  // nothing runs any more
}

TEST_F(RowViewEditTest, EscapeKeepsTheValueButStillSendsThirtyTwo) {
  List(10);
  Str255 name;
  std::memcpy(name, "\005Alpha", 6);
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_TEXT, 0, 32, 0, name, 0);
  EXPECT_EQ(FieldText(), "Alpha");
  Type("Beta");
  gControlCalls.clear();
  Key(kKEY_ESCAPE);
  EXPECT_EQ(Text(name), "Alpha");
  ASSERT_EQ(Ended().size(), 1u);
  EXPECT_EQ(Ended()[0].x, 1u);
  EXPECT_EQ(gEDITRV, nullptr);
}

TEST_F(RowViewEditTest, EveryEditingKeyEndsTheEdit) {
  List(10);
  for (u8 key : {u8(kKEY_TAB), u8(3), u8(kKEY_RETURN), u8(30), u8(kKEY_DOWN)}) {
    i32 value = 1;
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 2, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
    SetFieldText("9");
    gControlCalls.clear();
    Key(key);
    EXPECT_EQ(Ended().size(), 1u) << int(key);
    EXPECT_EQ(value, 9) << int(key);
    EXPECT_EQ(gEDITRV, nullptr) << int(key);
  }
}

TEST_F(RowViewEditTest, ValueTypesAreLoadedAndStoredBackByType) {
  List(10);
  // integers truncate toward zero
  for (auto [text, want] : std::vector<std::pair<std::string, i32>>{{"3.9", 3}, {"-3.9", -3}, {"77", 77}}) {
    i32 value = 0;
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 0, 0, kNRV_EDIT_I32, -1000, 1000, 0, &value, 0);
    SetFieldText(text);
    Key(kKEY_RETURN);
    EXPECT_EQ(value, want) << text;
  }
  {  // a 16-bit integer, clamped by the field's range, written as two bytes only
    struct {
      i16 v;
      u16 guard;
    } packed{-5, 0xBEEF};
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 0, 0, kNRV_EDIT_I16, -40000, 40000, 0, &packed.v, 0);
    EXPECT_EQ(FieldText(), "-5");
    SetFieldText("-39999");
    Key(kKEY_RETURN);
    EXPECT_EQ(packed.v, -32768);
    EXPECT_EQ(packed.guard, 0xBEEF);
  }
  {
    f32 value = 1.5f;
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 0, 0, kNRV_EDIT_F32, -10, 10, 0, &value, 0);
    EXPECT_EQ(Field()->type, kNTN_DECIMAL);
    SetFieldText("2.25");
    Key(kKEY_RETURN);
    EXPECT_FLOAT_EQ(value, 2.25f);
  }
  {
    u32 value = 0x1A2B;
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 0, 0, kNRV_EDIT_HEX, 0, 0xFFFFFFFF, 0, &value, 0);
    EXPECT_EQ(Field()->type, kNTN_HEX);
    SetFieldText("BEEF");
    Key(kKEY_RETURN);
    EXPECT_EQ(value, 0xBEEFu);
  }
  {
    const i16 format = SMPTE_GET_FORMAT();
    SMPTE_SET_FORMAT(kSMPTE_25);
    u32 value = SMPTE_FRAMES2TIME(25);
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 0, 0, kNRV_EDIT_TIMECODE, 0, 0, 0, &value, 0);
    EXPECT_EQ(Field()->type, kNTN_TIMECODE);
    EXPECT_EQ(Field()->timeCode, value);
    SetFieldText("00:00:02:00");
    Key(kKEY_RETURN);
    EXPECT_EQ(value, SMPTE_FRAMES2TIME(50));
    SMPTE_SET_FORMAT(format);
  }
  {  // a day number is edited as a date
    u32 day = 160000;
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 0, 0, kNRV_EDIT_DAY, 0, 0, 0, &day, 0);
    EXPECT_EQ(Field()->type, kNTN_DATE);
    EXPECT_EQ(Field()->dayNumber, 160000u);
    Field()->dayNumber = 160007;
    _N_TN_VALTOTEXT(Field());
    Key(kKEY_RETURN);
    EXPECT_EQ(day, 160007u);
  }
  {  // a password keeps its real text
    Str255 secret;
    std::memcpy(secret, "\003abc", 4);
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 0, 0, kNRV_EDIT_PASSWORD, 0, 32, 0, secret, 0);
    EXPECT_EQ(Field()->type, kNTN_PASSWORD);
    EXPECT_EQ(Text(Field()->password), "abc");
    SetFieldText("s3cret");
    Key(kKEY_RETURN);
    EXPECT_EQ(Text(secret), "s3cret");
  }
}

TEST_F(RowViewEditTest, ASecondEditEndsAndCommitsTheFirst) {
  List(10);
  i32 first = 1, second = 2;
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &first, 0);
  SetFieldText("11");
  const int withOneField = Elements();
  gControlCalls.clear();
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 2, 1, kNRV_EDIT_I32, 0, 100, 0, &second, 0);
  EXPECT_EQ(first, 11);
  ASSERT_EQ(Ended().size(), 1u);
  EXPECT_EQ(Ended()[0].x, 1u);
  EXPECT_EQ(Elements(), withOneField);  // the first field went
  EXPECT_EQ(gEDITROW, 2u);
  EXPECT_EQ(FieldText(), "2");
  SetFieldText("22");
  Key(kKEY_RETURN);
  EXPECT_EQ(second, 22);
  EXPECT_EQ(first, 11);
}

TEST_F(RowViewEditTest, WindowEventsEndTheEdit) {
  List(10);
  Add(w, kQVELEM_USER, kOTHER, {250, 20, 270, 80});
  i32 value = 0;
  // a click on the edit field itself keeps it
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
  Press(w, QVPOINT{i16(gEDITTEXT->rect.top + 3), i16(gEDITTEXT->rect.left + 5)});
  EXPECT_NE(gEDITRV, nullptr);
  // a click elsewhere in the window, on an element or on none
  for (QVPOINT at : {QVPOINT{255, 30}, QVPOINT{290, 390}}) {
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
    SetFieldText("5");
    gControlCalls.clear();
    Press(w, at);
    EXPECT_EQ(gEDITRV, nullptr) << at.v;
    EXPECT_EQ(value, 5);
    value = 0;
  }
  // a click on another field ends it, and that field keeps the focus it took
  Add(w, kQVELEM_USER, 4, {250, 120, 266, 200});
  QV_WIND_ADD_FOCUS(w, 4);
  NTEXTFIELD* other4 = N_TN_INIT(nullptr, w, 4, nullptr, kNTN_TEXT, 0, nullptr, nullptr, 0, 0, 32);
  ASSERT_NE(other4, nullptr);
  QV_WIND_SETFOCUS(w, kLIST);
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
  SetFieldText("6");
  Press(w, QVPOINT{258, 150});
  EXPECT_EQ(gEDITRV, nullptr);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(FocusIndex(), 4);
  // another window's deactivation leaves it; its own ends it
  QVWIND* other = Window(100, 100);
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
  _QV_WIND_CLICKHOOK(other->view, kQVVIEW_MSG_UNHILITE, nullptr, reinterpret_cast<std::uintptr_t>(other));
  EXPECT_NE(gEDITRV, nullptr);
  _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_UNHILITE, nullptr, reinterpret_cast<std::uintptr_t>(w));
  EXPECT_EQ(gEDITRV, nullptr);
  // a title drag, a resize and the close box
  for (u16 message : {u16(kQVVIEW_MSG_TITLE_CLICK), u16(kQVVIEW_MSG_RESIZE), u16(kQVVIEW_MSG_CLOSE)}) {
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
    SetFieldText("7");
    value = 0;
    _QV_WIND_CLICKHOOK(w->view, message, nullptr, reinterpret_cast<std::uintptr_t>(w));
    EXPECT_EQ(gEDITRV, nullptr) << message;
    EXPECT_EQ(value, 7) << message;
  }
  // killing another window leaves it; killing the edited one commits first
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
  QV_WIND_KILL(other);
  EXPECT_NE(gEDITRV, nullptr);
  SetFieldText("8");
  gControlCalls.clear();
  QV_WIND_KILL(w);
  w = nullptr;
  EXPECT_EQ(value, 8);
  EXPECT_EQ(Ended().size(), 1u);
  EXPECT_EQ(gEDITRV, nullptr);
  EXPECT_EQ(gEDITTEXT, nullptr);
}

TEST_F(RowViewEditTest, RemovingTheListOrItsFieldLeavesNoEditBehind) {
  List(10);
  i32 value = 3;
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
  SetFieldText("4");
  QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST));
  EXPECT_EQ(value, 4);
  EXPECT_EQ(gEDITRV, nullptr);
  EXPECT_EQ(gEDITTEXT, nullptr);

  List(10);
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
  SetFieldText("6");
  QV_ELEMENT_KILL(w, gEDITTEXT);  // the owner took the field away: its text is gone with it
  gControlCalls.clear();
  EXPECT_EQ(N_RV_HANDLE_TEXT_INPUT_END(), kLIST);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(Ended().size(), 1u);
}

TEST_F(RowViewEditTest, ARowPastTheListIsNotEdited) {
  List(10);
  i32 value = 0;
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 10, 0, kNRV_EDIT_I32, 0, 100, 0, &value, 0);
  EXPECT_EQ(gEDITRV, nullptr);
  EXPECT_EQ(N_RV_HANDLE_TEXT_INPUT_END(), 0);
}

// ---- row moves ----

TEST_F(RowViewEditTest, RowsMoveOrExchangeInTheOwnersArray) {
  List(8);
  struct Case {
    u32 modifiers;
    u32 from, to;
    std::vector<int> want;
  } cases[] = {
      {0, 2, 5, {0, 1, 3, 4, 5, 2, 6, 7}},
      {0, 5, 2, {0, 1, 5, 2, 3, 4, 6, 7}},
      {0, 3, 3, {0, 1, 2, 3, 4, 5, 6, 7}},
      {kOSMOD_OPTION, 2, 5, {0, 1, 5, 3, 4, 2, 6, 7}},
      {kOSMOD_COMMAND, 0, 7, {7, 1, 2, 3, 4, 5, 6, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int> rows{0, 1, 2, 3, 4, 5, 6, 7};
    gMACOS->modifierWord = c.modifiers;
    ClearDraws();
    EXPECT_EQ(N_RV_HANDLE_SWAP_ITEMS(rv, rows.data(), sizeof(int), c.from, c.to), 1u);
    gMACOS->modifierWord = 0;
    EXPECT_EQ(rows, c.want) << c.from << "->" << c.to << " mods " << c.modifiers;
    // every row that changed was drawn anew
    for (u32 r = 0; r < 8; ++r)
      if (rows[r] != int(r)) {
        bool drawn = false;
        for (const RvDraw& d : gRvDraws) drawn |= d.part == kNRV_PART_CELL && d.row == r;
        EXPECT_TRUE(drawn) << "row " << r;
      }
  }
  std::vector<int> rows{0, 1, 2};
  EXPECT_EQ(N_RV_HANDLE_SWAP_ITEMS(rv, rows.data(), sizeof(int), 1, 8), 0u);  // past the list
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
}

// ---- the row-move protocol with the drag layer ----

// The owner of a list whose rows are gRows: it answers a swap by moving its own rows.
std::vector<int> gRows;
u32 SwappingHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  if (message == kQVDRAG_MSG_SWAP && e && e->controlState) {
    auto* list = static_cast<NROWVIEW*>(e->controlState);
    N_RV_HANDLE_SWAP_ITEMS(list, gRows.data(), sizeof(int), QV_DRAG_SWAP_SOURCE_ROW(), u32(x));
    N_RV_SELECT_ITEM(list, u32(x));
  }
  return ControlHook(w, message, a, b, e, x, data);
}

TEST_F(RowViewEditTest, ARowDraggedOntoAnotherMovesInTheOwnersRowsOrWithCommandIsExchanged) {
  _QV_DRAG_INIT();
  w->hook = SwappingHook;
  List(10);
  struct Case {
    u32 modifiers;  // held when the drop reaches the owner
    std::vector<int> want;
  } cases[] = {
      {0, {0, 1, 3, 4, 5, 2, 6, 7, 8, 9}},
      {kOSMOD_COMMAND, {0, 1, 5, 3, 4, 2, 6, 7, 8, 9}},
  };
  auto row = [](u32 k, i16 h = kLEFT + 10) { return QVPOINT{i16(kTOP + kHEADER + i16(k) * kROW + 5), h}; };
  for (const Case& c : cases) {
    gRows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    N_RV_SELECT_ITEM(rv, 2);
    // row 2 pressed, dragged past the start distance and let go over row 5
    const std::vector<std::pair<QVPOINT, u32>> held{{row(2, kLEFT + 40), 2}, {row(5), 1}, {row(5), 1}};
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> s;
    for (auto& [at, ticks] : held) s.push_back({Global(w, at), true, ticks});
    s.push_back({Global(w, held.back().first), false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_MOVED(Global(w, row(2)));
    w->view->lastClick = row(2);
    gMACOS->buttons[0] = 1;
    ap.clickCount = 1;
    N_RV_HANDLE_EXTENDED(rv, nullptr, kNRV_BUILTIN_DRAG, nullptr);
    gMACOS->buttons[0] = 0;
    ap.clickCount = 0;
    EXPECT_EQ(gRows, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));  // nothing before the next pass
    gMACOS->modifierWord = c.modifiers;
    _QV_ASYNC_IDLE(nullptr);
    gMACOS->modifierWord = 0;
    EXPECT_EQ(gRows, c.want) << c.modifiers;
    EXPECT_EQ(rv->selectedRow, 5u);
  }
  _QV_DRAG_KILL();
}

// ---- type-ahead ----

TEST_F(RowViewEditTest, TypeAheadFindsTheTypedStartWithinNinetyTicks) {
  List(8);
  gNames = {"zeta", "a", "Apple", "abacus", "ABC", "bravo", "Beta", "c"};
  OS_CLOCK_SET_TICKS(1000);
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 'a'), 1u);
  EXPECT_EQ(rv->selectedRow, 1u);
  OS_CLOCK_SET_TICKS(1089);
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 'B'), 1u);  // "aB": the single "a" is too short
  EXPECT_EQ(rv->selectedRow, 3u);
  EXPECT_EQ(Text(n_nv_keycap), "aB");
  OS_CLOCK_SET_TICKS(1089 + 100);
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 'b'), 1u);  // the pause started a new search
  EXPECT_EQ(rv->selectedRow, 5u);
  EXPECT_EQ(Text(n_nv_keycap), "b");
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 'x'), 1u);  // no row starts "bx": the key is still taken
  EXPECT_EQ(rv->selectedRow, 5u);
  // keys that are no characters empty the buffer and are left to others
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 8), 0u);
  EXPECT_EQ(n_nv_keycap[0], 0);
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 'C'), 1u);
  EXPECT_EQ(rv->selectedRow, 7u);
  EXPECT_EQ(gSTRCAPSTATE, 0);
  // nothing was painted by the search
  EXPECT_EQ(N_RV_GET_GDI(rv)->drawLock, 0);
}

TEST_F(RowViewEditTest, TypeAheadReadsTheSortColumnOrTheFirstShownOne) {
  List(4);
  gNames = {"delta", "echo", "foxtrot", "golf"};
  // data column 1 shows the row number; sorted by it, typing "2" finds row 2
  rv->sortColumn = 1;
  OS_CLOCK_SET_TICKS(5000);
  N_RV_AUTO_KEYFIND(rv, '2');
  EXPECT_EQ(rv->selectedRow, 2u);
  // the sort column hidden: the first shown position with a sort mark, else the first shown
  rv->columns[1].column |= kNRV_COL_HIDDEN;
  OS_CLOCK_SET_TICKS(6000);
  N_RV_AUTO_KEYFIND(rv, 'e');
  EXPECT_EQ(rv->selectedRow, 1u);
  rv->columns[0].column |= kNRV_COL_HIDDEN;  // only data column 2 (row numbers) is shown
  OS_CLOCK_SET_TICKS(7000);
  N_RV_AUTO_KEYFIND(rv, '3');
  EXPECT_EQ(rv->selectedRow, 3u);
  // a window that may not draw takes no key, unless drawing is redirected
  w->flags |= kQVWIND_NOT_DRAWABLE;
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, '1'), 0u);
  EXPECT_EQ(rv->selectedRow, 3u);
  w->flags &= ~kQVWIND_NOT_DRAWABLE;
  // nothing shown: the key is not taken and drawing is left unlocked
  rv->columns[2].column |= kNRV_COL_HIDDEN;
  OS_CLOCK_SET_TICKS(8000);
  N_RV_SELECT_ITEM(rv, 0);
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 'g'), 0u);
  EXPECT_EQ(rv->selectedRow, 0u);
  EXPECT_EQ(N_RV_GET_GDI(rv)->drawLock, 0);
  EXPECT_EQ(gSTRCAPSTATE, 0);
}

TEST_F(RowViewEditTest, KeysReachTheTypeAheadThroughTheList) {
  List(8);
  gNames = {"one", "two", "three", "four", "five", "six", "seven", "eight"};
  QV_WIND_SETFOCUS(w, kLIST);
  OS_CLOCK_SET_TICKS(100);
  Type("fi");
  EXPECT_EQ(rv->selectedRow, 4u);
  OS_CLOCK_SET_TICKS(300);
  Type("s");
  EXPECT_EQ(rv->selectedRow, 5u);
}

// ---- column pop-up ----

struct Popup {
  std::vector<bool> checked;
  OS_POINT where{};
  i16 item = 0;
  u32 answer = 0;
};
Popup gPopup;
u32 PopupSelector(const OS_MENU* menu, OS_POINT where, i16 item, void*) {
  gPopup.checked.clear();
  for (const OS_MENU_ITEM& i : menu->items) gPopup.checked.push_back(i.checked);
  gPopup.where = where;
  gPopup.item = item;
  return gPopup.answer;
}

TEST_F(RowViewEditTest, TheColumnPopUpChecksTheShownColumnsAndTogglesTheChosenOne) {
  List(4);
  QVMENU* menu = QV_MENU_NEW(3000, reinterpret_cast<ConstStringPtr>("\007Columns"));
  for (const char* t : {"\004Name", "\004Size", "\004Kind"}) QV_MENU_APPEND_ITEM(menu, reinterpret_cast<ConstStringPtr>(t), 0, 0);
  OS_MENU_SET_SELECTOR(PopupSelector, nullptr);
  // positions show data columns 2, 0, 1; data column 1 hidden
  rv->columns[0].column = 2;
  rv->columns[1].column = 0;
  rv->columns[2].column = 1 | kNRV_COL_HIDDEN;
  w->view->lastClick = QVPOINT{30, 100};
  struct Case {
    u16 choose;
    std::vector<bool> checkedBefore;  // items 1..3 = data columns 0..2
    std::vector<bool> hiddenAfter;    // positions 0..2
  } cases[] = {
      {1, {true, false, true}, {false, true, true}},   // hide data column 0 (position 1)
      {2, {false, false, true}, {false, true, false}}, // show data column 1 (position 2)
      {0, {false, true, true}, {false, true, false}},  // nothing chosen
      {4, {false, true, true}, {false, true, false}},  // past the column count
  };
  for (const Case& c : cases) {
    gPopup = Popup{};
    gPopup.answer = c.choose ? (u32(3000) << 16) | c.choose : 0;
    N_RV_HANDLE_COLUMN_POPUP(rv, menu);
    EXPECT_EQ(gPopup.checked, c.checkedBefore) << c.choose;
    EXPECT_EQ(gPopup.item, 1);
    for (u16 p = 0; p < 3; ++p)
      EXPECT_EQ(bool(rv->columns[p].column & kNRV_COL_HIDDEN), c.hiddenAfter[p]) << c.choose << " position " << p;
  }
  // the menu comes up 5 px above and 20 px left of the click
  const OS_POINT at = Global(w, QVPOINT{25, 80});
  EXPECT_EQ(gPopup.where.v, at.v);
  EXPECT_EQ(gPopup.where.h, at.h);
  // hiding changed the shown width
  EXPECT_EQ(rv->shownWidth, 120);
}

}  // namespace
