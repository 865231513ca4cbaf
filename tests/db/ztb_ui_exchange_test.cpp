// The export and import dialogs (9207, 9208) and the format question on the window layer itself:
// a table window's export command (message 69) asks the save picker and writes the found set as
// tab-delimited text, its import command (70) reads it back through the column mapping, and the
// format list answers the format chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "db/ztb_base.h"
#include "db/ztb_exchange.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_wind.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "platform/os_input.h"
#include "platform/os_menu.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

namespace {

// The record is kept to three fields of two kinds, so that one line of text can carry a whole
// record.
constexpr u32 kCLIPS = FOURCC("CLIP");
constexpr u32 kNAME = FOURCC("Name"), kSIZE = FOURCC("Size"), kKIND = FOURCC("Kind");

// The length comes from the string's first byte, so no terminator is looked for.
std::string Text(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// A new base with one empty table, Clips, is built in the test's home folder for each test. Work
// on the table is queued as jobs, so a test calls Run before it reads back what an import or a
// deletion did.
class ExchangeWindowTest : public ControlsFixture {
 protected:
  // Stays null when SetUp stops early, which is why TearDown tests it before the kill.
  ZTBBASE* base = nullptr;
  std::string path;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    FT_PICKER_TEST_RESET();
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
    Str255 name;
    QV_PSTR_FROM_C(name, "Media");
    base = ZTB_BASE_NEW(&folder, name, FOURCC("MDIA"));
    ASSERT_NE(base, nullptr);
    QV_PSTR_FROM_C(name, "Clips");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, name, kCLIPS));
    QV_PSTR_FROM_C(name, "Name");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kCLIPS, kNAME, name, kZTB_FT_STR31, 0, kZTB_FF_INDEXED));
    QV_PSTR_FROM_C(name, "Size");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kCLIPS, kSIZE, name, kZTB_FT_U32, 0, 0));
    QV_PSTR_FROM_C(name, "Kind");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kCLIPS, kKIND, name, kZTB_FT_STR15, 0, 0));
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, kCLIPS));
    ASSERT_TRUE(ZTB_BASE_MOUNT(base));
    path = home + "/export.txt";
  }
  void TearDown() override {
    // The handlers are taken out first: some of them read static pointers to a test's local data,
    // which is gone by now.
    QV_DLG_ON_MODAL(0, nullptr);
    FT_PICKER_TEST_RESET();
    // The windows go before the base, because a table window works on a cursor of it.
    _QV_WIND_KILL_ALL();
    if (base) ZTB_BASE_KILL(&base);
    ControlsFixture::TearDown();
  }
  // Turns the base's idle step until the job queue is empty. The bound of 200000 turns makes a job
  // that never ends show up as a wrong result in the test and not as a hang.
  void Run() {
    for (int i = 0; i < 200000 && !ZTB_JOB_CUE_EMPTY(base); i++) _ZTB_BASE_IDLE(base);
  }
  // Makes one record the way a user's entry is made: a selection of one new record, its three
  // fields set, then the insert. The cursor lives only for this call.
  void Add(const char* name, u32 size, const char* kind) {
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
    Str255 s;
    QV_PSTR_FROM_C(s, name);
    // The size passed counts the length byte too: "Weather map" has 11 letters, so 12 bytes are
    // handed over.
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kNAME, 0, s, u32(s[0]) + 1, 1);
    ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kSIZE, 0, size);
    QV_PSTR_FROM_C(s, kind);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kKIND, 0, s, u32(s[0]) + 1, 1);
    ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
    ZTB_CURS_DISPOSE(&c);
  }
  // A new query without any condition finds the whole table. The caller gets the cursor and must
  // dispose it or hand it on, as the export test does with its window.
  ZTBCURSOR* All() {
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
    EXPECT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
    return c;
  }
  // Every record as "name|size|kind", sorted.
  std::vector<std::string> Rows() {
    ZTBCURSOR* c = All();
    std::vector<std::string> out;
    for (u32 i = 0; i < c->foundCount; ++i) {
      std::string row;
      // A bar follows the last value as well, so a record reads "Weather map|88|still|". A field
      // that was never filled reads "-".
      for (u32 id : {kNAME, kSIZE, kKIND}) {
        Str255 t;
        ZTB_CURS_DATA_TO_STRING(c, 0, id, i, t);
        row += Text(t) + "|";
      }
      out.push_back(row);
    }
    ZTB_CURS_DISPOSE(&c);
    // Sorted so that a comparison does not depend on the order in which the records were inserted.
    std::sort(out.begin(), out.end());
    return out;
  }
  void DeleteAll() {
    ZTBCURSOR* c = All();
    ZTB_CURS_DELETE_BY_QUERY(c, nullptr, 1);
    // The deletion is queued, so its jobs are run while the cursor is still there.
    Run();
    ZTB_CURS_DISPOSE(&c);
  }
  // The file need not exist yet: the export tests ask for the spec before anything is written.
  QVFSSPEC Spec() {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &s, 0));
    return s;
  }
  static std::string File(const std::string& p) {
    // Binary mode keeps CR and LF as they were written. A file that cannot be opened gives an
    // empty text, so a test that needs the file checks for that.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The standard list dialog answered: row n (from 1) chosen by Return, 0 Escape.
  static void Choose(QVWIND* d, u16 row) {
    // The test counts rows from 1 and the row view from 0: row 3 of the list is index 2.
    if (row) QV_UI()->rowViewSelect(d, 1, row - 1u);
    OS_INPUT_KEY(row ? 13 : 27, 0, 0);
    Drain();
  }
  // Clicks the middle of one item of a row view. Rows count from 0 here, and a point holds the
  // vertical coordinate first.
  static void ClickCell(QVWIND* w, u16 element, u32 row, u16 position) {
    NROWVIEW* rv = static_cast<NROWVIEW*>(QV_ELEMENT_FIND_BY_INDEX(w->elements, element)->controlState);
    const QVRECT r = N_RV_GETITEMRECT(rv, 0, 0, position, row);
    // Two seconds pass on the test's clock, so two clicks in a row are not taken for a double
    // click.
    OS_CLOCK_ADVANCE_US(2000000);
    Press(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
  }
};

TEST_F(ExchangeWindowTest, TheExportCommandWritesTheFoundSetAsTextThatTheImportCommandReadsBackEqual) {
  Add("Opening titles", 1200, "movie");
  Add("Weather map", 88, "still");
  // Kept from before the export: the import has to bring back exactly these rows.
  const std::vector<std::string> before = Rows();
  ZTBCURSOR* c = All();
  c->flags |= 0x40;
  QVWIND* w = static_cast<QVWIND*>(ZTB_UI_WIND_ATTACH(c, nullptr, 0xFFFFFFFFu, 7, 1));
  ASSERT_NE(w, nullptr);
  Drain();
  // export: the save picker names the file; the dialog (text, CR) is confirmed as it opens
  const QVFSSPEC spec = Spec();
  // The command carries no file, so the picker's answer is queued before the command is sent.
  FT_PICKER_TEST_QUEUE(&spec);
  // Static because the handler is a plain function and can capture nothing; it is set to 0 apart
  // from its definition so that a repeated run starts afresh.
  static int exportShown;
  exportShown = 0;
  // The handler is called again with a higher turn while it answers 0. It lets turn 0 pass and
  // reads the elements from the next turn on.
  QV_DLG_ON_MODAL(9207, [](QVWIND* d, u32 turn, void*) -> u8 {
    if (turn == 0) return 0;
    ++exportShown;
    EXPECT_EQ(QV_UI()->elementGetValue(d, 9), 1) << "tab-delimited text";
    EXPECT_EQ(QV_UI()->elementGetValue(d, 8), 1) << "CR on";
    EXPECT_EQ(QV_UI()->elementGetValue(d, 10), 0) << "LF off";
    EXPECT_EQ(QV_UI()->rowViewCount(d, 3), 4u) << "one row per field";
    QV_WIND_HIT_ELEMENT(d, 1);
    return 1;
  });
  QV_UI()->sendEvent(69, 0, 1, 0, 1, 0);
  Drain();
  EXPECT_EQ(exportShown, 1);
  const std::string text = File(path);
  ASSERT_FALSE(text.empty()) << "the file was written";
  // Three names of four letters with a tab after each make the 15 characters compared.
  EXPECT_EQ(text.substr(0, 15), "Name\tSize\tKind\t") << text;
  EXPECT_NE(text.find("Weather map\t88\tstill\t\r"), std::string::npos) << text;
  // import it again into the emptied table, with the mapping the dialog shows
  DeleteAll();
  FT_PICKER_TEST_QUEUE(&spec);
  static int importShown;
  importShown = 0;
  QV_DLG_ON_MODAL(2013, [](QVWIND* d, u32, void*) -> u8 {  // the format list: text
    Choose(d, 1);
    return 1;
  });
  QV_DLG_ON_MODAL(9208, [](QVWIND* d, u32 turn, void*) -> u8 {
    if (turn == 0) return 0;
    ++importShown;
    EXPECT_EQ(QV_UI()->rowViewCount(d, 3), 4u) << "one row per column (the last tab ends an empty one)";
    QV_WIND_HIT_ELEMENT(d, 1);
    return 1;
  });
  QV_UI()->sendEvent(70, 0, 1, 0, 1, 0);
  Drain();
  // The import leaves its inserts in the job queue, so the rows are complete only after this.
  Run();
  EXPECT_EQ(importShown, 1);
  EXPECT_EQ(Rows(), before);
}

// The choices made in the export dialog: the line ends (every combination of the two boxes), a
// field taken out, the order changed by a dragged row, and Cancel.
TEST_F(ExchangeWindowTest, TheExportDialogsChoicesReachTheFile) {
  Add("Weather map", 88, "still");
  ZTBCURSOR* c = All();
  QVFSSPEC spec = Spec();
  // A box set to true here means clicked, not on. In the third case CR is clicked off, LF on and
  // Size out, which leaves "Name\tKind\t\n"; in the fourth CR goes off and LF stays off, so the
  // records run together with no line end.
  struct Case {
    bool cr, lf;      // the boxes clicked (CR starts on, LF off)
    bool dropSize;    // Size's mark clicked off
    bool kindFirst;   // Kind dragged above Name
    const char* file;
  } cases[] = {
      {false, false, false, false, "Name\tSize\tKind\t\rWeather map\t88\tstill\t\r"},
      {false, true, false, false, "Name\tSize\tKind\t\r\nWeather map\t88\tstill\t\r\n"},
      {true, true, true, false, "Name\tKind\t\nWeather map\tstill\t\n"},
      {true, false, false, false, "Name\tSize\tKind\tWeather map\t88\tstill\t"},
      {false, false, true, true, "Kind\tName\t\rstill\tWeather map\t\r"},
  };
  // One cursor serves all the cases, and each expects the dialog to open with its defaults again:
  // the fourth finds LF off although the third switched it on.
  for (const Case& k : cases) {
    static const Case* now;
    now = &k;
    QV_DLG_ON_MODAL(9207, [](QVWIND* d, u32 turn, void*) -> u8 {
      if (turn == 0) return 0;
      // Row 0 is the record header's, so Size is row 2. The mark is clicked before the drag,
      // because moving Kind up would push Size down to row 3.
      if (now->dropSize) ClickCell(d, 3, 2, 0);
      if (now->kindFirst) {
        // the row of Kind (3) dragged onto the row of Name (1)
        NROWVIEW* rv = static_cast<NROWVIEW*>(QV_ELEMENT_FIND_BY_INDEX(d->elements, 3)->controlState);
        const QVRECT from = N_RV_GETITEMRECT(rv, 0, 0, 1, 3), to = N_RV_GETITEMRECT(rv, 0, 0, 1, 1);
        OS_CLOCK_ADVANCE_US(2000000);
        const QVPOINT a{i16((from.top + from.bottom) / 2), i16(from.left + 20)};
        const QVPOINT b{i16((to.top + to.bottom) / 2), i16(to.left + 20)};
        // The pointer goes from Kind's row through the point halfway to Name's row, with the
        // horizontal position unchanged.
        Press(d, a, {{a, 20}, {QVPOINT{i16((a.v + b.v) / 2), a.h}, 20}, {b, 20}});
      }
      QVRECT r{};
      if (now->lf) {
        QV_ELEMENT_GETPOS(d, 10, &r);
        // Pressed near the left edge, where the box is, and not in the middle of the label.
        Press(d, QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 6)});
      }
      if (now->cr) {
        QV_ELEMENT_GETPOS(d, 8, &r);
        Press(d, QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 6)});
      }
      QV_WIND_HIT_ELEMENT(d, 1);
      return 1;
    });
    ASSERT_TRUE(ZTB_EXCHANGE_EXPORT(c, 0, &spec, 0, 1));
    // The whole file is compared, so text left from a longer earlier export would show: the third
    // case writes less than the second.
    EXPECT_EQ(File(path), k.file);
  }
  // Cancel writes nothing
  std::filesystem::remove(path);
  QV_DLG_ON_MODAL(9207, [](QVWIND* d, u32, void*) -> u8 {
    QV_WIND_HIT_ELEMENT(d, 2);
    return 1;
  });
  EXPECT_FALSE(ZTB_EXCHANGE_EXPORT(c, 0, &spec, 0, 1));
  EXPECT_FALSE(std::filesystem::exists(path));
  ZTB_CURS_DISPOSE(&c);
}

// The import dialog's column mapping: a click on a column's row asks for its field.
TEST_F(ExchangeWindowTest, ImportWithTheMappingDialogTakesTheUsersMapping) {
  {
    // The inner block closes the stream, so the text is on file before the import opens it.
    std::ofstream out(path, std::ios::binary);
    out << "A\tB\t\rfirst\t31\t\rsecond\t32\t\r";
  }
  QVFSSPEC spec = Spec();
  static std::vector<u16> picks;  // list rows: 1 not imported, 2 the record header, 3 Name, 4 Size, 5 Kind
  // Column A gets row 5, Kind, and column B row 4, Size: the reverse of the table's order, so a
  // mapping by position would fail.
  picks = {5, 4};
  // Answers the field list that each clicked column opens. The format is given in the call, so no
  // pick is spent on a format question.
  QV_DLG_ON_MODAL(2013, [](QVWIND* d, u32, void*) -> u8 {
    if (picks.empty()) return 1;
    Choose(d, picks.front());
    picks.erase(picks.begin());
    return 1;
  });
  static std::vector<std::string> previews;
  previews.clear();
  QV_DLG_ON_MODAL(9208, [](QVWIND* d, u32 turn, void*) -> u8 {
    if (turn == 0) return 0;
    ClickCell(d, 3, 0, 1);  // column A: Kind
    ClickCell(d, 3, 1, 1);  // column B: Size
    const u32 beeps = SYS_BEEP_COUNT();
    QV_WIND_HIT_ELEMENT(d, 8);  // back at the header line: a beep
    EXPECT_EQ(SYS_BEEP_COUNT() - beeps, 1u);
    QV_WIND_HIT_ELEMENT(d, 9);  // the first record's line
    QV_WIND_HIT_ELEMENT(d, 1);
    return 1;
  });
  ASSERT_TRUE(ZTB_EXCHANGE_IMPORT(base->baseId, kCLIPS, nullptr, &spec, kZTB_EXCHANGE_TEXT, 0));
  Run();
  EXPECT_TRUE(picks.empty()) << "both columns were asked for";
  // Name was mapped to no column and stays unfilled, and the line "A, B" did not become a record.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"-|31|first|", "-|32|second|"}));
  QV_DLG_ON_MODAL(9208, [](QVWIND* d, u32, void*) -> u8 {
    QV_WIND_HIT_ELEMENT(d, 2);
    return 1;
  });
  EXPECT_FALSE(ZTB_EXCHANGE_IMPORT(base->baseId, kCLIPS, nullptr, &spec, kZTB_EXCHANGE_TEXT, 0));
}

TEST_F(ExchangeWindowTest, TheFormatListAnswersTheFormatChosenAndCancelAnswersFalse) {
  Add("Weather map", 88, "still");
  ZTBCURSOR* c = All();
  QVFSSPEC spec = Spec();
  ASSERT_TRUE(ZTB_EXCHANGE_EXPORT(c, 0, &spec, 3, 1));  // an exchange file
  ZTB_CURS_DISPOSE(&c);
  DeleteAll();
  struct Case {
    u16 row;     // the list row chosen (0: cancel)
    bool imported;
  } cases[] = {{0, false}, {3, true}, {2, false} /* the reserved format has no reader */};
  for (const Case& k : cases) {
    // Static for the handler, which is a plain function and cannot see the loop's variable.
    static u16 row;
    row = k.row;
    QV_DLG_ON_MODAL(2013, [](QVWIND* d, u32, void*) -> u8 {
      Choose(d, row);
      return 1;
    });
    // Format 0 means that the list is asked; the answer is false both for a cancel and for a
    // format that cannot be read.
    const bool answer = ZTB_EXCHANGE_IMPORT(base->baseId, kCLIPS, nullptr, &spec, 0, 1);
    Run();
    EXPECT_EQ(answer, k.imported) << "row " << k.row;
    if (k.imported) {
      EXPECT_EQ(Rows(), (std::vector<std::string>{"Weather map|88|still|"}));
    }
    DeleteAll();
  }
}

TEST_F(ExchangeWindowTest, WithoutAUserInterfaceAFileAndFormatGivenRunWithoutADialog) {
  Add("Weather map", 88, "still");
  static int dialogs;
  dialogs = 0;
  // Each dialog that could open is counted, so the zero at the end covers export, import and the
  // format list.
  for (u16 id : {u16(9207), u16(9208), u16(2013)})
    QV_DLG_ON_MODAL(id, [](QVWIND*, u32, void*) -> u8 {
      ++dialogs;
      return 1;
    });
  ap.flags |= kAP_NO_UI;
  ZTBCURSOR* c = All();
  QVFSSPEC spec = Spec();
  EXPECT_TRUE(ZTB_EXCHANGE_EXPORT(c, 0, &spec, 1, 1));
  ZTB_CURS_DISPOSE(&c);
  DeleteAll();
  EXPECT_TRUE(ZTB_EXCHANGE_IMPORT(base->baseId, kCLIPS, nullptr, &spec, 1, 1));
  Run();
  EXPECT_FALSE(ZTB_EXCHANGE_IMPORT(base->baseId, kCLIPS, nullptr, &spec, 0, 1)) << "nobody to ask the format";
  // The flag is in the program's global state, so it is taken back before the test ends.
  ap.flags &= ~kAP_NO_UI;
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Weather map|88|still|"}));
}

}  // namespace
