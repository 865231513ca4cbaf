// The query editor (dialog 9202) on the window layer itself, from the program's resource file, with
// the controls' pop-ups and typed fields: opened on a cursor's description, driven through clicks,
// typed keys and chosen menu items, and read back from the query it writes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "db/ztb_base.h"
#include "db/ztb_hook.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_query.h"
#include "framework/qv_apbe.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "platform/os_event.h"
#include "platform/os_menu.h"
#include "platform/os_png.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"

namespace {

constexpr u32 kNULL = FOURCC("NULL");
constexpr u32 kSIZE = FOURCC("Size");
constexpr u32 kNAME = FOURCC("Name");
constexpr u32 kLIVE = FOURCC("Live");

// The numbers of the dialog's fixed elements. Those of the condition rows follow from 13 on, four
// to a row.
enum : u16 { kOK = 1, kCANCEL = 2, kFRAME = 3, kADD = 4, kREMOVE = 5, kALL = 8, kANY = 9, kREFINE = 10, kDELETE = 11, kMOST = 12 };
// The elements of row n (from 0, the top row): operator, field, from, to.
u16 Op(int n) { return u16(13 + 4 * n); }
// Row 0 has the elements 13 to 16 and row 1 has 17 to 20, so the field pop-up of row 1 is 14 + 4 =
// 18.
u16 FieldOf(int n) { return u16(14 + 4 * n); }
u16 From(int n) { return u16(15 + 4 * n); }
u16 To(int n) { return u16(16 + 4 * n); }

struct FieldSpec {
  u32 id;
  const char* name;
  u16 type;
  u32 flags = 0;
};

// Menu choices the test makes, and what each menu offered when it opened.
std::deque<u16> gChoices;
// One opened menu: its id and, counted from 0, whether each item could be chosen. Item 4 of a menu
// is therefore enabled[3].
struct Offered {
  i16 menu;
  std::vector<bool> enabled;
};
std::vector<Offered> gOffered;
// Stands in for the user at an open menu. It notes what was offered, then answers with the next
// queued choice, the menu's id in the high 16 bits and the item in the low 16. It does not look at
// whether the item is enabled, so a test can force a disabled one through.
u32 Select(const OS_MENU* menu, OS_POINT, std::int16_t, void*) {
  Offered o{menu ? menu->id : i16(0), {}};
  if (menu)
    for (const OS_MENU_ITEM& it : menu->items) o.enabled.push_back(it.enabled);
  gOffered.push_back(o);
  // With nothing queued the answer is 0, as when a menu is dismissed.
  if (gChoices.empty() || !menu) return 0;
  const u16 item = gChoices.front();
  gChoices.pop_front();
  return (u32(u16(menu->id)) << 16) | item;
}

// What the test does in the open dialog. It is global because the modal handler is a plain
// function that can capture nothing.
std::function<void(QVWIND*)> gScript;
bool gOpened = false;

// Edit stores a script and opens the editor; the handler for dialog 9202 runs the script inside
// the modal loop, and the script ends the dialog with OK or Cancel. The test then reads the query,
// which the editor changes in place.
class QueryEditorTest : public ControlsFixture {
 protected:
  // A bare structure with a description and flags, not opened on a base: the tests here give the
  // editor no more than that.
  ZTBCURSOR cursor{};
  ZTBQUERY* query = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    gChoices.clear();
    gOffered.clear();
    gOpened = false;
    OS_MENU_SET_SELECTOR(Select, nullptr);
    // The script runs once, at the first turn, so it must close the dialog itself. gOpened is set
    // even without a script, which lets a test prove that no dialog came up.
    QV_DLG_ON_MODAL(9202, [](QVWIND* w, u32, void*) -> u8 {
      gOpened = true;
      if (gScript) gScript(w);
      return 1;
    });
    Table({{kSIZE, "Size", kZTB_FT_U32}, {kNAME, "Name", kZTB_FT_STR31}, {kLIVE, "Live", kZTB_FT_BOOL}});
  }
  void TearDown() override {
    gScript = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    OS_MENU_SET_SELECTOR(nullptr, nullptr);
    // The modifier keys are global state; a test that stopped with Option held would change the
    // ones after it.
    gMACOS->modifierWord = 0;
    ZTB_QUERY_DISPOSE(&query);
    _ZTB_BASE_DESC_FREE(&cursor.desc);
    // An answers file left behind would decide dialogs in later tests.
    std::remove(QV_DLG_ANSWERS_PATH().c_str());
    ControlsFixture::TearDown();
  }
  // The cursor's table: the record header, then the fields; a new empty query on it.
  void Table(const std::vector<FieldSpec>& fields) {
    // Tests call Table again to change the fields, so the query and the description from before
    // are released first; on the first call both are still empty.
    ZTB_QUERY_DISPOSE(&query);
    _ZTB_BASE_DESC_FREE(&cursor.desc);
    cursor.desc = ZTBDESC{};
    QV_PSTR_FROM_C(cursor.desc.name, "Clips", 63);
    Str255 n;
    QV_PSTR_FROM_C(n, "Header");
    // The header takes the first place in the description, so the pop-ups count it as item 1 and
    // the table's own fields start at item 2.
    ASSERT_TRUE(_ZTB_BASE_FIELD_ADD(&cursor.desc, kNULL, n, kZTB_FT_RECHEADER, 0, kZTB_FF_RECORD_HEADER));
    for (const FieldSpec& f : fields) {
      QV_PSTR_FROM_C(n, f.name);
      ASSERT_TRUE(_ZTB_BASE_FIELD_ADD(&cursor.desc, f.id, n, f.type, 0, f.flags));
    }
    query = ZTB_QUERY_NEW(&cursor.desc);
    ASSERT_NE(query, nullptr);
  }
  // Answers what the editor answers: true for OK, false for Cancel. The script is dropped
  // afterwards, since it may hold references to the test's locals.
  bool Edit(std::function<void(QVWIND*)> script) {
    gScript = std::move(script);
    const bool answer = ZTB_UI_QUERY_EDIT(&cursor, query);
    gScript = nullptr;
    return answer;
  }
  // The editor keeps its state at the window, so this may be used only while the dialog is open.
  static ZTBUIQUERYEDIT* State(QVWIND* w) { return static_cast<ZTBUIQUERYEDIT*>(w->userData); }
  static bool Exists(QVWIND* w, u16 element) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, element) != nullptr; }
  // A hidden value field still exists, while the elements of a removed row do not; the tests keep
  // the two apart.
  static bool Shown(QVWIND* w, u16 element) { return Exists(w, element) && QV_ELEMENT_GETVIS(w, element); }
  static bool Enabled(QVWIND* w, u16 element) { return QV_ELEMENT_GETSTATE(w, element) != 0; }
  static QVRECT Rect(QVWIND* w, u16 element) {
    QVRECT r{};
    QV_ELEMENT_GETPOS(w, element, &r);
    return r;
  }
  static u16 Height(QVWIND* w) {
    u16 width = 0, height = 0;
    QV_VIEW_GET_SIZE(w->view, &width, &height);
    return height;
  }
  static i32 Value(QVWIND* w, u16 element) { return QV_UI()->elementGetValue(w, element); }
  static std::string Text(QVWIND* w, u16 element) {
    Str255 t{};
    QV_UI()->elementGetText(w, element, t, 255);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  // A click in the middle of an element, through the event loop.
  static void Click(QVWIND* w, u16 element) {
    // The rectangle is asked for at each click, because added and removed rows move the buttons.
    const QVRECT r = Rect(w, element);
    Press(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
  }
  // The pop-up's item chosen through its menu.
  static void Choose(QVWIND* w, u16 element, u16 item) {
    // The choice is queued before the click, since the menu opens and asks for it while the click
    // is handled. Item 0 stands for a menu dismissed without a choice.
    gChoices.push_back(item);
    Click(w, element);
  }
  // A field's text replaced by typing.
  static void Type(QVWIND* w, u16 element, const std::string& text) {
    Click(w, element);
    // Forty backspaces are more than any text the editor shows in these tests, the longest being
    // the ten digits of 3000000000.
    for (int i = 0; i < 40; ++i) OS_INPUT_KEY(8, 0, 0);  // the old text rubbed out
    for (char c : text) OS_INPUT_KEY(u8(c), 0, 0);
    Drain();
  }
  ZTBQUERYKEY* Key(u32 id) { return _ZTB_QUERY_GET_KEY(query, id); }
  // Copies the first value of a field's key as a T. The result stays zero when the query has no
  // such key, and T must not be larger than the value stored.
  template <typename T>
  T FromValue(u32 id) {
    T v{};
    void* from = nullptr;
    if (ZTB_QUERY_GET_KEY_VALUE_BASE(query, id, &from, nullptr)) std::memcpy(&v, from, sizeof v);
    return v;
  }
  template <typename T>
  T ToValue(u32 id) {
    T v{};
    void* to = nullptr;
    if (ZTB_QUERY_GET_KEY_VALUE_BASE(query, id, nullptr, &to)) std::memcpy(&v, to, sizeof v);
    return v;
  }
};

TEST_F(QueryEditorTest, WithTheOptionKeyHeldTheQueryIsEmptiedAndNoDialogOpens) {
  const u32 five = 5;
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_VALUE(query, kSIZE, 4, &five, nullptr));
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_TYPE(query, kNAME, 11));
  gMACOS->modifierWord = kOSMOD_OPTION;
  // No script is needed: the handler would set gOpened if the dialog came up after all.
  EXPECT_TRUE(Edit(nullptr));
  gMACOS->modifierWord = 0;
  EXPECT_FALSE(gOpened);
  EXPECT_EQ(Key(kSIZE)->op, 0);
  EXPECT_EQ(Key(kNAME)->op, 0);
  EXPECT_EQ(query->flags & 0xE, u32(kZTB_QF_NO_KEY));
  // A record of zeros, in which no field is filled, has to pass as well.
  std::vector<u8> record(cursor.desc.recordSize, 0);
  EXPECT_TRUE(ZTB_QUERY_RECORD_FITS(query, &cursor.desc, record.data())) << "it finds every record";
}

TEST_F(QueryEditorTest, WithoutAUserInterfaceNothingOpensAndTheQueryStays) {
  ap.flags |= kAP_NO_UI;
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_TYPE(query, kNAME, 11));
  // The script would press OK, so a dialog that opened in spite of the flag would give true.
  EXPECT_FALSE(Edit([](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, kOK); }));
  ap.flags &= ~kAP_NO_UI;
  EXPECT_FALSE(gOpened);
  EXPECT_EQ(Key(kNAME)->op, 11);
  // The flag is off again here, so it is the missing cursor or query that gives false.
  EXPECT_FALSE(ZTB_UI_QUERY_EDIT(nullptr, query));
  EXPECT_FALSE(ZTB_UI_QUERY_EDIT(&cursor, nullptr));
}

TEST_F(QueryEditorTest, AnEmptyQueryOpensOnTheFirstVisibleFieldAndRowsStopAtTheFieldCount) {
  // four fields: the hidden header and three of the table's
  Edit([](QVWIND* w) {
    ZTBUIQUERYEDIT* s = State(w);
    EXPECT_EQ(s->rowCount, 1);
    EXPECT_EQ(Value(w, FieldOf(0)), 2) << "Size, the first field that is not hidden";
    EXPECT_EQ(Value(w, Op(0)), 4) << "a number starts at equal";
    EXPECT_FALSE(Enabled(w, kREMOVE));
    Click(w, kADD);
    EXPECT_EQ(Value(w, FieldOf(1)), 3);
    EXPECT_EQ(Value(w, Op(1)), 11) << "a text starts at begins with";
    Click(w, kADD);
    EXPECT_EQ(Value(w, FieldOf(2)), 4);
    Click(w, kADD);
    EXPECT_EQ(Value(w, FieldOf(3)), 1) << "the hidden header once every other field is taken";
    EXPECT_EQ(s->rowCount, 4);
    EXPECT_FALSE(Enabled(w, kADD));
    // A click on the disabled button would do nothing, so the editor's hook is called directly to
    // show that it keeps the limit of four rows by itself.
    _ZTB_UI_QUERY_EDIT_HOOK(w, 14, 0, kADD, QV_ELEMENT_FIND_BY_INDEX(w->elements, kADD), 0, s);
    EXPECT_EQ(s->rowCount, 4);
    EXPECT_FALSE(Exists(w, Op(4)));
    EXPECT_TRUE(Enabled(w, kREMOVE));
    QV_WIND_HIT_ELEMENT(w, kCANCEL);
  });
  EXPECT_TRUE(gOpened);
}

TEST_F(QueryEditorTest, RemoveTakesTheBottomRowAndNeverTheLast) {
  const u32 seven = 7;
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_VALUE(query, kSIZE, 4, &seven, nullptr));
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_TYPE(query, kNAME, 12));
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_TYPE(query, kLIVE, 17));
  // The rows come in the order of the fields: Size, Name and Live become rows 0, 1 and 2, and
  // Remove takes them from the bottom.
  EXPECT_FALSE(Edit([&](QVWIND* w) {
    ZTBUIQUERYEDIT* s = State(w);
    ASSERT_EQ(s->rowCount, 3) << "a row per used key";
    EXPECT_EQ(Text(w, From(0)), "7");
    EXPECT_EQ(Value(w, Op(1)), 12);
    EXPECT_EQ(Value(w, FieldOf(2)), 4);
    Click(w, kREMOVE);
    EXPECT_EQ(s->rowCount, 2);
    EXPECT_FALSE(Exists(w, Op(2)));
    EXPECT_FALSE(Exists(w, To(2)));
    EXPECT_TRUE(Exists(w, To(1)));
    EXPECT_EQ(Key(kLIVE)->op, 0) << "the removed row's key is no longer used";
    Click(w, kREMOVE);
    EXPECT_EQ(s->rowCount, 1);
    EXPECT_FALSE(Exists(w, Op(1)));
    EXPECT_EQ(Key(kNAME)->op, 0);
    EXPECT_FALSE(Enabled(w, kREMOVE));
    // Called past the disabled button, as with Add: the hook itself must keep one row.
    _ZTB_UI_QUERY_EDIT_HOOK(w, 14, 0, kREMOVE, QV_ELEMENT_FIND_BY_INDEX(w->elements, kREMOVE), 0, s);
    EXPECT_EQ(s->rowCount, 1) << "the last row stays";
    EXPECT_TRUE(Exists(w, From(0)));
    EXPECT_EQ(Key(kSIZE)->op, 4);
    QV_WIND_HIT_ELEMENT(w, kCANCEL);
  }));
  // The removal wrote to the query at once, and Cancel does not bring the key back.
  EXPECT_EQ(Key(kLIVE)->op, 0) << "Cancel leaves what the rows changed";
}

TEST_F(QueryEditorTest, TheElementsBelowTheRowsAndTheHeightFollowTheRows) {
  // A row is 45 high, and everything below moves down by that much: the buttons stand at 140, 185
  // and 230. The window ends 30 below their top, which gives 170, 215 and 260.
  struct Case {
    int rows;
    i16 buttonTop, frameBottom, mostTop;
    u16 height;
  } cases[] = {{1, 140, 80, 104, 170}, {2, 185, 125, 149, 215}, {3, 230, 170, 194, 260}};
  for (const Case& c : cases) {
    // A new query for each case, because rows can leave their keys in the query even after Cancel;
    // the next case has to open with one row.
    Table({{kSIZE, "Size", kZTB_FT_U32}, {kNAME, "Name", kZTB_FT_STR31}, {kLIVE, "Live", kZTB_FT_BOOL}});
    Edit([&](QVWIND* w) {
      for (int i = 1; i < c.rows; ++i) Click(w, kADD);
      EXPECT_EQ(State(w)->rowCount, c.rows);
      for (u16 e : {kOK, kCANCEL, kADD, kREMOVE}) {
        EXPECT_EQ(Rect(w, e).top, c.buttonTop) << c.rows << " rows, element " << e;
        EXPECT_EQ(Rect(w, e).bottom, c.buttonTop + 20) << c.rows << " rows, element " << e;
      }
      EXPECT_EQ(Rect(w, kFRAME).bottom, c.frameBottom);
      EXPECT_EQ(Rect(w, kMOST).top, c.mostTop);
      EXPECT_EQ(Rect(w, kANY).top, c.frameBottom + 25);
      EXPECT_EQ(Height(w), c.height) << c.rows << " rows";
      const int last = c.rows - 1;
      // The third row, last = 2, has its field pop-up at 35 + 90 = 125 and its second value at
      // 145.
      EXPECT_EQ(Rect(w, FieldOf(last)).top, 35 + 45 * last);
      EXPECT_EQ(Rect(w, To(last)).top, 55 + 45 * last);
      QV_WIND_HIT_ELEMENT(w, kCANCEL);
    });
  }
}

TEST_F(QueryEditorTest, OperatorsShowTheirValuesAndSixteenStoresTheHiddenValues) {
  struct Case {
    u16 op;
    bool from, to;
  } cases[] = {{1, true, true}, {2, true, true}, {4, true, false}, {9, true, false}, {16, false, false}, {17, false, false}};
  // The query is not made anew between the cases, so each opens on the operator that the one
  // before stored.
  for (const Case& c : cases) {
    Edit([&](QVWIND* w) {
      // The value is typed before the operator is chosen, so for 16 and 17 it sits in a field that
      // is hidden by the time OK is pressed.
      Type(w, From(0), "42");
      Choose(w, Op(0), c.op);
      EXPECT_EQ(Value(w, Op(0)), c.op);
      EXPECT_EQ(Shown(w, From(0)), c.from) << "operator " << c.op;
      EXPECT_EQ(Shown(w, To(0)), c.to) << "operator " << c.op;
      QV_WIND_HIT_ELEMENT(w, kOK);
    });
    EXPECT_EQ(Key(kSIZE)->op, c.op);
    EXPECT_EQ(FromValue<u32>(kSIZE), 42u) << "operator " << c.op << " keeps the typed value";
  }
  // with 16 the value is kept but the record test looks only at the filled bit
  std::vector<u8> record(cursor.desc.recordSize, 0);
  const ZTBFIELD* size = _ZTB_BASE_FIELD_GET(&cursor.desc, kSIZE);
  ASSERT_TRUE(Edit([](QVWIND* w) {
    Choose(w, Op(0), 16);
    QV_WIND_HIT_ELEMENT(w, kOK);
  }));
  EXPECT_EQ(FromValue<u32>(kSIZE), 42u);
  EXPECT_TRUE(ZTB_QUERY_RECORD_FITS(query, &cursor.desc, record.data()));
  const u32 v = 42;
  // The record now holds the same 42 as the key, and the byte after the value marks the field as
  // filled. It fitted while that byte was 0 and no longer does, so operator 16 goes by the mark
  // and not by the value.
  std::memcpy(record.data() + size->offset, &v, 4);
  record[size->offset + size->size] = 1;
  EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(query, &cursor.desc, record.data()));
}

TEST_F(QueryEditorTest, TypedValuesOfEveryKindComeBackAsTheyWere) {
  QVD duration{};
  // 2253 frames, 3 more than a multiple of 25, so a result rounded to whole groups of 25 would
  // differ.
  QVD_MAKE_FROM_FRAMES(&duration, 25 * 90 + 3);
  const u32 tc = SMPTE_FRAMES2TIME(25 * 3600 + 50);
  struct Case {
    u16 type;
    std::vector<u8> from, to;
  };
  auto bytes = [](const void* p, std::size_t n) {
    const u8* b = static_cast<const u8*>(p);
    return std::vector<u8>(b, b + n);
  };
  // 4000000000 is above 2147483647, the largest signed 32-bit number, and would come back wrong
  // from a signed conversion. The 65000 below does the same for 16 bits.
  const u32 big = 4000000000u, small = 12, hex = 0xDEADBEEF;
  const u16 word = 65000;
  const i16 negative = -1234;
  // 12.5 and 3.25 have exact binary forms, so the values can be compared byte by byte after the
  // way through text.
  const f32 decimal = 12.5f;
  const f64 precise = 3.25;
  const u32 day = Gdn(2026, 12, 27);
  // The literal is split because \x05C would be read as one hexadecimal escape.
  const u8 text[] = "\x05" "Clips";
  const Case cases[] = {
      {kZTB_FT_U32, bytes(&small, 4), bytes(&big, 4)},
      {kZTB_FT_HEX, bytes(&hex, 4), bytes(&small, 4)},
      {kZTB_FT_U16, bytes(&word, 2), bytes(&word, 2)},
      {kZTB_FT_I16, bytes(&negative, 2), bytes(&negative, 2)},
      {kZTB_FT_FLOAT, bytes(&decimal, 4), bytes(&decimal, 4)},
      {kZTB_FT_STR31, bytes(text, 6), bytes(text, 6)},
      {kZTB_FT_DAY, bytes(&day, 4), bytes(&day, 4)},
      {kZTB_FT_TIMECODE, bytes(&tc, 4), bytes(&tc, 4)},
      {kZTB_FT_QVD, bytes(&duration, sizeof duration), bytes(&duration, sizeof duration)},
      {kZTB_FT_DOUBLE, bytes(&precise, 8), bytes(&precise, 8)},
  };
  for (const Case& c : cases) {
    Table({{kSIZE, "Value", c.type}});
    std::vector<u8> a = c.from, b = c.to;
    // The call that sets the key takes pointers without a length, so both buffers are padded to
    // the key's full size. Only the meaningful bytes are compared later.
    a.resize(std::max<std::size_t>(a.size(), Key(kSIZE)->size));
    b.resize(a.size());
    ASSERT_TRUE(ZTB_QUERY_SET_KEY_VALUE(query, kSIZE, 1, a.data(), b.data()));
    // The script just presses OK: the values are written into the fields as text and read from
    // there into the query. Operator 1 shows both fields, so both make the trip.
    ASSERT_TRUE(Edit([](QVWIND* w) {
      EXPECT_TRUE(Shown(w, To(0)));
      QV_WIND_HIT_ELEMENT(w, kOK);
    })) << "type " << c.type;
    EXPECT_EQ(Key(kSIZE)->op, 1);
    void* from = nullptr;
    void* to = nullptr;
    ASSERT_TRUE(ZTB_QUERY_GET_KEY_VALUE_BASE(query, kSIZE, &from, &to));
    EXPECT_EQ(std::memcmp(from, c.from.data(), c.from.size()), 0) << "type " << c.type;
    EXPECT_EQ(std::memcmp(to, c.to.data(), c.to.size()), 0) << "type " << c.type;
  }
}

TEST_F(QueryEditorTest, ATypedTextIsCutToTheField) {
  Table({{kNAME, "Name", kZTB_FT_STR15}});
  ASSERT_TRUE(Edit([](QVWIND* w) {
    Type(w, From(0), "abcdefghijklmnopqrstuvwxyz");
    QV_WIND_HIT_ELEMENT(w, kOK);
  }));
  EXPECT_EQ(Key(kNAME)->op, 11);
  const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&cursor.desc, kNAME);
  const std::string stored(reinterpret_cast<const char*>(FromValue<std::array<u8, 16>>(kNAME).data() + 1),
                           FromValue<std::array<u8, 16>>(kNAME)[0]);
  // One byte of the field's size holds the length. With a size of 16, the first 15 letters remain,
  // "abcdefghijklmno".
  EXPECT_EQ(stored, std::string("abcdefghijklmnopqrstuvwxyz").substr(0, f->size - 1));
}

TEST_F(QueryEditorTest, AFieldChosenAgainFreesItsKeyAndOtherRowsFieldsCannotBeChosen) {
  ASSERT_TRUE(Edit([](QVWIND* w) {
    Click(w, kADD);  // rows on Size and Name
    gOffered.clear();
    Choose(w, FieldOf(1), 4);  // Name becomes Live
    ASSERT_FALSE(gOffered.empty());
    // The last menu opened is the field pop-up of the second row; its own field, Name, stays
    // available at index 2.
    const Offered& o = gOffered.back();
    EXPECT_EQ(o.menu, 9202);
    ASSERT_EQ(o.enabled.size(), 4u);
    EXPECT_TRUE(o.enabled[0]);
    EXPECT_FALSE(o.enabled[1]) << "Size is the other row's";
    EXPECT_TRUE(o.enabled[2]);
    EXPECT_EQ(Value(w, FieldOf(1)), 4);
    EXPECT_EQ(Value(w, Op(1)), 4);
    // The list of rows starts at the bottom row, and its fields count from 0: item 4 of the pop-up
    // is field 3.
    EXPECT_EQ(State(w)->rows->field, 3);
    // the other row's field, should the menu let it through, is refused
    Choose(w, FieldOf(1), 2);
    // The test's selector let the disabled item through, so it is the editor that put the pop-up
    // back.
    EXPECT_EQ(Value(w, FieldOf(1)), 4);
    // a text operator is offered only for texts
    gOffered.clear();
    Choose(w, Op(1), 4);
    ASSERT_FALSE(gOffered.empty());
    // Index 10 is item 11, the operator a text starts with.
    EXPECT_FALSE(gOffered.back().enabled[10]) << "begins with, for a boolean";
    QV_WIND_HIT_ELEMENT(w, kOK);
  }));
  // The change of field released the key of Name, so it no longer takes part in the search.
  EXPECT_EQ(Key(kNAME)->op, 0);
  EXPECT_EQ(Key(kLIVE)->op, 4);
  EXPECT_EQ(Key(kSIZE)->op, 4);
  EXPECT_EQ(query->flags & 0xE, u32(kZTB_QF_MORE_KEYS));
}

TEST_F(QueryEditorTest, AnArrowKeyOnTheFieldPopUpPreparesTheRowAsAChoiceDoes) {
  ASSERT_TRUE(Edit([](QVWIND* w) {
    // a pop-up in the focus chain (as the behaviour setting puts a window's own pop-ups there)
    QV_WIND_ADD_FOCUS(w, FieldOf(0));
    // Item 0 chooses nothing, so the row still stands on Size when the arrow key arrives.
    Choose(w, FieldOf(0), 0);  // the menu dismissed; the pop-up keeps the focus
    OS_INPUT_KEY(31, 0, 0);    // down: the next field, Name
    Drain();
    EXPECT_EQ(Value(w, FieldOf(0)), 3);
    EXPECT_EQ(State(w)->rows->field, 2);
    EXPECT_EQ(Value(w, Op(0)), 11) << "prepared for a text";
    QV_WIND_HIT_ELEMENT(w, kOK);
  }));
  // As after a choice from the menu, the old field's key is released.
  EXPECT_EQ(Key(kSIZE)->op, 0);
  EXPECT_EQ(Key(kNAME)->op, 11);
}

TEST_F(QueryEditorTest, PickedValuesGoIntoTheQueryWithEqual) {
  // The second field takes the id kSIZE but holds raw bytes, a type for which there is nothing to
  // pick.
  Table({{kLIVE, "Live", kZTB_FT_BOOL}, {kSIZE, "Kind", kZTB_FT_BLOB}});
  const u32 beeps = Beeps();
  ASSERT_TRUE(Edit([](QVWIND* w) {
    Choose(w, Op(0), 17);
    // Operator 17 hid the value, and one that compares must show it again before it can be
    // clicked. It is 5 and not 4, so the change to equal made by the pick can be seen.
    Choose(w, Op(0), 5);  // the from value shows again
    Click(w, From(0));
    EXPECT_EQ(Value(w, Op(0)), 4) << "a picked value is compared for equality";
    EXPECT_EQ(Text(w, From(0)), "Yes") << Text(w, From(0));
    Click(w, kADD);
    Click(w, From(1));  // raw bytes have no picker
    QV_WIND_HIT_ELEMENT(w, kOK);
  }));
  EXPECT_EQ(Key(kLIVE)->op, 4);
  EXPECT_EQ(FromValue<u8>(kLIVE), 1);
  // The one beep is from the click on the raw bytes; picking the boolean made none.
  EXPECT_EQ(Beeps() - beeps, 1u);
}

TEST_F(QueryEditorTest, AnUnmountedCursorCanOnlyRefine) {
  cursor.flags = kZTB_CF_UNMOUNTED;
  // The query asks for a deletion, which the editor has to turn into refine as it opens on such a
  // cursor.
  query->flags |= kZTB_QF_DELETE;
  ASSERT_TRUE(Edit([](QVWIND* w) {
    EXPECT_EQ(Value(w, kREFINE), 1);
    EXPECT_EQ(Value(w, kDELETE), 0);
    EXPECT_FALSE(Enabled(w, kREFINE));
    EXPECT_FALSE(Enabled(w, kDELETE));
    QV_WIND_HIT_ELEMENT(w, kREFINE);  // disabled: nothing happens
    QV_WIND_HIT_ELEMENT(w, kOK);
  }));
  EXPECT_EQ(query->flags & (kZTB_QF_REFINE | kZTB_QF_DELETE), u32(kZTB_QF_REFINE));
}

TEST_F(QueryEditorTest, DeleteAsksAndNoLeavesAPlainQuery) {
  struct Case {
    u16 answer;  // of the question: 1 yes, 3 no
    u32 flags;
  } cases[] = {{1, kZTB_QF_DELETE}, {3, 0}};
  for (const Case& c : cases) {
    // Static so that the handler of the question, a plain function, can read the answer and count.
    static u16 answer;
    static int asked;
    answer = c.answer;
    asked = 0;
    // Question 2004 opens while the editor is still up, so this handler runs inside the editor's
    // script when OK is pressed.
    QV_DLG_ON_MODAL(2004, [](QVWIND* w, u32, void*) -> u8 {
      ++asked;
      QV_WIND_HIT_ELEMENT(w, i16(answer));
      return 1;
    });
    ASSERT_TRUE(Edit([](QVWIND* w) {
      Click(w, kREFINE);
      Click(w, kDELETE);  // takes the place of refine
      EXPECT_EQ(Value(w, kREFINE), 0);
      Click(w, kANY);
      EXPECT_EQ(Value(w, kALL), 0);
      QV_WIND_HIT_ELEMENT(w, kOK);
    }));
    // The answer no drops the deletion but still accepts the editor: OK gives true and the query
    // stays with neither option.
    EXPECT_EQ(query->flags & (kZTB_QF_DELETE | kZTB_QF_REFINE), c.flags) << "answer " << c.answer;
    EXPECT_TRUE(query->flags & kZTB_QF_ANY);
    EXPECT_EQ(asked, 1);
  }
}

TEST_F(QueryEditorTest, TheMostResultsAndTheOptionsOpenAsTheQueryHasThem) {
  query->flags |= kZTB_QF_ANY | kZTB_QF_REFINE;
  // Above the signed 32-bit range, so a signed conversion would show a negative number in the
  // field.
  query->maxResults = 3000000000u;
  ASSERT_TRUE(Edit([](QVWIND* w) {
    EXPECT_EQ(Value(w, kANY), 1);
    EXPECT_EQ(Value(w, kALL), 0);
    EXPECT_EQ(Value(w, kREFINE), 1);
    EXPECT_EQ(Text(w, kMOST), "3000000000");
    const QVELEMENT* frame = QV_ELEMENT_FIND_BY_INDEX(w->elements, kFRAME);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->title + 1), frame->title[0]), "Find in \"Clips\"");
    Type(w, kMOST, "25");
    EXPECT_EQ(Text(w, kMOST), "25");
    Click(w, kALL);
    QV_WIND_HIT_ELEMENT(w, kOK);
  }));
  EXPECT_EQ(query->maxResults, 25u);
  // All and any exclude each other, so the click on all clears the flag; refine was not touched
  // and stays.
  EXPECT_FALSE(query->flags & kZTB_QF_ANY);
  EXPECT_TRUE(query->flags & kZTB_QF_REFINE);
}

TEST_F(QueryEditorTest, ADeleteOnlyEditorNamesTheTableAndHidesTheOptions) {
  // With this flag on the cursor the editor serves for deleting alone: the window's title names
  // the table, and refine, delete and the limit are hidden.
  cursor.flags = kZTB_CF_DAY_NUMBERS;
  Edit([](QVWIND* w) {
    Str255 title{};
    QV_WIND_GET_PROPERTY(w, 11, title);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(title + 1), title[0]), "Delete the records found in Clips");
    for (u16 e : {kREFINE, kDELETE, kMOST}) EXPECT_FALSE(Shown(w, e)) << e;
    QV_WIND_HIT_ELEMENT(w, kCANCEL);
  });
}

TEST_F(QueryEditorTest, WithoutADisplayTheAnswersFileDecides) {
  QV_DLG_ON_MODAL(0, nullptr);
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_TYPE(query, kLIVE, 17));
  // The stream is a temporary and closes at the end of this statement, so the line is on file
  // before the editor looks for it. It holds the dialog's number and the element that answers.
  std::ofstream(QV_DLG_ANSWERS_PATH()) << "9202 1\n";
  EXPECT_TRUE(ZTB_UI_QUERY_EDIT(&cursor, query));
  EXPECT_TRUE(LoggedLine({"[UI] dialog 9202 answered 1: no display"}));
  EXPECT_EQ(Key(kLIVE)->op, 17);
  std::remove(QV_DLG_ANSWERS_PATH().c_str());
  // With neither a handler nor an answers file the dialog counts as cancelled.
  EXPECT_FALSE(ZTB_UI_QUERY_EDIT(&cursor, query));
}

}  // namespace

namespace {

// The dialog as the real text layer draws it (DejaVu at the appearance's sizes) with one and with
// several rows: no text may run outside its item or the dialog, and no two items may draw over each
// other. Each layout is written as a picture beside the test's artefacts.
class QueryEditorLayoutTest : public QueryEditorTest {
 protected:
  void SetUp() override {
    QueryEditorTest::SetUp();
    // The tests otherwise draw with a fixed box font; here the real one is needed, so the fonts
    // are forgotten and the default appearance is applied after the switch.
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
  }
  static bool DejaVu() { return OS_TEXT_FAMILY_NUMBER("Geneva") > 0 && OS_TEXT_FAMILY_NUMBER("Chicago") > 0; }
  // Pending drawing is done first, so the picture shows the finished window. If the window cannot
  // be composed, no picture is written and the test goes on.
  static void Picture(QVWIND* w, const std::string& name) {
    Drain();
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
};

TEST_F(QueryEditorLayoutTest, OneRowAndThreeRowsFitTheirTexts) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  Table({{kSIZE, "Size", kZTB_FT_U32}, {kNAME, "Name", kZTB_FT_STR31}, {kLIVE, "Live", kZTB_FT_BOOL}});
  for (int rows : {1, 3}) {
    static std::string report;
    report.clear();
    Edit([&](QVWIND* w) {
      for (int i = 1; i < rows; ++i) Click(w, kADD);
      // Operator 1 brings up the second value of the middle row, the fullest layout a row can
      // have.
      if (rows == 3) Choose(w, Op(1), 1);  // a range shows both values
      Picture(w, "query_editor_" + std::to_string(rows));
      // Taken while the dialog is open, since its elements are gone afterwards, and judged once
      // Edit has returned.
      report = LayoutReport(LayoutProblems(w));
      QV_WIND_HIT_ELEMENT(w, kCANCEL);
    });
    EXPECT_EQ(report, "") << rows << " rows";
  }
}

}  // namespace

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_present.h"
#include "support/xvfb.h"
#include <X11/keysym.h>

namespace {

// The dialog on a display of the test's own (Xvfb) through the X11 presenter, driven by XTEST: a
// click on Add, a typed value, OK.
class QueryEditorDisplayTest : public QueryEditorTest {
 protected:
  Xvfb x;
  void SetUp() override {
    QueryEditorTest::SetUp();
    // TearDown runs after a skip too, so the closing calls there also meet a display that was
    // never started.
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
  }
  void TearDown() override {
    gScript = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    // The windows are closed while the presenter is still connected, and the presenter before its
    // server stops.
    _QV_WIND_KILL_ALL();
    OS_PRESENT_CLOSE();
    x.Stop();
    QueryEditorTest::TearDown();
  }
  // One turn of the program against the display: input is fetched, events are handled and the
  // drawing is sent out. The limit of 50 keeps events that cause new events from holding the turn
  // for ever.
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  // The middle of an element in the display's coordinates.
  static QVPOINT Middle(QVWIND* w, u16 element) {
    // XTEST clicks by display position, so the window's own coordinates are converted. The callers
    // pass h as x and v as y.
    const QVRECT r = Rect(w, element);
    QVPOINT local{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)}, global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
    return global;
  }
};

TEST_F(QueryEditorDisplayTest, AddTypeAndOkThroughTheDisplay) {
  static Xvfb* display;
  display = &x;
  static bool added, typed;
  added = typed = false;
  ASSERT_TRUE(Edit([](QVWIND* w) {
    // A few turns let the window reach the display before its buttons are clicked there.
    for (int i = 0; i < 5; ++i) Turn();
    const QVPOINT add = Middle(w, kADD);
    display->Click(add.h, add.v);
    // Input through the display arrives with a delay, so the result is waited for with further
    // turns and not checked at once.
    added = Xvfb::Until([&] { return State(w)->rowCount == 2; }, Turn);
    const QVPOINT from = Middle(w, From(0));
    display->Click(from.h, from.v);
    for (int i = 0; i < 5; ++i) Turn();
    // Two backspaces clear the field before 3 and 7 are typed, each key pressed and released.
    for (unsigned long key : {XK_BackSpace, XK_BackSpace, XK_3, XK_7}) {
      display->Key(key, true);
      display->Key(key, false);
    }
    typed = Xvfb::Until([&] { return Text(w, From(0)) == "37"; }, Turn);
    // Asked for only now, because the added row moved OK down by 45, from 140 to 185.
    const QVPOINT ok = Middle(w, kOK);
    display->Click(ok.h, ok.v);
    Xvfb::Until([&] { return State(w)->result == 1; }, Turn);
  }));
  EXPECT_TRUE(added);
  EXPECT_TRUE(typed);
  EXPECT_EQ(Key(kSIZE)->op, 4);
  EXPECT_EQ(FromValue<u32>(kSIZE), 37u);
  // Nothing was typed into it: the operator is the one a text field starts with.
  EXPECT_EQ(Key(kNAME)->op, 11) << "the added row";
}

}  // namespace
