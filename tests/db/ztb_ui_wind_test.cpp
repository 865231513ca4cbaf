// Table windows on the window layer itself, with the controls' row views: a scratch base's table
// shown, sorted by header clicks, queried (Find becomes Stop, the title and pointer follow the
// job), its rows copied, pasted and dropped onto their own table and onto another, the drop's
// flavours checked, and the window closed by its cursor's disposal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "db/ztb_base.h"
#include "db/ztb_hook.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_wind.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_menu.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "framework/qv_apbe.h"
#include "platform/os_text.h"
#include "ui/layout_check.h"
#include "ui/qv_clip.h"
#include "ui/qv_fonts.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"
#include "ui/drw.h"
#include "ui/gdi.h"

namespace {

constexpr u32 kCLIPS = FOURCC("CLIP");
constexpr u32 kCOPY = FOURCC("COPY");
constexpr u32 kNAME = FOURCC("Name");
constexpr u32 kSIZE = FOURCC("Size");
constexpr u32 kKIND = FOURCC("Kind");
constexpr u32 kNOTE = FOURCC("Note");

std::string Text(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

struct Field {
  u32 id;
  const char* name;
  u16 type;
  u32 flags = 0;
};

class TableWindowTest : public ControlsFixture {
 protected:
  ZTBBASE* base = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    QV_CLIP_CLEAR();
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
    Str255 name;
    QV_PSTR_FROM_C(name, "Media");
    base = ZTB_BASE_NEW(&folder, name, FOURCC("MDIA"));
    ASSERT_NE(base, nullptr);
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    gMACOS->modifierWord = 0;
    _ZTB_HOOK_RESET();
    _QV_WIND_KILL_ALL();
    if (base) ZTB_BASE_KILL(&base);
    QV_CLIP_CLEAR();
    ControlsFixture::TearDown();
  }
  void MakeTable(u32 id, const char* title, const std::vector<Field>& fields) {
    Str255 n;
    QV_PSTR_FROM_C(n, title);
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, n, id));
    for (const Field& f : fields) {
      QV_PSTR_FROM_C(n, f.name);
      ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, id, f.id, n, f.type, 0, f.flags));
    }
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, id));
  }
  void Standard() {
    MakeTable(kCLIPS, "Clips", {{kNAME, "Name", kZTB_FT_STR31, kZTB_FF_INDEXED}, {kSIZE, "Size", kZTB_FT_U32},
                                {kKIND, "Kind", kZTB_FT_STR15}});
    MakeTable(kCOPY, "Copies", {{kNAME, "Name", kZTB_FT_STR63}, {kSIZE, "Size", kZTB_FT_U16},
                                {kKIND, "Kind", kZTB_FT_STR15}, {kNOTE, "Note", kZTB_FT_STR31}});
    ASSERT_TRUE(ZTB_BASE_MOUNT(base));
  }
  void Run() {
    for (int i = 0; i < 200000 && !ZTB_JOB_CUE_EMPTY(base); i++) _ZTB_BASE_IDLE(base);
    ASSERT_TRUE(ZTB_JOB_CUE_EMPTY(base));
  }
  void Add(u32 table, const char* name, u32 size, const char* kind) {
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, table, 0, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
    Str255 s;
    QV_PSTR_FROM_C(s, name);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kNAME, 0, s, u32(s[0]) + 1, 1);
    ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kSIZE, 0, size);
    QV_PSTR_FROM_C(s, kind);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kKIND, 0, s, u32(s[0]) + 1, 1);
    ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
    ZTB_CURS_DISPOSE(&c);
  }
  // A cursor with every record of the table found.
  ZTBCURSOR* All(u32 table) {
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, table, 0, nullptr, nullptr, 0);
    EXPECT_NE(c, nullptr);
    ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
    EXPECT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
    return c;
  }
  QVWIND* Open(ZTBCURSOR* c, u8 owns = 1, u32 access = 0xFFFFFFFFu) {
    c->flags |= 0x40;  // no first query: the tests run their own
    QVWIND* w = static_cast<QVWIND*>(ZTB_UI_WIND_ATTACH(c, nullptr, access, 7, owns));
    EXPECT_NE(w, nullptr);
    Drain();
    return w;
  }
  static ZTBUIRV* Binding(QVWIND* w) {
    void* rv = nullptr;
    ZTB_UI_WIND_GET_INFO(w, &rv, nullptr);
    return static_cast<ZTBUIRV*>(rv);
  }
  static NROWVIEW* RowView(QVWIND* w) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, kZTB_UI_LIST);
    return e ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  static std::string Cell(QVWIND* w, u32 row, u16 column) {
    Str255 t;
    u8 bold = 0;
    ZTB_UI_RV_CELL_TEXT(Binding(w), row, column, t, &bold);
    return Text(t);
  }
  static std::string Title(QVWIND* w, u16 element) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
    return e ? Text(e->title) : "";
  }
  static std::vector<std::string> Names(ZTBCURSOR* c, u8 set = 0) {
    std::vector<std::string> out;
    for (u32 i = 0; i < ZTB_CURS_RECORD_COUNT(c, set); ++i) {
      Str255 t;
      ZTB_CURS_DATA_TO_STRING(c, set, kNAME, i, t);
      out.push_back(Text(t));
    }
    return out;
  }
  QVPOINT HeaderPoint(QVWIND* w, u16 position) {
    NROWVIEW* rv = RowView(w);
    const QVRECT r = N_RV_GETNthCOL(rv, rv->headerRect, position);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
  // A press with shift held, through the event loop.
  static void ShiftPress(QVWIND* w, QVPOINT at) {
    OS_INPUT_RESET();
    OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    gMACOS->modifierWord = kOSMOD_SHIFT;  // as a modifier change before the press leaves it
    OS_INPUT_MOUSE_DOWN(Global(w, at), kOSMOD_SHIFT);
    Drain();
    gMACOS->modifierWord = 0;
  }
  u16 PositionOf(QVWIND* w, u16 data) {
    NROWVIEW* rv = RowView(w);
    for (u16 p = 0; p < rv->columnCount; ++p)
      if ((rv->columns[p].column & kNRV_COL_DATA) == data) return p;
    return 0xFFFF;
  }
};

TEST_F(TableWindowTest, WithoutAUserInterfaceNoWindowOpensAndThereIsNoFrontWindow) {
  Standard();
  ZTBCURSOR* c = All(kCLIPS);
  ap.flags |= kAP_NO_UI;
  EXPECT_EQ(ZTB_UI_WIND_ATTACH(c, nullptr, 0xFFFFFFFFu, 7, 1), nullptr);
  EXPECT_EQ(ZTB_UI_WIND_FRONT(), nullptr);
  ap.flags &= ~kAP_NO_UI;
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(TableWindowTest, ColumnsStopAtThirtyAndTheCountStandsInTheFirstShownColumn) {
  struct Case {
    u16 fields;       // after the record header
    bool firstHidden; // the first field after the header hidden too
    u16 columns;
    u16 countColumn;
  } cases[] = {{3, false, 4, 1}, {40, false, 30, 1}, {3, true, 4, 2}};
  u32 table = FOURCC("T000");
  for (const Case& k : cases) {
    std::vector<Field> fields;
    static std::vector<std::string> names;
    names.clear();
    for (u16 i = 0; i < k.fields; ++i) names.push_back("F" + std::to_string(i));
    for (u16 i = 0; i < k.fields; ++i)
      fields.push_back({FOURCC("F000") + i, names[i].c_str(), kZTB_FT_STR15, i == 0 && k.firstHidden ? 1u : 0u});
    ++table;
    MakeTable(table, "Many", fields);
  }
  ASSERT_TRUE(ZTB_BASE_MOUNT(base));
  table = FOURCC("T000");
  for (const Case& k : cases) {
    ++table;
    ZTBCURSOR* c = All(table);
    QVWIND* w = Open(c);
    ASSERT_NE(RowView(w), nullptr);
    EXPECT_EQ(RowView(w)->columnCount, k.columns) << k.fields;
    EXPECT_TRUE(RowView(w)->columns[0].column & kNRV_COL_HIDDEN) << "the record header";
    for (u16 col = 0; col < k.columns; ++col) {
      const std::string h = Cell(w, kQV_ROWS_HEADER, col);
      EXPECT_EQ(h.find(" (0)") != std::string::npos, col == k.countColumn) << k.fields << " column " << col << ": " << h;
    }
    QV_WIND_KILL(w);
  }
}

TEST_F(TableWindowTest, AHeaderClickSortsAscendingThenDescendingAndShiftAddsASecondKey) {
  Standard();
  Add(kCLIPS, "b", 2, "x");
  Add(kCLIPS, "a", 2, "y");
  Add(kCLIPS, "c", 1, "x");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  EXPECT_EQ(Cell(w, kQV_ROWS_HEADER, 1), "Name (3)");
  // a real click on the Size header, through the event loop and the row view
  Press(w, HeaderPoint(w, PositionOf(w, 2)));
  ASSERT_EQ(c->sortKeyCount, 1u);
  EXPECT_EQ(c->sortKeys[0].field, 2u);
  EXPECT_EQ(c->sortKeys[0].descending, 0u);
  EXPECT_EQ(Names(c)[0], "c");
  EXPECT_EQ((RowView(w)->columns[PositionOf(w, 2)].column & kNRV_COL_SORT) >> kNRV_COL_SORT_SHIFT, 1);
  // shift held: Name becomes the second key (the two records of size 2 order by name)
  ShiftPress(w, HeaderPoint(w, PositionOf(w, 1)));
  ASSERT_EQ(c->sortKeyCount, 2u);
  EXPECT_EQ(c->sortKeys[0].field, 2u);
  EXPECT_EQ(c->sortKeys[1].field, 1u);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"c", "a", "b"}));
  u8 bold = 0;
  Str255 t;
  ZTB_UI_RV_CELL_TEXT(Binding(w), kQV_ROWS_HEADER, 3, t, &bold);
  EXPECT_EQ(bold, 0) << "Kind is no key";
  ZTB_UI_RV_CELL_TEXT(Binding(w), kQV_ROWS_HEADER, 2, t, &bold);
  EXPECT_EQ(bold, 1);
  // without shift a click replaces the keys: Name was ascending, so it turns descending, and
  // back (the clicks far enough apart not to make a double click)
  OS_CLOCK_ADVANCE_US(2000000);
  Press(w, HeaderPoint(w, PositionOf(w, 1)));
  ASSERT_EQ(c->sortKeyCount, 1u);
  EXPECT_EQ(c->sortKeys[0].descending, 1u);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(Cell(w, 0, 1), "c") << "rows are drawn from the cursor";
  OS_CLOCK_ADVANCE_US(2000000);
  Press(w, HeaderPoint(w, PositionOf(w, 1)));
  ASSERT_EQ(c->sortKeyCount, 1u);
  EXPECT_EQ(c->sortKeys[0].descending, 0u);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TableWindowTest, WhileAQueryRunsFindIsStopTheTitleShowsTheQueryAndThePointerTurns) {
  Standard();
  for (int i = 0; i < 30; ++i) Add(kCLIPS, ("clip" + std::to_string(i)).c_str(), u32(i), "x");
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  QVWIND* w = Open(c);
  EXPECT_EQ(Title(w, kZTB_UI_FIND), "Find");
  ZTBQUERY* q = ZTB_QUERY_NEW(&c->desc);
  Str255 v;
  QV_PSTR_FROM_C(v, "clip");
  ZTB_QUERY_SET_KEY_VALUE(q, kNAME, kZTB_OP_BEGINS, v, nullptr);
  ZTB_CURS_SET_QUERY(c, q);
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 0));  // started, not run: the base's idle has not passed
  EXPECT_EQ(Title(w, kZTB_UI_FIND), "Stop");
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, kZTB_UI_EDIT));
  Str255 title{};
  QV_WIND_GET_PROPERTY(w, 11, title);
  Str255 query;
  ZTB_QUERY_TO_STRING(c->query, c, query);
  ASSERT_GT(query[0], 0);
  std::string expect = "Clips: " + Text(query);
  if (expect.size() > 63) expect.resize(63);
  EXPECT_EQ(Text(title), expect);
  EXPECT_NE(Title(w, kZTB_UI_STATUS).find(Text(query)), std::string::npos) << "the status line";
  // the pointer steps every 15 ticks, 9200 to 9205 and round
  std::vector<u16> seen;
  for (int i = 0; i < 7; ++i) {
    seen.push_back(_ZTB_UI_WIND_POINTER(w));
    OS_CLOCK_ADVANCE_US(250000);
    const QVPOINT p{30, 30};
    _QV_WIND_CALL(w, kQVWIND_MSG_CURSOR, 0, 0, nullptr, std::uintptr_t(&p));
  }
  EXPECT_EQ(seen, (std::vector<u16>{9200, 9201, 9202, 9203, 9204, 9205, 9200}));
  // a click on Stop aborts the query
  const QVRECT r = [&] {
    QVRECT x{};
    QV_ELEMENT_GETPOS(w, kZTB_UI_FIND, &x);
    return x;
  }();
  Press(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
  Run();
  EXPECT_EQ(c->pendingCount, 0u);
  EXPECT_EQ(_ZTB_UI_WIND_POINTER(w), 0u);
  EXPECT_EQ(Title(w, kZTB_UI_FIND), "Find");
  EXPECT_LT(c->foundCount, 30u) << "stopped before the end";
}

TEST_F(TableWindowTest, AQueryThatDeletesLosesTheFlagAndBeepsWithoutTheRightToDelete) {
  Standard();
  struct Case {
    u32 access;
    bool deletes;
  } cases[] = {{0x2 | 0x4 | 0x8, false}, {0x1, true}};
  for (const Case& k : cases) {
    Add(kCLIPS, "a", 1, "x");
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    QVWIND* w = Open(c, 1, k.access);
    ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
    // the query editor: "delete what is found" checked, OK, and yes to its question
    QV_DLG_ON_MODAL(9202, [](QVWIND* d, u32, void*) -> u8 {
      QVRECT r{};
      QV_ELEMENT_GETPOS(d, 11, &r);
      Press(d, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
      QV_WIND_HIT_ELEMENT(d, 1);
      return 1;
    });
    QV_DLG_ON_MODAL(2004, [](QVWIND* d, u32, void*) -> u8 {
      QV_WIND_HIT_ELEMENT(d, 1);
      return 1;
    });
    const u32 beeps = Beeps();
    QV_WIND_HIT_ELEMENT(w, kZTB_UI_FIND);
    Drain();
    EXPECT_EQ(Beeps() - beeps, k.deletes ? 0u : 1u) << k.access;
    Run();
    QV_WIND_KILL(w);
    ZTBCURSOR* after = All(kCLIPS);
    EXPECT_EQ(after->foundCount, k.deletes ? 0u : 1u) << k.access;
    ZTB_CURS_DELETE_BY_QUERY(after, nullptr, 1);
    Run();
    ZTB_CURS_DISPOSE(&after);
  }
}

TEST_F(TableWindowTest, TheWindowStaysAtLeast120By120) {
  Standard();
  QVWIND* w = Open(All(kCLIPS));
  const struct {
    u16 width, height;
  } cases[] = {{50, 60}, {119, 400}, {500, 300}, {0, 0}};
  for (const auto& k : cases) {
    u16 width = k.width, height = k.height;
    ASSERT_TRUE(_ZTB_UI_WIND_CLEANUP(w, &width, &height));
    EXPECT_GE(width, 120) << k.width;
    EXPECT_GE(height, 120) << k.height;
    // the list 3 from the left and 20 from the top; the window its extent and 20
    QVRECT list{};
    QV_ELEMENT_GETPOS(w, kZTB_UI_LIST, &list);
    EXPECT_EQ(list.left, 3);
    EXPECT_EQ(list.top, 20);
    if (k.width >= 120 && k.height >= 120) {
      EXPECT_EQ(height, std::max(120, list.bottom + 20));
      EXPECT_LE(height, k.height);
    }
  }
}

TEST_F(TableWindowTest, ADisposedCursorClosesItsWindowUntouched) {
  Standard();
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c, 0);
  ASSERT_TRUE(QV_WIND_EXISTS(w));
  ZTB_CURS_DISPOSE(&c);  // address sanitizer: the window touches nothing of it afterwards
  Drain();
  EXPECT_FALSE(QV_WIND_EXISTS(w));
  EXPECT_EQ(ZTB_UI_WIND_FRONT(), nullptr);
  // the other way round: a window that owns its cursor disposes it when it closes
  c = All(kCLIPS);
  const u32 id = c->cursorId;
  w = Open(c, 1);
  EXPECT_EQ(ZTB_UI_WIND_FRONT(), w);
  _QV_WIND_CALL(w, 3, 0, 0, nullptr, 0);  // the close box: disposed, not hidden
  Drain();
  EXPECT_FALSE(QV_WIND_EXISTS(w));
  EXPECT_EQ(ZTB_CURS_FIND_BY_ID(id), nullptr);
}

u32 Defaults(ZTBHOOKPARAM* block, u32) {
  // a new record's kind is "new"
  if (!block->cursor || !block->record) return 0;
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(block->cursor, kKIND);
  if (f) {
    static const u8 text[] = "\x03new";
    std::memcpy(static_cast<u8*>(block->record) + f->offset, text, 4);
  }
  return 0;
}

TEST_F(TableWindowTest, ADropOnItsOwnTableMakesNewRecordsWithTheirDefaults) {
  Standard();
  Add(kCLIPS, "a", 1, "x");
  Add(kCLIPS, "b", 2, "y");
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_PREP_DATA, 0, kCLIPS, 0, Defaults, 0));
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  QV_UI()->rowViewSelectAll(w, kZTB_UI_LIST);
  u16 n = 0;
  ZTBUIFLAVOR* f = ZTB_UI_RV_DRAG_CREATE(Binding(w), &n);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(f[0].type, kCLIPS);
  EXPECT_EQ(f[1].size, 2 * c->desc.recordSize);
  EXPECT_TRUE(ZTB_UI_INSERT_DROP(f, i16(n), base->baseId, kCLIPS, nullptr));
  ZTB_UI_RV_DRAG_DISPOSE(f, n);
  Run();
  ZTBCURSOR* after = All(kCLIPS);
  ASSERT_EQ(after->foundCount, 4u);
  std::vector<u32> ids;
  std::vector<std::string> kinds;
  for (u32 i = 0; i < 4; ++i) {
    ids.push_back(ZTB_CURS_RECORD_GET_ID(after, 0, i));
    Str255 t;
    ZTB_CURS_DATA_TO_STRING(after, 0, kKIND, i, t);
    kinds.push_back(Text(t));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "every record its own id";
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "new"), 2);
  std::vector<std::string> names = Names(after);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "b", "b"}));
  ZTB_CURS_DISPOSE(&after);
}

TEST_F(TableWindowTest, ADropOnAnotherTableCarriesOnlyFieldsOfEqualIdAndType) {
  Standard();
  Add(kCLIPS, "a", 7, "x");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  QV_UI()->rowViewSelectAll(w, kZTB_UI_LIST);
  u16 n = 0;
  ZTBUIFLAVOR* f = ZTB_UI_RV_DRAG_CREATE(Binding(w), &n);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(ZTB_UI_INSERT_DROP(f, i16(n), base->baseId, kCOPY, nullptr));
  ZTB_UI_RV_DRAG_DISPOSE(f, n);
  Run();
  ZTBCURSOR* copies = All(kCOPY);
  ASSERT_EQ(copies->foundCount, 1u);
  Str255 t;
  ZTB_CURS_DATA_TO_STRING(copies, 0, kKIND, 0, t);
  EXPECT_EQ(Text(t), "x") << "same id and type";
  ZTB_CURS_DATA_TO_STRING(copies, 0, kNAME, 0, t);
  EXPECT_EQ(Text(t), "-") << "Name is 31 characters there, 63 here: left blank";
  ZTB_CURS_DATA_TO_STRING(copies, 0, kSIZE, 0, t);
  EXPECT_EQ(Text(t), "-") << "Size is a u32 there, a u16 here: left blank";
  EXPECT_NE(ZTB_CURS_RECORD_GET_ID(copies, 0, 0), 0u);
  ZTB_CURS_DISPOSE(&copies);
}

TEST_F(TableWindowTest, CopyThenPasteDuplicatesTheSelectedRows) {
  Standard();
  Add(kCLIPS, "a", 1, "x");
  Add(kCLIPS, "b", 2, "y");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  QV_UI()->rowViewSelect(w, kZTB_UI_LIST, 1);
  QV_WIND_SETFOCUS(w, kZTB_UI_LIST);
  QV_UI()->handleEditMenu(53);  // copy
  EXPECT_TRUE(QV_CLIP_HAS_FLAVOR(FOURCC("ZTBU")));
  EXPECT_TRUE(QV_CLIP_HAS_FLAVOR(kCLIPS));
  QV_UI()->handleEditMenu(54);  // paste
  Run();
  ZTBCURSOR* after = All(kCLIPS);
  std::vector<std::string> names = Names(after);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", Names(c)[1]}));
  ZTB_CURS_DISPOSE(&after);
}

TEST_F(TableWindowTest, FlavoursWithoutTheCursorOrTheRecordsOrWithSizesThatDisagreeInsertNothing) {
  Standard();
  Add(kCLIPS, "a", 1, "x");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  QV_UI()->rowViewSelectAll(w, kZTB_UI_LIST);
  u16 n = 0;
  ZTBUIFLAVOR* f = ZTB_UI_RV_DRAG_CREATE(Binding(w), &n);
  ASSERT_NE(f, nullptr);
  const u32 rs = c->desc.recordSize;
  struct Case {
    const char* what;
    u32 dropType;     // a flavour taken out (0: none)
    u32 dataSize;     // the records' size given ('DATA')
    u32 cursorSize;   // the cursor copy's size given ('ZTBU')
  } cases[] = {
      {"no cursor", FOURCC("ZTBU"), rs, sizeof(ZTBCURSOR)},
      {"no records", FOURCC("DATA"), rs, sizeof(ZTBCURSOR)},
      {"part of a record", 0, rs - 1, sizeof(ZTBCURSOR)},
      {"no records at all", 0, 0, sizeof(ZTBCURSOR)},
      {"a short cursor", 0, rs, sizeof(ZTBCURSOR) - 1},
  };
  for (const Case& k : cases) {
    std::vector<ZTBUIFLAVOR> list;
    for (u16 i = 0; i < n; ++i) {
      if (f[i].type == k.dropType) continue;
      ZTBUIFLAVOR x = f[i];
      if (x.type == FOURCC("DATA")) x.size = k.dataSize;
      if (x.type == FOURCC("ZTBU")) x.size = k.cursorSize;
      list.push_back(x);
    }
    EXPECT_FALSE(ZTB_UI_INSERT_DROP(list.data(), i16(list.size()), base->baseId, kCLIPS, nullptr)) << k.what;
    EXPECT_EQ(ZTB_UI_CURSOR_FROM_DROP(list.data(), i16(list.size()), nullptr), nullptr) << k.what;
  }
  ZTB_UI_RV_DRAG_DISPOSE(f, n);
  Run();
  ZTBCURSOR* after = All(kCLIPS);
  EXPECT_EQ(after->foundCount, 1u);
  ZTB_CURS_DISPOSE(&after);
}

// A press with control held (the context click), through the event loop.
void ControlPress(QVWIND* w, QVPOINT at) {
  OS_INPUT_RESET();
  QVPOINT g{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &at, &g);
  OS_MOUSE_SAMPLE up{OS_POINT{g.v, g.h}, false, 1};
  OS_INPUT_SCRIPT(&up, 1);
  gMACOS->modifierWord = kOSMOD_CONTROL;
  OS_INPUT_MOUSE_DOWN(OS_POINT{g.v, g.h}, kOSMOD_CONTROL);
  for (int i = 0; i < 100 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
  gMACOS->modifierWord = 0;
}

// What the column menu offered: its items and their check marks, and the item chosen.
struct MenuSeen {
  i16 id = 0;
  std::vector<std::string> items;
  std::vector<bool> checked;
  u16 choose = 0;
};
MenuSeen gMenu;
u32 ChooseFromMenu(const OS_MENU* m, OS_POINT, std::int16_t, void*) {
  gMenu.id = m->id;
  gMenu.items.clear();
  gMenu.checked.clear();
  for (const OS_MENU_ITEM& i : m->items) {
    gMenu.items.push_back(i.text);
    gMenu.checked.push_back(i.checked);
  }
  return gMenu.choose ? (u32(u16(m->id)) << 16) | gMenu.choose : 0;
}

// The column menu: a context click on the header lists every field by name, checked for the shown
// columns; the field chosen is hidden or shown again, and the row count moves to the first column
// still shown. The choice outlives a sort.
TEST_F(TableWindowTest, TheColumnMenuHidesAndShowsTheColumnChosen) {
  Standard();
  Add(kCLIPS, "a", 1, "x");
  Add(kCLIPS, "b", 2, "y");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  OS_MENU_SET_SELECTOR(ChooseFromMenu, nullptr);
  struct Case {
    u16 item;           // the item chosen (data column + 1)
    bool nameShown, sizeShown;
    u16 countColumn;    // the data column whose header shows " (2)"
  } cases[] = {
      {2, false, true, 2},  // Name hidden: the count goes to Size
      {3, false, false, 3},
      {2, true, false, 1},  // Name shown again
      {3, true, true, 1},
  };
  for (const Case& k : cases) {
    gMenu = MenuSeen{};
    gMenu.choose = k.item;
    const bool before = !(RowView(w)->columns[PositionOf(w, u16(k.item - 1))].column & kNRV_COL_HIDDEN);
    OS_CLOCK_ADVANCE_US(2000000);
    ControlPress(w, HeaderPoint(w, PositionOf(w, 3)));
    EXPECT_EQ(gMenu.id, kZTB_UI_COLUMN_MENU);
    ASSERT_EQ(gMenu.items, (std::vector<std::string>{"Record", "Name", "Size", "Kind"})) << "every field by name";
    EXPECT_EQ(gMenu.checked[k.item - 1], before) << "checked while shown";
    EXPECT_FALSE(gMenu.checked[0]) << "the record header is hidden";
    auto shown = [&](u16 data) { return !(RowView(w)->columns[PositionOf(w, data)].column & kNRV_COL_HIDDEN); };
    EXPECT_EQ(shown(1), k.nameShown) << k.item;
    EXPECT_EQ(shown(2), k.sizeShown) << k.item;
    EXPECT_TRUE(shown(3));
    for (u16 col = 1; col <= 3; ++col)
      EXPECT_EQ(Cell(w, kQV_ROWS_HEADER, col).find(" (2)") != std::string::npos, col == k.countColumn) << k.item;
    if (k.item == 3 && !k.sizeShown) {
      ZTB_UI_RV_SORT(Binding(w), 3, 0);
      EXPECT_FALSE(shown(2)) << "a sort keeps the column hidden";
    }
  }
  OS_MENU_SET_SELECTOR(nullptr, nullptr);
}

u32 gSwaps = 0;
u8 gSwapFound = 0xFF;
u32 CountSwap(ZTBHOOKPARAM* p, u32) {
  ++gSwaps;
  gSwapFound = p->set;  // the flag: true for the found set
  return 0;
}

// A row dragged within the list moves its record in the found set; the record-swap hooks hear of
// it. A drag onto its own row moves nothing.
TEST_F(TableWindowTest, ARowDraggedWithinTheListMovesItsRecord) {
  Standard();
  for (const char* n : {"a", "b", "c", "d"}) Add(kCLIPS, n, 1, "x");
  ZTBCURSOR* c = All(kCLIPS);
  ZTB_CURS_SORT(c, 0, kNAME, 0, 4);
  ZTB_CURS_SORT(c, 0, 0, 0, 1);
  ASSERT_EQ(Names(c), (std::vector<std::string>{"a", "b", "c", "d"}));
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_RECORD_SWAP, 0, kCLIPS, 0, CountSwap, 0));
  _QV_DRAG_INIT();  // the program's drag handlers
  QVWIND* w = Open(c);
  struct Case {
    u32 from, to;
    std::vector<std::string> names;
    u32 swaps;
  } cases[] = {
      {0, 2, {"b", "c", "a", "d"}, 1},
      {3, 0, {"d", "b", "c", "a"}, 1},
      {1, 1, {"d", "b", "c", "a"}, 0},
  };
  for (const Case& k : cases) {
    gSwaps = 0;
    NROWVIEW* rv = RowView(w);
    const QVRECT from = N_RV_GETITEMRECT(rv, 0, 0, PositionOf(w, 1), k.from);
    const QVRECT to = N_RV_GETITEMRECT(rv, 0, 0, PositionOf(w, 1), k.to);
    const QVPOINT a{i16((from.top + from.bottom) / 2), i16(from.left + 10)};
    const QVPOINT b{i16((to.top + to.bottom) / 2), i16(to.left + 10)};
    OS_CLOCK_ADVANCE_US(2000000);
    Press(w, a);  // selects the row alone
    OS_CLOCK_ADVANCE_US(2000000);
    Press(w, a, {{QVPOINT{a.v, i16(a.h + 30)}, 2}, {b, 1}, {b, 1}});
    _QV_ASYNC_IDLE(nullptr);  // the move is delivered on the next pass
    Drain();
    EXPECT_EQ(Names(c), k.names) << k.from << " to " << k.to;
    EXPECT_EQ(gSwaps, k.swaps);
    if (k.swaps) {
      EXPECT_EQ(gSwapFound, 1) << "the found set";
    }
    EXPECT_EQ(Cell(w, k.to, 1), k.names[k.to]) << "the list shows the new order";
  }
  _QV_DRAG_KILL();
  Run();
  ZTBCURSOR* stored = All(kCLIPS);
  EXPECT_EQ(stored->foundCount, 4u) << "a move writes nothing";
  ZTB_CURS_DISPOSE(&stored);
}

// The custom cell-draw hooks draw the cells of their field themselves, over the painted
// background; the other cells keep their texts.
u32 gDrawCalls = 0;
u32 PaintCell(ZTBHOOKPARAM* p, u32) {
  ++gDrawCalls;
  if (!p->context || !p->rectangle || p->field->id != kKIND) return 0;
  GDI* g = static_cast<GDI*>(p->context);
  QVRECT r = *static_cast<const QVRECT*>(p->rectangle);
  DRW_INSETRECT(&r, 2, 2);
  GDI_SET_FORE_RGB(g, 0xFFFF, 0, 0);
  DRW_PAINT_RECT(g, &r);
  return 1;
}

TEST_F(TableWindowTest, ACellDrawHookDrawsItsFieldsCells) {
  Standard();
  Add(kCLIPS, "a", 1, "x");
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_CUSTOM_RV_DRAW, 0, kCLIPS, 0, PaintCell, 0));
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  gDrawCalls = 0;
  QV_UI()->rowViewRedrawRow(w, kZTB_UI_LIST, kQV_ROWS_ALL);
  QV_UI()->windowIdleAll();
  Drain();
  EXPECT_GE(gDrawCalls, 3u) << "asked for every shown cell";
  NROWVIEW* rv = RowView(w);
  const QVRECT kind = N_RV_GETITEMRECT(rv, 0, 0, PositionOf(w, 3), 0);
  const QVRECT name = N_RV_GETITEMRECT(rv, 0, 0, PositionOf(w, 1), 0);
  EXPECT_TRUE(Is(Pixel(w, i16((kind.left + kind.right) / 2), i16((kind.top + kind.bottom) / 2)), RGBColor{0xFFFF, 0, 0}))
      << "the hook painted the Kind cell";
  int red = 0;
  for (i16 y = name.top; y < name.bottom; ++y)
    for (i16 x = name.left; x < name.right; ++x) red += Is(Pixel(w, x, y), RGBColor{0xFFFF, 0, 0});
  EXPECT_EQ(red, 0) << "the Name cell keeps its text";
}

}  // namespace

namespace {

// The window as drawn in the box font: a golden, and a picture in the test's artefacts.
TEST_F(TableWindowTest, TheWindowAsDrawn) {
  Standard();
  Add(kCLIPS, "Opening titles", 1200, "movie");
  Add(kCLIPS, "Weather map", 88, "still");
  Add(kCLIPS, "News jingle", 15, "sound");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  ZTB_UI_RV_SORT(Binding(w), 1, 0);
  QV_VIEW_SET_SIZE(w->view, 420, 200, 1);
  QV_UI()->rowViewSelect(w, kZTB_UI_LIST, 1);
  Drain();
  QV_UI()->windowIdleAll();
  Drain();
  OS_SURFACE* into = nullptr;
  ASSERT_TRUE(OS_WIN_COMPOSE_WINDOW(w->view->window, &into));
  EXPECT_TRUE(OS_PNG_WRITE((ArtefactDir() / "table_window.png").string(), Snapshot(into)));
  ExpectGolden(into, "table_window");
  OS_SURF_DISPOSE(into);
}

}  // namespace

namespace {

// The same window in the real text layer's fonts, as a person sees it (a picture only).
class TableWindowLookTest : public TableWindowTest {
 protected:
  void SetUp() override {
    TableWindowTest::SetUp();
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
  }
};

// Records another cursor inserts come into the list without a refresh, and the header's count is
// drawn anew with them (the pixels of the first shown column's header change from " (1)").
TEST_F(TableWindowLookTest, AddedRecordsRedrawTheCountInTheHeader) {
  if (OS_TEXT_FAMILY_NUMBER("Geneva") <= 0) GTEST_SKIP() << "DejaVu Sans is not installed";
  Standard();
  Add(kCLIPS, "Opening titles", 1200, "movie");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  QV_UI()->windowIdleAll();
  Drain();
  NROWVIEW* rv = RowView(w);
  const QVRECT h = N_RV_GETNthCOL(rv, rv->headerRect, PositionOf(w, 1));
  auto header = [&] {
    std::vector<u32> px;
    for (i16 y = h.top; y < h.bottom; ++y)
      for (i16 x = h.left; x < h.right; ++x) {
        const OS_RGB p = Pixel(w, x, y);
        px.push_back(u32(p.red >> 8) << 16 | u32(p.green >> 8) << 8 | (p.blue >> 8));
      }
    return px;
  };
  const std::vector<u32> before = header();
  EXPECT_EQ(Cell(w, kQV_ROWS_HEADER, 1), "Name (1)");
  Add(kCLIPS, "Weather map", 88, "still");
  Run();
  EXPECT_EQ(RowView(w)->rowCount, 2u) << "the row came without a refresh";
  EXPECT_EQ(Cell(w, kQV_ROWS_HEADER, 1), "Name (2)");
  EXPECT_TRUE(header() != before) << "the header was drawn anew";
}

TEST_F(TableWindowLookTest, TheWindowInItsFonts) {
  if (OS_TEXT_FAMILY_NUMBER("Geneva") <= 0) GTEST_SKIP() << "DejaVu Sans is not installed";
  Standard();
  Add(kCLIPS, "Opening titles", 1200, "movie");
  Add(kCLIPS, "Weather map", 88, "still");
  Add(kCLIPS, "News jingle", 15, "sound");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  ZTB_UI_RV_SORT(Binding(w), 1, 0);
  QV_UI()->rowViewSelect(w, kZTB_UI_LIST, 1);
  Drain();
  QV_UI()->windowIdleAll();
  Drain();
  OS_SURFACE* into = nullptr;
  ASSERT_TRUE(OS_WIN_COMPOSE_WINDOW(w->view->window, &into));
  EXPECT_TRUE(OS_PNG_WRITE((ArtefactDir() / "table_window.png").string(), Snapshot(into)));
  OS_SURF_DISPOSE(into);
  EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
}

}  // namespace

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_present.h"
#include "support/xvfb.h"
#include <X11/keysym.h>

namespace {

// A table window and its record editor on a display of the test's own (Xvfb) through the X11
// presenter, driven by XTEST.
class TableWindowDisplayTest : public TableWindowTest {
 protected:
  Xvfb x;
  static inline Xvfb* gX = nullptr;
  void SetUp() override {
    TableWindowTest::SetUp();
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
    gX = &x;
  }
  void TearDown() override {
    _QV_WIND_KILL_ALL();
    OS_PRESENT_CLOSE();
    x.Stop();
    gX = nullptr;
    TableWindowTest::TearDown();
  }
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  // A point of the window in the display's coordinates.
  static QVPOINT OnDisplay(QVWIND* w, QVPOINT local) {
    QVPOINT global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
    return global;
  }
  static void ClickAt(QVWIND* w, QVPOINT local) {
    const QVPOINT g = OnDisplay(w, local);
    gX->Click(g.h, g.v);
  }
  static QVPOINT MiddleOf(QVRECT r) { return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)}; }
  // The display's pixel at a point of the window, 0xRRGGBB.
  static std::uint32_t Shown(QVWIND* w, QVPOINT local) {
    const QVPOINT g = OnDisplay(w, local);
    XImage* im = XGetImage(gX->D(), gX->Root(), g.h, g.v, 1, 1, AllPlanes, ZPixmap);
    if (!im) return 0xFFFFFFFFu;
    const unsigned long p = XGetPixel(im, 0, 0);
    XDestroyImage(im);
    return std::uint32_t(p & 0xFFFFFF);
  }
  static std::uint32_t Drawn(QVWIND* w, QVPOINT local) {
    const OS_RGB c = Pixel(w, local.h, local.v);
    return std::uint32_t((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8));
  }
};

// A click on the Size header sorts by size; a click on a row selects it, and the display shows
// the row in the selection's colour as the window draws it.
TEST_F(TableWindowDisplayTest, AHeaderClickSortsAndARowClickShowsItsSelectionOnTheDisplay) {
  Standard();
  Add(kCLIPS, "b", 30, "x");
  Add(kCLIPS, "a", 10, "y");
  Add(kCLIPS, "c", 20, "x");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  for (int i = 0; i < 10; ++i) Turn();
  ClickAt(w, HeaderPoint(w, PositionOf(w, 2)));
  EXPECT_TRUE(Xvfb::Until([&] { return c->sortKeyCount == 1 && c->sortKeys[0].field == 2; }, Turn));
  EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "c", "b"}));
  NROWVIEW* rv = RowView(w);
  const QVRECT row1 = N_RV_GETITEMRECT(rv, 0, 0, PositionOf(w, 3), 1);
  const QVRECT row2 = N_RV_GETITEMRECT(rv, 0, 0, PositionOf(w, 3), 2);
  const QVPOINT blank1{i16(row1.top + 2), i16(row1.right - 3)}, blank2{i16(row2.top + 2), i16(row2.right - 3)};
  for (int i = 0; i < 20; ++i) Turn();  // apart from the header click: never a double click
  ClickAt(w, MiddleOf(row1));
  u32 selected = 0xFFFFFFFFu;
  EXPECT_TRUE(Xvfb::Until([&] { return QV_UI()->rowViewSelected(w, kZTB_UI_LIST, &selected, 1) == 1 && selected == 1; },
                          Turn));
  EXPECT_TRUE(Xvfb::Until([&] { return Shown(w, blank1) == Drawn(w, blank1); }, Turn)) << "the display shows the window";
  EXPECT_NE(Drawn(w, blank1), Drawn(w, blank2)) << "the selected row has its own colour";
  EXPECT_EQ(Shown(w, blank2), Drawn(w, blank2));
}

// The record editor New opens: a name typed on the display's keyboard and OK clicked there make
// the record.
TEST_F(TableWindowDisplayTest, NewTypeAndOkThroughTheDisplay) {
  Standard();
  Add(kCLIPS, "old", 1, "x");
  ZTBCURSOR* c = All(kCLIPS);
  QVWIND* w = Open(c);
  for (int i = 0; i < 10; ++i) Turn();
  static bool typed;
  static int opened;
  typed = false;
  opened = 0;
  QV_DLG_ON_MODAL(9203, [](QVWIND* d, u32 turn, void*) -> u8 {
    Turn();
    if (turn < 5 || !gEDITRV) return 0;  // the first idle starts the name's edit
    ++opened;
    for (unsigned long key : {XK_n, XK_e, XK_w}) {
      gX->Key(key, true);
      gX->Key(key, false);
    }
    typed = Xvfb::Until(
        [&] {
          Str255 t{};
          if (gEDITRV) N_TN_GETTEXT(&gEDITTEXTOBJ, t);
          return Text(t) == "new";
        },
        Turn);
    QVRECT ok{};
    QV_ELEMENT_GETPOS(d, 1, &ok);
    ClickAt(d, MiddleOf(ok));
    Xvfb::Until([&] { return !QV_WIND_EXISTS(d) || !(d->flags & kQVWIND_MODAL); }, Turn);
    return 1;
  });
  // New, as its button does (the editor's loop then takes the display's events itself)
  ZTB_UI_RV_HANDLE_EVENT(Binding(w), w, kQVWIND_MSG_HIT, 0, kZTB_UI_NEW, QV_ELEMENT_FIND_BY_INDEX(w->elements, kZTB_UI_NEW), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(typed);
  Run();
  ZTBCURSOR* after = All(kCLIPS);
  std::vector<std::string> names = Names(after);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new", "old"}));
  ZTB_CURS_DISPOSE(&after);
}

}  // namespace
