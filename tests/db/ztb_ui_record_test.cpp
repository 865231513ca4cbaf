// The record editor (dialog 9203) and its field dialogs on the window layer itself, with the
// controls' row views and in-place edits: opened on a scratch base's table, driven by typed keys
// and clicks, and read back from the records it writes; the record picker (9204) and the sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "db/ztb_base.h"
#include "db/ztb_cls.h"
#include "db/ztb_cls_client.h"
#include "db/ztb_cont.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_rec.h"
#include "db/ztb_ui_wind.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/str.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_server.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_menu.h"
#include "platform/os_net.h"
#include "platform/os_process.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kCLIPS = FOURCC("CLIP");
constexpr u32 kNAME = FOURCC("Name"), kLOCK = FOURCC("Lock"), kHIDE = FOURCC("Hide"), kLIVE = FOURCC("Live"),
              kSIZE = FOURCC("Size"), kRATE = FOURCC("Rate"), kPASS = FOURCC("Pass"), kNOTE = FOURCC("Note");
// Element index of the row view, the same in the record editor and in the picker.
constexpr u16 kLIST = 3;

// Converts a length-prefixed string: byte 0 holds the length and the characters start at byte 1,
// so a length of 0 gives an empty string.
std::string Text(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// What the current test does inside the open editor. The callback set in SetUp runs it once per
// opening; when it is empty the callback ends without touching the window.
std::function<void(QVWIND*)> gScript;
int gOpened = 0;

class RecordEditorTest : public ControlsFixture {
 protected:
  ZTBBASE* base = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    gOpened = 0;
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
    Str255 name;
    QV_PSTR_FROM_C(name, "Media");
    base = ZTB_BASE_NEW(&folder, name, FOURCC("MDIA"));
    ASSERT_NE(base, nullptr);
    QV_PSTR_FROM_C(name, "Clips");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, name, kCLIPS));
    struct F {
      u32 id;
      const char* name;
      u16 type;
      u32 flags;
    } fields[] = {{kNAME, "Name", kZTB_FT_STR31, kZTB_FF_INDEXED}, {kLOCK, "Lock", kZTB_FT_STR31, 0x2},
                  {kHIDE, "Hide", kZTB_FT_STR31, 0x1},              {kLIVE, "Live", kZTB_FT_BOOL, 0},
                  {kSIZE, "Size", kZTB_FT_U32, 0},                  {kRATE, "Rate", kZTB_FT_DOUBLE, 0},
                  {kPASS, "Pass", kZTB_FT_PASSWORD, 0},             {kNOTE, "Note", kZTB_FT_CONTAINER, 0}};
    for (const F& f : fields) {
      QV_PSTR_FROM_C(name, f.name);
      ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kCLIPS, f.id, name, f.type, 0, f.flags));
    }
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, kCLIPS));
    ASSERT_TRUE(ZTB_BASE_MOUNT(base));
    QV_DLG_ON_MODAL(9203, [](QVWIND* w, u32 turn, void*) -> u8 {
      if (turn == 0) return 0;  // the first idle starts the first edit
      ++gOpened;
      if (gScript) gScript(w);
      return 1;
    });
  }
  // Callbacks, the menu selector and the modifier word are global and would leak into the next
  // test. Windows are killed before the base, since an open editor works on one of its tables.
  void TearDown() override {
    gScript = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    OS_MENU_SET_SELECTOR(nullptr, nullptr);
    gMACOS->modifierWord = 0;
    _QV_WIND_KILL_ALL();
    if (base) ZTB_BASE_KILL(&base);
    ControlsFixture::TearDown();
  }
  // Runs the base's queued jobs until none is left. The limit turns a queue that does not empty
  // into a failed expectation later on, not a hang.
  void Run() {
    for (int i = 0; i < 200000 && !ZTB_JOB_CUE_EMPTY(base); i++) _ZTB_BASE_IDLE(base);
  }
  // A fresh cursor with every record of the table found, so a test reads what the base holds and
  // not what the editing cursor remembers. The caller disposes of it.
  ZTBCURSOR* All() {
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
    EXPECT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
    return c;
  }
  // Reads field `id` of found record `n` as display text. The 0 addresses the found records, where
  // the tests pass 1 to reach the selection made by ZTB_CURS_SELECTION_CREATE. Display text is not
  // always the stored value: a password comes back masked and an empty name as "-".
  static std::string Field(ZTBCURSOR* c, u32 id, u32 n = 0) {
    Str255 t;
    ZTB_CURS_DATA_TO_STRING(c, 0, id, n, t);
    return Text(t);
  }
  // The editor on a new record of a fresh cursor, run by the script; the id it answered.
  u32 EditNew(std::function<void(QVWIND*)> script) {
    // The script is cleared as soon as the editor returns, so it cannot run in a later dialog. The
    // cursor is disposed of before Run, and Run finishes the insert so that the caller's query
    // finds the record.
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    gScript = std::move(script);
    const u32 id = ZTB_UI_RECORD_EDIT_EXTENDED(c, 0, 0xFFFFFFFFu, 1 | 4);
    gScript = nullptr;
    ZTB_CURS_DISPOSE(&c);
    Run();
    return id;
  }
  // Posts one key per byte and drains once at the end, so the whole text arrives as a burst.
  // Modifiers are those already in the modifier word.
  static void Keys(const std::string& text) {
    for (char ch : text) OS_INPUT_KEY(u8(ch), 0, 0);
    Drain();
  }
  // The modifiers are set both in the event and in the global word, so code reading either sees
  // the same state. The word is cleared afterwards, which is why a test that needs a modifier held
  // over several keys posts them itself.
  static void Key(u8 key, u32 modifiers = 0) {
    gMACOS->modifierWord = modifiers;
    OS_INPUT_KEY(key, 0, modifiers);
    Drain();
    gMACOS->modifierWord = 0;
  }
  // The row being edited in place, or 0xFFFFFFFF when no edit is open; that value cannot be
  // mistaken for row 0.
  static u32 EditedRow() { return gEDITRV ? gEDITROW : 0xFFFFFFFFu; }
  // A click in the value cell of a row, through the event loop.
  static void ClickValue(QVWIND* w, u32 row) {
    // Column 1 holds the values and column 0 the names. The cell is asked of the row view, so the
    // click follows the actual layout; the point takes the vertical coordinate first and lies ten
    // pixels inside the cell's left edge.
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST);
    NROWVIEW* rv = static_cast<NROWVIEW*>(e->controlState);
    const QVRECT r = N_RV_GETITEMRECT(rv, 0, 0, 1, row);
    OS_CLOCK_ADVANCE_US(2000000);  // never a double click
    Press(w, QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 10)});
  }
};

// Rows of the editor: Name 0, Lock 1, Live 2, Size 3, Rate 4, Pass 5, Note 6 (Hide is hidden).
TEST_F(RecordEditorTest, TabWrapsOverTheFieldsEditedInPlaceSkippingHiddenLockedAndDialogFields) {
  // Static because the script captures nothing; cleared first because a static outlives one run of
  // the test.
  static std::vector<u32> rows;
  rows.clear();
  const u32 id = EditNew([](QVWIND* w) {
    rows.push_back(EditedRow());  // the first idle's edit
    Keys("first");
    for (int i = 0; i < 4; ++i) {
      Key(9);
      rows.push_back(EditedRow());
    }
    Key(9, kOSMOD_SHIFT);  // back
    rows.push_back(EditedRow());
    Key(13);               // Return ends the edit and moves on
    rows.push_back(EditedRow());
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  EXPECT_EQ(gOpened, 1);
  // Traced: the first idle edits row 0, four Tabs give 3, 4, 5 and back to 0, Shift-Tab wraps to
  // 5, and Return moves on to 0. Row 1 is locked, row 2 toggles on a click and row 6 has its own
  // dialog, so none of them is visited.
  EXPECT_EQ(rows, (std::vector<u32>{0, 3, 4, 5, 0, 5, 0}));
  ASSERT_NE(id, 0u);
  ZTBCURSOR* c = All();
  ASSERT_EQ(c->foundCount, 1u);
  EXPECT_EQ(Field(c, kNAME), "first");
  EXPECT_EQ(ZTB_CURS_RECORD_GET_ID(c, 0, 0), id) << "the editor answers the new record's id";
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(RecordEditorTest, ALockedFieldEditsWhileOptionIsHeld) {
  static std::vector<u32> rows;
  rows.clear();
  EditNew([](QVWIND* w) {
    // Option has to stay down from the Tab to the Return, so the word is set by hand; Key would
    // clear it after the first key. With it held, Tab from row 0 stops at the locked row 1 where
    // it would otherwise go to row 3.
    gMACOS->modifierWord = kOSMOD_OPTION;
    OS_INPUT_KEY(9, 0, kOSMOD_OPTION);
    Drain();
    rows.push_back(EditedRow());
    Keys("kept");
    OS_INPUT_KEY(13, 0, kOSMOD_OPTION);
    Drain();
    gMACOS->modifierWord = 0;
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  EXPECT_EQ(rows, (std::vector<u32>{1}));
  ZTBCURSOR* c = All();
  ASSERT_EQ(c->foundCount, 1u);
  EXPECT_EQ(Field(c, kLOCK), "kept");
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(RecordEditorTest, ValuesEditedInPlaceAreStoredByType) {
  struct Case {
    u32 row;
    const char* typed;
    u32 field;
    const char* stored;
  } cases[] = {
      {3, "4000000000", kSIZE, "4000000000"},
      {3, "4294967296", kSIZE, "4294967295"},  // one above the largest u32 stays the largest
      {4, "3.25", kRATE, nullptr},
      {0, "Opening titles", kNAME, "Opening titles"},
  };
  // The cases share one table and each adds a record, so a later case finds the earlier records
  // too. The checks therefore search all found records for the value and do not rely on its
  // position.
  for (const Case& k : cases) {
    static const Case* now;
    now = &k;
    EditNew([](QVWIND* w) {
      // The click takes the edit away from Name, where the editor starts it. The 24 backspaces
      // then empty the field, whatever default text it shows, so that only the typed text is
      // stored.
      ClickValue(w, now->row);
      for (int i = 0; i < 24; ++i) OS_INPUT_KEY(8, 0, 0);
      Keys(now->typed);
      Key(13);
      QV_WIND_HIT_ELEMENT(w, 1);
    });
    ZTBCURSOR* c = All();
    ASSERT_GE(c->foundCount, 1u);
    const u32 last = c->foundCount - 1;
    if (k.stored) {
      bool found = false;
      for (u32 i = 0; i <= last; ++i) found |= Field(c, k.field, i) == k.stored;
      EXPECT_TRUE(found) << k.typed;
    } else {
      bool found = false;
      for (u32 i = 0; i <= last; ++i) {
        // Read as a raw double, because the display text is rounded to three decimals. 3.25 has an
        // exact binary form, so the comparison with == is sound.
        f64 x = 0;
        ZTB_CURS_FIELD_GET(c, 0, kRATE, i, &x, 8);
        found |= x == 3.25;
      }
      EXPECT_TRUE(found) << "the double is read back from its text";
    }
    ZTB_CURS_DISPOSE(&c);
  }
}

TEST_F(RecordEditorTest, ADoubleShowsThreeDecimalsAndAPasswordEditsMasked) {
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
  const f64 rate = 2.5;
  ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kRATE, 0, &rate, 8, 1);
  // The literal is split because a hex escape runs on through hex digits: written as one piece,
  // the a, b and c would be taken into the escape. The size of 4 is the length byte and three
  // characters.
  ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kPASS, 0, "\x03" "abc", 4, 1);
  ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
  ZTB_CURS_DISPOSE(&c);
  c = All();
  static std::string rateText, passShown;
  static u16 passType;
  // Each click opens an edit on another row, so text and type are read between the clicks while
  // that edit is still open. After Escape the window is closed with element 2, and the editor
  // answers 0.
  gScript = [](QVWIND* w) {
    ClickValue(w, 4);
    Str255 t{};
    if (gEDITTEXT) QV_UI()->elementGetText(w, gEDITTEXT->index, t, 255);
    rateText = Text(t);
    ClickValue(w, 5);
    passType = gEDITTYPE;
    Key(27);  // Escape: nothing stored
    QV_WIND_HIT_ELEMENT(w, 2);
  };
  EXPECT_EQ(ZTB_UI_RECORD_EDIT(c, 0, 0, 0xFFFFFFFFu), 0u) << "cancelled";
  gScript = nullptr;
  EXPECT_EQ(rateText, "2.500");
  EXPECT_EQ(passType, kNRV_EDIT_PASSWORD);
  Str255 shown;
  // The stored password is untouched by the cancelled edit, so its display text still has one
  // character for each of the three stored, none of them readable.
  ZTB_CURS_DATA_TO_STRING(c, 0, kPASS, 0, shown);
  EXPECT_EQ(shown[0], 3) << "three characters shown";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown + 1), 3).find('a'), std::string::npos) << "masked";
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(RecordEditorTest, ABooleanTogglesOnOneClick) {
  EditNew([](QVWIND* w) {
    // No in-place edit opens for this row: the click itself changes the value from 0 to 1, and
    // accepting the dialog stores it.
    ClickValue(w, 2);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  ZTBCURSOR* c = All();
  ASSERT_EQ(c->foundCount, 1u);
  u8 live = 0;
  ZTB_CURS_FIELD_GET(c, 0, kLIVE, 0, &live, 1);
  EXPECT_EQ(live, 1);
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(RecordEditorTest, OkAndCancelKeepTheirPlacesFromTheCorner) {
  static std::vector<QVRECT> seen;
  static u16 width, height;
  seen.clear();
  EditNew([](QVWIND* w) {
    // One size is roomy and one lies under the minimum of 120 in both directions. At 600 by 400,
    // if kept, OK stands at left 516 and Cancel at left 440, both at top 370.
    for (const auto& size : {std::pair<u16, u16>{600, 400}, {100, 100}}) {
      width = size.first;
      height = size.second;
      // Width and height go in by pointer and may come back larger, so the positions are checked
      // against the values returned and not against those asked for.
      ASSERT_TRUE(_ZTB_UI_RECORD_EDIT_CLEANUP(w, &width, &height));
      QVRECT ok{}, cancel{};
      QV_ELEMENT_GETPOS(w, 1, &ok);
      QV_ELEMENT_GETPOS(w, 2, &cancel);
      EXPECT_EQ(ok.left, width - 84);
      EXPECT_EQ(ok.top, height - 30);
      EXPECT_EQ(cancel.left, width - 160);
      EXPECT_EQ(cancel.top, height - 30);
      EXPECT_GE(width, 120);
      EXPECT_GE(height, 120);
    }
    QV_WIND_HIT_ELEMENT(w, 2);
  });
}

TEST_F(RecordEditorTest, AContainerTextTooLongShowsTheAlertAndAShorterOneIsStoredWithItsName) {
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
  const ZTBFIELD* note = ZTB_CURS_GET_FIELD(c, kNOTE);
  ASSERT_NE(note, nullptr);
  // a text container of 32769 bytes: the alert, nothing opened
  ZTBCONTREF ref{};
  // Only the header claims 32769 bytes, one more than 32768; no such content exists. The refusal
  // must therefore come from the size in the header, before any content is fetched.
  ref.kind = FOURCC("TEXT");
  ref.size = 32769;
  std::memcpy(ZTB_CURS_FIELD_GET_PTR(c, 1, kNOTE, 0), &ref, sizeof ref);
  static int alerts, texts;
  alerts = texts = 0;
  QV_DLG_ON_MODAL(2004, [](QVWIND* w, u32, void*) -> u8 {
    ++alerts;
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  // Counts openings of the text window, so an alert followed by the window would show up as a
  // failure.
  QV_DLG_ON_MODAL(6000, [](QVWIND*, u32, void*) -> u8 {
    ++texts;
    return 1;
  });
  EXPECT_FALSE(_ZTB_UI_RECORD_EDIT_CONTAINER(c, note, 0, nullptr));
  EXPECT_EQ(alerts, 1);
  EXPECT_EQ(texts, 0);
  // an empty container opens; the text typed is stored as 'TEXT' named by its start
  std::memset(ZTB_CURS_FIELD_GET_PTR(c, 1, kNOTE, 0), 0, sizeof ref);
  // Replaces the counting callback for 6000. Zeroing the header just before is needed, or the size
  // of 32769 would bring the alert again. The first turn is let pass before typing.
  QV_DLG_ON_MODAL(6000, [](QVWIND* w, u32 turn, void*) -> u8 {
    if (turn == 0) return 0;
    ++texts;
    Keys("The first thirty characters and more");
    QV_WIND_HIT_ELEMENT(w, 4);  // Done, the first button the text window adds
    return 1;
  });
  EXPECT_TRUE(_ZTB_UI_RECORD_EDIT_CONTAINER(c, note, 0, nullptr));
  EXPECT_EQ(texts, 1);
  // `ref` is a copy, so the record's header has to be read again after the edit.
  std::memcpy(&ref, ZTB_CURS_FIELD_GET_PTR(c, 1, kNOTE, 0), sizeof ref);
  EXPECT_EQ(ref.kind, FOURCC("TEXT"));
  // the editor names it by the first 30 characters and "..."; the cursor keeps names to 32
  // characters, so the stored name is the cursor's cut of that
  EXPECT_EQ(Text(ref.name), "The first thirty characters a...");
  // The text typed is 36 characters long. The name checked above has 32: 29 of the text and three
  // dots. Shortening the name must not shorten the content.
  EXPECT_EQ(ref.size, 36u) << "the whole text";
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(RecordEditorTest, ThePickerPreselectsTheMatchAndCopiesNoMoreThanTheValueHolds) {
  for (const char* n : {"a", "b", "c"}) {
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
    Str255 s;
    QV_PSTR_FROM_C(s, n);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kNAME, 0, s, u32(s[0]) + 1, 1);
    // The sizes follow the letters: a holds 10, b holds 20 and c holds 30, so a search for 20 has
    // exactly one match.
    const u32 size = u32(n[0] - 'a' + 1) * 10;
    ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kSIZE, 0, size);
    ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
    ZTB_CURS_DISPOSE(&c);
  }
  static ZTBBASE* b;
  static u32 selected;
  b = base;
  selected = 0xFFFFFFFFu;
  // Statics carry the base in and the selected row out, since these callbacks capture nothing.
  QV_DLG_ON_MODAL(9202, [](QVWIND* w, u32, void*) -> u8 {  // the first query: all records
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  QV_DLG_ON_MODAL(9204, [](QVWIND* w, u32 turn, void*) -> u8 {
    for (int i = 0; i < 2000 && !ZTB_JOB_CUE_EMPTY(b); i++) _ZTB_BASE_IDLE(b);
    u32 row = 0;
    // The row view answers how many rows are selected, and the row counts only when that is
    // exactly one. Until then the dialog keeps running; after 50 turns it is accepted anyway, so a
    // missing preselection fails the test instead of hanging it.
    if (QV_UI()->rowViewSelected(w, kLIST, &row, 1) == 1) selected = row;
    if (selected == 0xFFFFFFFFu && turn < 50) return 0;
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  // the value is a u32 field's (Size); the picker returns the record header ('NULL', 24 bytes)
  struct {
    // The value is input and output: it goes in as the 20 to look for and comes back as the first
    // four bytes of the 24-byte header. `after` lies directly behind it and holds a pattern that a
    // longer copy would overwrite.
    u32 value;
    u32 after;
  } buffer{20, 0xA5A5A5A5u};
  u8 filled = 0;
  ASSERT_TRUE(_ZTB_UI_RECORD_SELECT_FIELD_BY_FIELD_EXT(&buffer.value, FOURCC("NULL"), base->baseId, kCLIPS, kSIZE,
                                                       nullptr, 0xFFFFFFFFu, 0, &filled, nullptr));
  ZTBCURSOR* c = All();
  u32 idOfB = 0;
  // The expected id is found independently of the picker, through the record's name.
  for (u32 i = 0; i < c->foundCount; ++i)
    if (Field(c, kNAME, i) == "b") idOfB = ZTB_CURS_RECORD_GET_ID(c, 0, i);
  ZTB_CURS_DISPOSE(&c);
  EXPECT_NE(selected, 0xFFFFFFFFu) << "the record holding 20 was selected";
  EXPECT_EQ(buffer.value, idOfB) << "the id of the record holding the value";
  EXPECT_EQ(buffer.after, 0xA5A5A5A5u) << "nothing written past the value";
}

TEST_F(RecordEditorTest, WithoutAUserInterfaceNothingOpensAndNothingIsWritten) {
  // With this flag set the dialogs must refuse at once: the editor answers 0, the other two answer
  // false, and the rights passed in stay 5. The flag is global, so it is cleared before the rest
  // of the test.
  ap.flags |= kAP_NO_UI;
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  EXPECT_EQ(ZTB_UI_RECORD_EDIT(c, 0, 1, 0xFFFFFFFFu), 0u);
  u32 rights = 5;
  EXPECT_FALSE(ZTB_UI_ACCESS_EDIT(&rights));
  EXPECT_EQ(rights, 5u);
  u32 value = 0;
  EXPECT_FALSE(ZTB_UI_RECORD_SELECT_BY_FIELD(&value, base->baseId, kCLIPS, kSIZE, nullptr, 0xFFFFFFFFu, 0, nullptr));
  ap.flags &= ~kAP_NO_UI;
  EXPECT_EQ(gOpened, 0);
  ZTB_CURS_DISPOSE(&c);
  // Any insert that had been queued would be carried out here, so the count of 0 below shows that
  // none was.
  Run();
  c = All();
  EXPECT_EQ(c->foundCount, 0u);
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(RecordEditorTest, TheAccessRightsDialogSetsTheNineBits) {
  QV_DLG_ON_MODAL(9205, [](QVWIND* w, u32, void*) -> u8 {
    EXPECT_EQ(QV_UI()->elementGetValue(w, 4), 1) << "browse shown";
    // Element 4 stands for bit 0x2 and element 12 for 0x100. From 0x10002, clearing the first and
    // setting the second gives 0x10100; 0x10000 has no element in the dialog and passes through.
    QV_UI()->elementSetValue(w, 4, 0);
    QV_UI()->elementSetValue(w, 12, 1);
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  u32 rights = 0x2 | 0x10000;
  ASSERT_TRUE(ZTB_UI_ACCESS_EDIT(&rights));
  EXPECT_EQ(rights, 0x100u | 0x10000u) << "create users on, browse off, bits beyond the nine kept";
}

// The editor as drawn, for a person to look at.
TEST_F(RecordEditorTest, TheEditorAsDrawn) {
  EditNew([](QVWIND* w) {
    // The text stays in the open edit, so the picture shows an edit in progress. The dialog is
    // then cancelled and nothing is stored.
    Keys("Opening titles");
    Drain();
    QV_UI()->windowIdleAll();
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into)) {
      EXPECT_TRUE(OS_PNG_WRITE((ArtefactDir() / "record_editor.png").string(), Snapshot(into)));
    }
    OS_SURF_DISPOSE(into);
    QV_WIND_HIT_ELEMENT(w, 2);
  });
}

}  // namespace

namespace {

// The command lines handed to the process runner, one entry per launch; emptied before each case.
std::vector<std::vector<std::string>> gRuns;
// Takes the place of real process launching: it notes the arguments, answers 0 and starts nothing.
int _RECORD_RUN(const std::vector<std::string>& argv, const std::string&, int*, void*) {
  gRuns.push_back(argv);
  return 0;
}

// An 'hfs ' container names a file that any peer may have written: programs and scripts are
// never opened, and a document only after the user said yes to its path.
TEST_F(RecordEditorTest, AFileContainerOpensOnlyADocumentAndOnlyAfterAYes) {
  // The first case is a script by its content though its mode is not executable, the second is
  // plain text with an executable mode. Either sign is enough for refusal even when the answer is
  // 1. The last two are the same document and differ in the answer alone.
  struct Case {
    const char* text;
    int mode;
    u16 answer;  // of the question: 1 yes, 3 no (an alert is answered 1)
    bool runs;
  } cases[] = {
      {"#!/bin/sh\necho hi\n", 0644, 1, false},
      {"plain words\n", 0755, 1, false},
      {"plain words\n", 0644, 3, false},
      {"plain words\n", 0644, 1, true},
  };
  OS_PROCESS_SET_RUNNER(_RECORD_RUN, nullptr);
  int n = 0;
  for (const Case& k : cases) {
    const std::string file = home + "/doc" + std::to_string(n++) + ".txt";
    {
      // The inner scope closes the stream, so the text is on disk before the mode is changed and
      // the file is examined.
      std::ofstream out(file, std::ios::binary);
      out << k.text;
    }
    ::chmod(file.c_str(), mode_t(k.mode));
    QVFSSPEC spec{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(file, &spec, 0));
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
    // The container's content is the file's spec, not its text; opening the container therefore
    // leads to the file on disk.
    ASSERT_TRUE(ZTB_CURS_CONTAINER_SET_CONTENT(c, 1, kNOTE, 0, &spec, sizeof spec, reinterpret_cast<ConstStringPtr>("\x03" "doc"),
                                               FOURCC("hfs "), 1, 1));
    ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
    Run();
    ZTB_CURS_DISPOSE(&c);
    c = All();
    ASSERT_GE(c->foundCount, 1u);
    // Records of earlier cases remain in the table, so the last one found is taken as this case's.
    // It is copied into the selection because the container editor, called here without the record
    // editor around it, works on the selection.
    ASSERT_TRUE(ZTB_CURS_RECORD_TO_SELECTION(c, c, c->foundCount - 1, 0));
    static u16 answer;
    static int asked;
    answer = k.answer;
    asked = 0;
    // Both the alert for a refused file and the question for a document come as dialog 2004, so
    // one callback serves all cases and `asked` must be 1 in each.
    QV_DLG_ON_MODAL(2004, [](QVWIND* w, u32, void*) -> u8 {
      ++asked;
      QV_WIND_HIT_ELEMENT(w, i16(answer));
      return 1;
    });
    gRuns.clear();
    _ZTB_UI_RECORD_EDIT_CONTAINER(c, ZTB_CURS_GET_FIELD(c, kNOTE), 0, nullptr);
    EXPECT_EQ(asked, 1) << k.text;
    ASSERT_EQ(gRuns.size(), k.runs ? 1u : 0u) << k.text << " " << k.mode;
    if (k.runs) {
      // The file's path is the last argument of the command, whichever program is chosen to open
      // it.
      EXPECT_EQ(gRuns[0].back(), file);
    }
    ZTB_CURS_DISPOSE(&c);
  }
  // The runner is global, so it is taken out again for the tests that follow.
  OS_PROCESS_SET_RUNNER(nullptr, nullptr);
}

// A locked field's name carries the lock icon at the right end of its cell, centred; other names
// none.
TEST_F(RecordEditorTest, ALockedFieldShowsTheLockIconBesideItsName) {
  static std::vector<int> gold;  // the icon's body colour in the name cells of Name and Lock
  gold.clear();
  EditNew([](QVWIND* w) {
    // The idle pass and the drain let the rows be drawn before their pixels are read.
    QV_UI()->windowIdleAll();
    Drain();
    NROWVIEW* rv = static_cast<NROWVIEW*>(QV_ELEMENT_FIND_BY_INDEX(w->elements, kLIST)->controlState);
    for (u32 row : {0u, 1u}) {
      const QVRECT r = N_RV_GETITEMRECT(rv, 0, 0, 0, row);
      int n = 0;
      // Only the last 16 pixels of the name cell are scanned, where the icon sits. Counting pixels
      // of its exact body colour tells it from text and background without comparing a whole
      // image.
      for (i16 y = r.top; y < r.bottom; ++y)
        for (i16 x = i16(r.right - 16); x < r.right; ++x) n += Is(Pixel(w, x, y), RGBColor{0xB0B0, 0x8484, 0x2020});
      gold.push_back(n);
    }
    EXPECT_TRUE(OS_PNG_WRITE((ArtefactDir() / "record_editor_lock.png").string(), Snapshot(w->view->window->port)));
    QV_WIND_HIT_ELEMENT(w, 2);
  });
  ASSERT_EQ(gold.size(), 2u);
  EXPECT_EQ(gold[0], 0) << "Name is not locked";
  EXPECT_GT(gold[1], 40) << "Lock shows the icon's body";
}

// An edit the user starts before the editor's first idle keeps it: the first idle starts no other
// edit over it, and whatever was typed goes to the field clicked.
TEST_F(RecordEditorTest, AnEditStartedBeforeTheFirstIdleKeepsItsField) {
  static std::vector<u32> rows;
  rows.clear();
  // Replaces the callback from SetUp, because that one leaves turn 0 unused and this test has to
  // act there.
  QV_DLG_ON_MODAL(9203, [](QVWIND* w, u32 turn, void*) -> u8 {
    if (turn == 0) {  // before the first idle: a click on Size's value and a digit
      ClickValue(w, 3);
      Keys("5");
      rows.push_back(EditedRow());
      return 0;
    }
    rows.push_back(EditedRow());  // the first idle has passed
    // No click comes before this digit: it lands behind the 5 only if the edit is still the same
    // one, which gives "59". Had the first idle moved the edit to Name, the digit would be found
    // there.
    Keys("9");
    Key(13);
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  ASSERT_NE(ZTB_UI_RECORD_EDIT_EXTENDED(c, 0, 0xFFFFFFFFu, 1 | 4), 0u);
  ZTB_CURS_DISPOSE(&c);
  Run();
  EXPECT_EQ(rows, (std::vector<u32>{3, 3})) << "Size stays the field edited";
  c = All();
  ASSERT_EQ(c->foundCount, 1u);
  EXPECT_EQ(Field(c, kSIZE), "59");
  EXPECT_EQ(Field(c, kNAME), "-") << "nothing went into Name";
  ZTB_CURS_DISPOSE(&c);
}

// The editor on a remote cursor: the base behind a message server on a loopback port, the cursor on
// a message client of the same process. The engine runs on one thread, so every look of the client
// at its line first runs one pass of the message server and of the base.
class RemoteRecordEditorTest : public RecordEditorTest {
 protected:
  CLS_SERVER* server = nullptr;
  CLS_CLIENT* client = nullptr;
  // Filled by ServerData before a message is processed; the operation is 0 for anything but a
  // transaction.
  std::vector<std::pair<u32, u16>> requests;  // every message the server got: code, operation
  // Set while Serve runs, so that a look at the line from inside it does not start a second pass.
  bool serving = false;
  // One limit for the whole test, shared by PumpUntil and Serve.
  std::chrono::steady_clock::time_point deadline;
  // The network callbacks are static functions, so they reach the running fixture through this
  // pointer.
  static inline RemoteRecordEditorTest* gT = nullptr;
  // The pipe's own count function, kept so that ServingCount can call it after serving.
  static inline CLS_PIPE_COUNT_FN gCount = nullptr;

  static u32 ServerData(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
    const u8* b = static_cast<const u8*>(data);
    // The operation is a big-endian 16-bit number at bytes 18 and 19: bytes 0x01 and 0x02 would
    // give 0x0102. It is read only when the block is present and at least a full transaction
    // header long.
    const u16 op = code == kZTB_CLS_TRANS && b && size >= kZTB_CLS_TRANS_SIZE ? u16(b[18] << 8 | b[19]) : 0;
    gT->requests.emplace_back(code, op);
    // A true answer means the handler has taken the block over; otherwise it is freed here. The
    // request is noted before the call because the block may be gone after it.
    if (!ZTB_CLS_SERVER_DATA(gT->server, code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
    return 1;
  }
  static void ServerStatus(CLS_PIPE* pipe, i16 status, void*) { ZTB_CLS_SERVER_STATUS(pipe, status); }
  static u32 ClientData(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
    if (!ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
    return 1;
  }
  static void ClientStatus(CLS_PIPE* pipe, i16 status, void*) {
    if (status != kCLS_PIPE_WAKEUP) ZTB_CLS_CLIENT_STATUS(pipe, status);  // wake-ups come from the notifier
  }
  // Called in place of the pipe's count function whenever the client looks for incoming bytes.
  // Serving first gives the server the chance to put its answer on the line, so a client waiting
  // inside one call still makes progress on a single thread.
  static bool ServingCount(CLS_PIPE* p, u16* count) {
    if (gT) gT->Serve();
    return gCount && gCount(p, count);
  }
  void SetUp() override {
    RecordEditorTest::SetUp();
    // Set before the server starts, because ServerData uses the pointer without checking it.
    gT = this;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    ASSERT_TRUE(CLS_INIT());
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 2;
    server = CLS_SERVER_INIT(&st, ServerData, nullptr, ServerStatus, nullptr, nullptr);
    ASSERT_NE(server, nullptr);
    client = CLS_CLIENT_INIT(ClientData, nullptr, ClientStatus, nullptr);
    ASSERT_NE(client, nullptr);
    CLS_ADR a;
    // The settings name no port, so the one in use is read back from the server.
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(server->settings.tcpPort));
    ASSERT_TRUE(CLS_CLIENT_OPEN(client, &a));
    // Opening only begins the connection; the tests may start once the pipe exists and carries the
    // batching flag. The pumping also puts ServingCount into the pipe.
    ASSERT_TRUE(PumpUntil([&] { return client->pipe && (client->pipe->flags & kCLS_PIPE_F_BATCHING); }));
  }
  void TearDown() override {
    // Remote cursors are disposed of while their client still exists. The next cursor is fetched
    // first, because disposing ends the life of the current one.
    for (ZTBCURSOR* c = gCURSORS; c;) {
      ZTBCURSOR* next = c->next;
      if (c->client) ZTB_CURS_DISPOSE(&c);
      c = next;
    }
    if (client) CLS_CLIENT_KILL(client);
    if (server) CLS_SERVER_KILL(server);
    gCount = nullptr;
    // Cleared after the server has been killed, so a callback during the shutdown still finds the
    // fixture.
    gT = nullptr;
    RecordEditorTest::TearDown();
  }
  void Serve() {
    // Past the deadline nothing is served any more, so a wait cannot be kept alive by further
    // answers.
    if (serving || std::chrono::steady_clock::now() > deadline) return;
    serving = true;
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_SERVER_IDLE(server);
    // The server's requests become jobs of the base, so the bases run after it in the same pass.
    for (ZTBBASE* b = ZTB_BASE_GET_LIST(); b; b = b->next) _ZTB_BASE_IDLE(b);
    serving = false;
  }
  void Pump() {
    CLS_PIPE* p = client->pipe;
    // Tested on every pass because the pipe may not exist at first. The comparison also keeps
    // ServingCount from being saved as its own original, which would make it call itself without
    // end.
    if (p && p->count != ServingCount) {
      gCount = p->count;
      p->count = ServingCount;
    }
    CLS_CLIENT_IDLE(client);
    Serve();
    // A short wait for network readiness keeps the loop from spinning while bytes are under way.
    OS_NET_READY_WAIT(1);
  }
  template <typename F>
  bool PumpUntil(F cond) {
    // The condition is tested before the deadline and before any pumping, so one that already
    // holds succeeds at once, even late.
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
    }
    return true;
  }
  // Counts the messages that match both code and operation. The default of 0 fits messages other
  // than transactions, for which ServerData notes 0.
  int Requests(u32 code, u16 op = 0) const {
    int n = 0;
    for (const auto& [c, o] : requests) n += c == code && o == op;
    return n;
  }
};

TEST_F(RemoteRecordEditorTest, ANewRecordGoesInThroughTheRemoteProtocolAndTheEditorAnswersItsId) {
  ZTBCURSOR* remote = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, client, nullptr, 0);
  ASSERT_NE(remote, nullptr);
  ASSERT_EQ(remote->client, client);
  // Drops what connecting and creating the cursor sent, so the counts below belong to the editor.
  requests.clear();
  // the editor's first edit starts on its first idle, which may come after the first turn here
  QV_DLG_ON_MODAL(9203, [](QVWIND* w, u32 turn, void*) -> u8 {
    // Typing before the Name row is being edited would lose the keys. The dialog is idled until
    // row 0 is open, at most 200 turns, after which the script runs regardless and the checks
    // fail.
    if (EditedRow() != 0 && turn < 200) {
      QV_UI()->windowIdleAll();
      Drain();
      return 0;
    }
    ++gOpened;
    gScript(w);
    return 1;
  });
  gScript = [](QVWIND* w) {
    Keys("over the wire");
    // Tab from Name passes over the locked and the boolean row and stops at Size, so "77" goes
    // there.
    Key(9);
    Keys("77");
    Key(13);
    QV_WIND_HIT_ELEMENT(w, 1);
  };
  const u32 id = ZTB_UI_RECORD_EDIT(remote, 0, 1, 0xFFFFFFFFu);
  gScript = nullptr;
  EXPECT_EQ(gOpened, 1);
  ASSERT_NE(id, 0u);
  ASSERT_NE(id, 1u) << "no record-edit hook did the work";
  EXPECT_EQ(Requests(kZTB_CLS_NEW_IDS), 1) << "the new id came from the server";
  // the insert is on its way; the server's base holds the record once it has been served
  ASSERT_TRUE(PumpUntil([&] { return Requests(kZTB_CLS_TRANS, kZTB_CLS_OP_INSERT) == 1 && ZTB_JOB_CUE_EMPTY(base); }));
  // This cursor has no client, so it reads the server's base directly and shows what arrived
  // there, not what the remote cursor holds.
  ZTBCURSOR* c = All();
  ASSERT_EQ(c->foundCount, 1u);
  EXPECT_EQ(ZTB_CURS_RECORD_GET_ID(c, 0, 0), id) << "the editor answers the id the server stored";
  EXPECT_EQ(Field(c, kNAME), "over the wire");
  EXPECT_EQ(Field(c, kSIZE), "77");
  ZTB_CURS_DISPOSE(&c);
  ZTB_CURS_DISPOSE(&remote);
}

}  // namespace
