// The base monitor and its two dialogs as a person sees them: laid out in the real text layer's
// fonts (DejaVu at the appearance's sizes) with the texts the code puts in, checked by the layout
// checker (no text outside its item, no two items over each other) and written as pictures beside
// the test's other artefacts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "db/ztb_base.h"
#include "db/ztb_base_mon.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "db/ztb_report.h"
#include "framework/ft_file.h"
#include "framework/qv_apbe.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"

namespace {

class BaseWindowsLookTest : public ControlsFixture {
 protected:
  ZTBBASE* base = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    // The layout check measures real glyph widths, so the box font is unpinned and the known fonts
    // forgotten before the default appearance is applied.
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
  }
  void TearDown() override {
    // The handlers go first, then the base while the window layer that holds its monitor still
    // stands.
    QV_DLG_ON_MODAL(0, nullptr);
    if (base) ZTB_BASE_KILL(&base);
    ControlsFixture::TearDown();
  }
  // Both families must resolve; otherwise the tests skip, since the pictures and measurements
  // depend on those fonts.
  static bool DejaVu() { return OS_TEXT_FAMILY_NUMBER("Geneva") > 0 && OS_TEXT_FAMILY_NUMBER("Chicago") > 0; }

  void Table(u32 id, const char* name, bool indexed) {
    Str255 n;
    QV_PSTR_FROM_C(n, name);
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, n, id));
    QV_PSTR_FROM_C(n, "Name");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, id, FOURCC("Name"), n, kZTB_FT_STR63, 0,
                                            indexed ? u32(kZTB_FF_INDEXED) : 0u));
    QV_PSTR_FROM_C(n, "Path");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, id, FOURCC("Path"), n, kZTB_FT_STR255, 0, 0));
    QV_PSTR_FROM_C(n, "Size");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, id, FOURCC("Size"), n, kZTB_FT_U32, 0, 0));
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, id));
  }
  // A failed ASSERT leaves this helper but not the test that called it, so callers check what they
  // need, such as the monitor.
  void MakeBase() {
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
    Str255 name;
    QV_PSTR_FROM_C(name, "Containers");
    base = ZTB_BASE_NEW(&folder, name, FOURCC("DSDB"));
    ASSERT_NE(base, nullptr);
    Table(FOURCC("CONT"), "Containers", true);
    Table(FOURCC("CLIP"), "Clips", true);
    Table(FOURCC("LOGS"), "Log Entries", false);
    ASSERT_TRUE(ZTB_BASE_MOUNT(base));
    ZTB_TEST_FILL(base->baseId, FOURCC("CLIP"), 120);
    // The fill runs as jobs, so the cue is worked off here; the limit keeps a cue that doesn't
    // empty from hanging the test.
    for (int i = 0; i < 100000 && !ZTB_JOB_CUE_EMPTY(base); i++) _ZTB_BASE_IDLE(base);
    // Sets the flag in memory so that the list has a name with the big-endian mark, "Containers
    // *", to lay out.
    _ZTB_BASE_TABLE_FIND(base, FOURCC("CONT"))->bigEndian = 1;
    ASSERT_TRUE(ZTB_BASE_TABLE_SET_CACHE_SIZE(base, FOURCC("CLIP"), 64 * 1024));
  }
  static void Picture(QVWIND* w, const std::string& name) {
    Drain();
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into)) {
      EXPECT_TRUE(OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into)));
    }
    // `into` is still null here if composing failed.
    OS_SURF_DISPOSE(into);
  }
};

TEST_F(BaseWindowsLookTest, TheMonitorWithThreeTables) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  MakeBase();
  QVWIND* w = static_cast<QVWIND*>(base->monitor);
  ASSERT_NE(w, nullptr);
  // Chosen to light different numbers of lamps: 6 is above 5 and lights two, 30 is above 20 and
  // lights three. The 30 hits against 10 misses below put the meter at 75.
  base->indexCounters[0] = 6;
  base->indexCounters[1] = 30;
  base->cacheHits = 30;
  base->cacheMisses = 10;
  base->scanCounters[0] = 600;
  base->statsDue = 1;
  QV_WIND_SHOW(w);
  for (int i = 0; i < 4; i++) QV_UI()->windowIdleAll();
  // The statistics are drawn once more by hand, and the idle after it lets the meters take their
  // values.
  _ZTB_BASE_DRAW_STATS(base);
  QV_UI()->windowIdleAll();
  EXPECT_EQ(QV_UI()->rowViewCount(w, kZTB_MON_LIST), 3u);
  EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
  Picture(w, "monitor");
  // low: the list goes
  u16 width = 300, height = 200;
  // The procedure changes both sizes through the pointers: 300 x 200 becomes 404 x 125, and the
  // view then gets the answered size.
  ASSERT_TRUE(_ZTB_BASE_MON_CLEANUP(w, &width, &height));
  QV_VIEW_SET_SIZE(w->view, width, height, 1);
  Drain();
  EXPECT_FALSE(QV_UI()->elementGetVis(w, kZTB_MON_LIST));
  Picture(w, "monitor-low");
}

TEST_F(BaseWindowsLookTest, TheTablePreferencesDialog) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  MakeBase();
  static std::string report;
  // Stays in place if the handler doesn't run, so a dialog that fails to open fails the last check
  // with this text.
  report = "the dialog did not open";
  QV_DLG_ON_MODAL(kZTB_PREF_DIALOG, [](QVWIND* w, u32 turn, void*) -> u8 {
    if (turn == 0) return 0;  // drawn first
    report = LayoutReport(LayoutProblems(w));
    Picture(w, "table-settings");
    // Item 2 cancels, so the table keeps its preferences.
    QV_WIND_HIT_ELEMENT(w, 2);
    return 1;
  });
  _ZTB_BASE_PREF_EDIT(_ZTB_BASE_TABLE_FIND(base, FOURCC("CLIP")));
  EXPECT_EQ(report, "");
}

TEST_F(BaseWindowsLookTest, TheBackupSetUpDialog) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  MakeBase();
  // Gives the dialog a full day, date and time to fit, where a base without a backup shows just
  // "(never)".
  base->settings.lastBackup = QVT{14, 5, 0, 0, 161000};
  static std::string report;
  report = "the dialog did not open";
  QV_DLG_ON_MODAL(kZTB_BACKUP_DIALOG, [](QVWIND* w, u32 turn, void*) -> u8 {
    if (turn == 0) return 0;
    report = LayoutReport(LayoutProblems(w));
    Picture(w, "backup-settings");
    QV_WIND_HIT_ELEMENT(w, 2);
    return 1;
  });
  ZTB_BASE_BACKUP_SETUP(base);
  EXPECT_EQ(report, "");
}

}  // namespace
