// The record editor, the record picker, the access rights, the synchronisation values and the
// export and import dialogs as a person sees them: in the real text layer's fonts (DejaVu at the
// appearance's sizes) with the texts the code puts in, checked by the layout checker and written
// as pictures beside the test's other artefacts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "controls/controls_fixture.h"
#include "db/ztb_base.h"
#include "db/ztb_exchange.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_rec.h"
#include "framework/ft_file.h"
#include "framework/qv_apbe.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"
#include "ui/qv_fonts.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kCLIPS = FOURCC("CLIP");

// Carries the layout report out of the modal callbacks, which capture nothing and so cannot hold a
// local. It is seeded with a failure text and a callback overwrites it, so a dialog that does not
// open fails the comparison with the empty string.
std::string gReport;

class DatabaseDialogsLookTest : public ControlsFixture {
 protected:
  ZTBBASE* base = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    // The order matters here: box fonts are switched off and cached fonts forgotten before the
    // default appearance is applied, so its fonts are looked up afresh in the real text layer.
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
    Str255 name;
    QV_PSTR_FROM_C(name, "Media");
    base = ZTB_BASE_NEW(&folder, name, FOURCC("MDIA"));
    ASSERT_NE(base, nullptr);
    QV_PSTR_FROM_C(name, "Clips");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, name, kCLIPS));
    const struct {
      u32 id;
      const char* name;
      u16 type;
      u32 flags;
    } fields[] = {{FOURCC("Name"), "Name", kZTB_FT_STR31, 0}, {FOURCC("Size"), "Size", kZTB_FT_U32, 0},
                  {FOURCC("Live"), "On air", kZTB_FT_BOOL, 0}, {FOURCC("When"), "Recorded", kZTB_FT_QVT, 0},
                  {FOURCC("Lock"), "Owner", kZTB_FT_STR31, 0x2}, {FOURCC("Rate"), "Rate", kZTB_FT_DOUBLE, 0}};
    for (const auto& f : fields) {
      QV_PSTR_FROM_C(name, f.name);
      ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kCLIPS, f.id, name, f.type, 0, f.flags));
    }
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, kCLIPS));
    ASSERT_TRUE(ZTB_BASE_MOUNT(base));
    gReport = "the dialog did not open";
  }
  void TearDown() override {
    // The callback goes first and the windows before the base, so no window is left open on a base
    // already killed.
    QV_DLG_ON_MODAL(0, nullptr);
    _QV_WIND_KILL_ALL();
    if (base) ZTB_BASE_KILL(&base);
    ControlsFixture::TearDown();
  }
  static bool DejaVu() { return OS_TEXT_FAMILY_NUMBER("Geneva") > 0 && OS_TEXT_FAMILY_NUMBER("Chicago") > 0; }
  // Draining before and after the idle pass lets pending events and the drawing they cause finish
  // before the window is composed. A window that cannot be composed writes no picture and does not
  // fail the test.
  static void Picture(QVWIND* w, const std::string& name) {
    Drain();
    QV_UI()->windowIdleAll();
    Drain();
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into)) {
      EXPECT_TRUE(OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into)));
    }
    OS_SURF_DISPOSE(into);
  }
  // The dialog `id` pictured on its second turn and cancelled.
  static void Look(u16 id) {
    // Turn 0 answers 0, which keeps the dialog running for one more pass; on turn 1 the report is
    // taken, then element 2 closes the dialog and 1 ends the callback's work.
    QV_DLG_ON_MODAL(id, [](QVWIND* w, u32 turn, void*) -> u8 {
      if (turn == 0) return 0;
      gReport = LayoutReport(LayoutProblems(w));
      Picture(w, "dialog_" + std::to_string(w->ditlId));
      QV_WIND_HIT_ELEMENT(w, 2);
      return 1;
    });
  }
  // Inserts one record through a selection of one. The name goes in as a length-prefixed string,
  // so the size passed counts the length byte: "Weather map" is 11 characters and 12 bytes.
  void Add(const char* name) {
    ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
    Str255 s;
    QV_PSTR_FROM_C(s, name);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("Name"), 0, s, u32(s[0]) + 1, 1);
    ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("Size"), 0, 1200);
    ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
    ZTB_CURS_DISPOSE(&c);
  }
};

TEST_F(DatabaseDialogsLookTest, TheRecordEditor) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  QV_DLG_ON_MODAL(9203, [](QVWIND* w, u32 turn, void*) -> u8 {
    if (turn == 0) return 0;
    Picture(w, "record_editor");
    // the first field's in-place edit lies over the list by design: checked without it
    OS_INPUT_KEY(27, 0, 0);
    Drain();
    gReport = LayoutReport(LayoutProblems(w));
    QV_WIND_HIT_ELEMENT(w, 2);
    return 1;
  });
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  ZTB_UI_RECORD_EDIT(c, 0, 1, 0xFFFFFFFFu);
  ZTB_CURS_DISPOSE(&c);
  EXPECT_EQ(gReport, "");
}

TEST_F(DatabaseDialogsLookTest, TheRecordPicker) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  Add("Opening titles");
  Add("Weather map");
  // The picker is preceded by dialog 9202; accepting it with element 1 lets 9204 open.
  QV_DLG_ON_MODAL(9202, [](QVWIND* w, u32, void*) -> u8 {
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  static ZTBBASE* b;
  b = base;
  QV_DLG_ON_MODAL(9204, [](QVWIND* w, u32 turn, void*) -> u8 {
    // The base's queued jobs are run by hand so the list has its records when pictured. The limit
    // of 2000 passes keeps a stuck queue from hanging the test.
    for (int i = 0; i < 2000 && !ZTB_JOB_CUE_EMPTY(b); i++) _ZTB_BASE_IDLE(b);
    if (turn < 3) return 0;
    gReport = LayoutReport(LayoutProblems(w));
    Picture(w, "record_picker");
    QV_WIND_HIT_ELEMENT(w, 2);
    return 1;
  });
  // Both records added above hold 1200 in Size, so the value searched for has two matches.
  u32 size = 1200;
  ZTB_UI_RECORD_SELECT_BY_FIELD(&size, base->baseId, kCLIPS, FOURCC("Size"), nullptr, 0xFFFFFFFFu, 0, nullptr);
  EXPECT_EQ(gReport, "");
}

TEST_F(DatabaseDialogsLookTest, TheAccessRightsAndTheSynchronisationValues) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  Look(9205);
  u32 rights = 0x7;
  ZTB_UI_ACCESS_EDIT(&rights);
  EXPECT_EQ(gReport, "");
  // Seeded again, or the empty report of the first dialog would let the second pass without
  // opening.
  gReport = "the dialog did not open";
  Look(9213);
  u32 values[3] = {100, 200, 300};
  _ZTB_UI_SYNCHRO_EDIT(values);
  EXPECT_EQ(gReport, "");
}

TEST_F(DatabaseDialogsLookTest, TheExportAndImportDialogs) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  Add("Weather map");
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
  ZTB_CURS_QUERY(c, nullptr, 1);
  const std::string path = home + "/clips.txt";
  QVFSSPEC spec{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &spec, 0));
  // This export names its format and writes the file that the import below reads. The second
  // export passes 0 as the format, and dialog 9207 is expected to ask for it.
  ASSERT_TRUE(ZTB_EXCHANGE_EXPORT(c, 0, &spec, kZTB_EXCHANGE_TEXT, 1));
  Look(9207);
  ZTB_EXCHANGE_EXPORT(c, 0, &spec, 0, 1);
  EXPECT_EQ(gReport, "");
  gReport = "the dialog did not open";
  Look(9208);
  ZTB_EXCHANGE_IMPORT(base->baseId, kCLIPS, nullptr, &spec, kZTB_EXCHANGE_TEXT, 0);
  EXPECT_EQ(gReport, "");
  ZTB_CURS_DISPOSE(&c);
}

}  // namespace
