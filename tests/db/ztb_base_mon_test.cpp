// The base monitor and its dialogs on the window layer itself, with the controls: the monitor's
// lamps, meters, list texts and size, its context commands answered through the real question
// dialog, a reindex's progress window, and the table preferences dialog driven item by item.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "db/ztb_base.h"
#include "db/ztb_base_mon.h"
#include "db/ztb_disk.h"
#include "db/ztb_exec.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "db/ztb_report.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "platform/os_event.h"
#include "ui/qv_desktop.h"
#include "ui/qv_view.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kTBL = FOURCC("Tabl");
constexpr u32 kNOTES = FOURCC("Note");
constexpr u16 kQUESTION = 2004;   // the standard alert and question
// Item numbers of the question's buttons, as Answer clicks them.
constexpr u16 kYES = 1, kNO = 3;
constexpr u16 kPROGRESS = 2011;   // message and progress windows

std::string Text(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

class BaseMonitorTest : public ControlsFixture {
 protected:
  ZTBBASE* base = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
  }
  void TearDown() override {
    // The handlers and the observer are taken away before the base is killed, so that closing it
    // can't call back into a finished test.
    QV_DLG_ON_MODAL(0, nullptr);
    _ZTB_JOB_SET_PROGRESS_OBSERVER(nullptr);
    if (base) ZTB_BASE_KILL(&base);
    ControlsFixture::TearDown();
  }

  // A base with one table of the given field ids (after the record header), all 31-character texts
  // but the first, which is indexed (and, asked for, a second table "Notes"); then mounted.
  void MakeBase(const std::vector<u32>& ids, bool secondTable = false) {
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
    Str255 name;
    QV_PSTR_FROM_C(name, "Media");
    base = ZTB_BASE_NEW(&folder, name, FOURCC("MDIA"));
    ASSERT_NE(base, nullptr);
    QV_PSTR_FROM_C(name, "Clips");
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, name, kTBL));
    // Field i is named "F" plus its number and lands at stored.fields[i + 1], because the record
    // header takes place 0: with ids {1, 2, 3}, id 2 is "F1" at index 2.
    for (std::size_t i = 0; i < ids.size(); i++) {
      Str255 field;
      QV_PSTR_FROM_C(field, ("F" + std::to_string(i)).c_str());
      ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kTBL, ids[i], field, kZTB_FT_STR31, 0,
                                              i == 0 ? u32(kZTB_FF_INDEXED | kZTB_FF_DEFAULT_SORT) : 0u));
    }
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, kTBL));
    if (secondTable) {
      QV_PSTR_FROM_C(name, "Notes");
      ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, name, kNOTES));
      QV_PSTR_FROM_C(name, "Text");
      ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kNOTES, 1, name, kZTB_FT_STR255, 0, 0));
      ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, kNOTES));
    }
    // The tables must be complete before the base is mounted.
    ASSERT_TRUE(ZTB_BASE_MOUNT(base));
    Refresh();  // the monitor's first idle: one row per table
  }
  QVWIND* Monitor() { return static_cast<QVWIND*>(base->monitor); }
  ZTBTABLE* Table() { return _ZTB_BASE_TABLE_FIND(base, kTBL); }
  // Works the cue until it is empty. The limit turns a job that doesn't end into a failed
  // assertion instead of a hang.
  void RunJobs() {
    for (int i = 0; i < 200000 && !ZTB_JOB_CUE_EMPTY(base); i++) _ZTB_BASE_IDLE(base);
    ASSERT_TRUE(ZTB_JOB_CUE_EMPTY(base));
  }
  i32 Value(QVWIND* w, u16 element) { return QV_UI()->elementGetValue(w, element); }
  // The monitor's refresh with statistics due, as its idle message runs it.
  void Refresh() {
    // The idle message draws statistics when they are due, so the flag is raised first instead of
    // waiting for the time to pass.
    base->statsDue = 1;
    // With no window nothing is sent, which lets MakeBase call this in the headless test too.
    if (!Monitor()) return;
    _QV_WIND_CALL(Monitor(), 22, 0, 0, nullptr, 0);
    QV_UI()->windowIdleAll();  // the meters take their values at their idle
  }
  static void Answer(u16 button) {
    // Static because the handler captures nothing. A later Answer changes the button for a handler
    // that is already in place as well.
    static u16 chosen;
    chosen = button;
    QV_DLG_ON_MODAL(kQUESTION, [](QVWIND* w, u32, void*) -> u8 {
      QV_WIND_HIT_ELEMENT(w, i16(chosen));
      return 1;
    });
  }
  // A context command on the first table, as the context menu hands it to the window hook.
  void Command(u16 item) {
    // The command works on the selected row, so row 0, the "Clips" table, is selected first.
    QV_UI()->rowViewSelect(Monitor(), kZTB_MON_LIST, 0);
    _QV_WIND_CALL(Monitor(), 62, item, kZTB_MON_LIST, nullptr, kZTB_MON_MENU);
  }
  static u32 WindowsOf(u16 ditl) {
    u32 n = 0;
    // The comparison adds 1 for each window made from the given item list.
    for (QVWIND* x = QV_WIND_GET_LIST_HEADER(); x; x = x->next) n += x->ditlId == ditl;
    return n;
  }
};

TEST_F(BaseMonitorTest, HeadlessThereIsNoMonitorAndTheIdleKeepsTheStatistics) {
  // Set before the base is made, because the monitor comes into being with it.
  ap.flags |= kAP_NO_UI;
  MakeBase({1});
  EXPECT_EQ(base->monitor, nullptr);
  EXPECT_EQ(WindowsOf(kZTB_MON_WINDOW), 0u);
  ZTB_BASE_BACKUP_SETUP(base);  // no dialog, nothing asked
  // With no dialog to confirm, the answer is the same 0 as after Cancel.
  EXPECT_EQ(_ZTB_BASE_PREF_EDIT(Table()), 0);
  ap.flags &= ~kAP_NO_UI;
}

TEST_F(BaseMonitorTest, IndexCountersLightLampsAboveZeroFiveAndTwenty) {
  MakeBase({1});
  ASSERT_NE(Monitor(), nullptr);
  // Values on both sides of each threshold: 5 still lights one lamp and 6 two, 20 still two and 21
  // three.
  const struct {
    u32 counter;
    int lit;
  } cases[] = {{0, 0}, {1, 1}, {5, 1}, {6, 2}, {20, 2}, {21, 3}};
  for (const auto& c : cases) {
    // One counter of the six is raised, so a lamp lit in another row would show a mix-up of rows.
    for (u16 k = 0; k < 6; k++) base->indexCounters[k] = k == 2 ? c.counter : 0;
    base->cacheFlushes = c.counter;
    Refresh();
    int lit = 0, flushes = 0;
    // Each counter has three lamps in a row from item 15 on, so counter 2 owns items 15 + 2 * 3 =
    // 21 to 23. The lamps of the flush counter are items 44 to 46.
    for (u16 j = 0; j < 3; j++) lit += Value(Monitor(), u16(15 + 2 * 3 + j));
    for (u16 j = 0; j < 3; j++) flushes += Value(Monitor(), u16(44 + j));
    EXPECT_EQ(lit, c.lit) << "counter " << c.counter;
    EXPECT_EQ(flushes, c.lit) << "flushes " << c.counter;
    EXPECT_EQ(Value(Monitor(), 15), 0) << "another counter's row stays dark";
    EXPECT_EQ(base->indexCounters[2], 0u) << "shown counters are cleared";
  }
}

TEST_F(BaseMonitorTest, TheHitMeterShowsThePercentageOfHits) {
  MakeBase({1});
  // 30 of 40 lookups are 75 percent. With neither hits nor misses the meter must show 0 and not
  // divide by zero.
  const struct {
    u32 hits, misses;
    i32 shown;
  } cases[] = {{30, 10, 75}, {0, 10, 0}, {0, 0, 0}, {7, 0, 100}};
  for (const auto& c : cases) {
    base->cacheHits = c.hits;
    base->cacheMisses = c.misses;
    Refresh();
    EXPECT_EQ(Value(Monitor(), 34), c.shown) << c.hits << " hits, " << c.misses << " misses";
  }
}

TEST_F(BaseMonitorTest, TheTableListShowsNameCountIndexesAndCache) {
  MakeBase({1, 2});
  Refresh();
  EXPECT_EQ(QV_UI()->rowViewCount(Monitor(), kZTB_MON_LIST), 1u) << "one row per table";
  QVROWCELL cell{};
  // The list's own row callback is called directly, with row and column: 0 is the name, 1 the
  // record count, 2 the indexes and 3 the cache.
  _ZTB_BASE_MON_RV(base, 0, 0, &cell);
  EXPECT_EQ(Text(cell.text), "Clips");
  // Changes the flag in memory; the file keeps its byte order, which is enough for the star.
  Table()->bigEndian = 1;
  _ZTB_BASE_MON_RV(base, 0, 0, &cell);
  EXPECT_EQ(Text(cell.text), "Clips *") << "a big-endian record file";
  _ZTB_BASE_MON_RV(base, 0, 2, &cell);
  const std::string indexes = Text(cell.text);
  // Looks for the middle of the text, so the check doesn't depend on how the record header's index
  // is named.
  EXPECT_NE(indexes.find(" (u), F0"), std::string::npos) << indexes << ": the header first, unique, then F0";
  _ZTB_BASE_MON_RV(base, 0, 3, &cell);
  EXPECT_EQ(Text(cell.text), "none");
  // The base has one table, so row 7 must give an empty text and not read past the list.
  _ZTB_BASE_MON_RV(base, 7, 0, &cell);
  EXPECT_EQ(cell.text[0], 0) << "a row past the tables is empty";
  _ZTB_BASE_MON_RV(base, kQV_ROWS_HEADER, 1, &cell);
  EXPECT_EQ(Text(cell.text), "Records");
}

TEST_F(BaseMonitorTest, TheSizeProcedureKeepsTheWidthAndHidesTheListWhenLow) {
  MakeBase({1});
  // A width below 404 is raised to 404. A height below 214 falls to 125 and the list is hidden;
  // from 214 on the height stays as asked, and 213 and 214 test the two sides of that step.
  const struct {
    u16 width, height, wantWidth, wantHeight;
    bool list;
  } cases[] = {{300, 200, 404, 125, false}, {300, 213, 404, 125, false}, {500, 214, 500, 214, true},
               {700, 400, 700, 400, true}};
  for (const auto& c : cases) {
    // The procedure writes its answer over the proposed size, so it gets copies.
    u16 w = c.width, h = c.height;
    _ZTB_BASE_MON_CLEANUP(Monitor(), &w, &h);
    EXPECT_EQ(w, c.wantWidth);
    EXPECT_EQ(h, c.wantHeight);
    EXPECT_EQ(QV_UI()->elementGetVis(Monitor(), kZTB_MON_LIST) != 0, c.list) << c.width << " x " << c.height;
    if (!c.list) continue;
    QVRECT r{};
    ASSERT_TRUE(QV_UI()->elementGetPos(Monitor(), kZTB_MON_LIST, &r));
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.right, c.wantWidth - 20);
    // the list keeps whole rows: its bottom is the last row's that fits above 3 from the edge
    const NROWVIEW* rv = static_cast<const NROWVIEW*>(QV_ELEMENT_FIND_BY_INDEX(Monitor()->elements, 5)->controlState);
    // With the next check this pins the bottom to within one row: at height 400 it is at most 397
    // and less than a row height above that.
    EXPECT_LE(r.bottom, c.wantHeight - 3);
    EXPECT_GT(r.bottom, c.wantHeight - 3 - rv->rowHeight);
  }
}

TEST_F(BaseMonitorTest, TestFillAddsTwoThousandRecordsOnlyWhenConfirmed) {
  // The question guards the fill: after No the table must stay empty.
  const struct {
    u16 answer;
    u32 records;
  } cases[] = {{kNO, 0}, {kYES, 2000}};
  for (const auto& c : cases) {
    MakeBase({1});
    Answer(c.answer);
    Command(5);
    RunJobs();
    // The first index in the list is the record header's, which has one entry for each record, so
    // its count serves as the record count.
    EXPECT_EQ(Table()->indexes->entryCount, c.records);
    Refresh();
    QVROWCELL cell{};
    _ZTB_BASE_MON_RV(base, 0, 1, &cell);
    EXPECT_EQ(Text(cell.text), std::to_string(c.records)) << "the list shows the count";
    ZTB_BASE_KILL(&base);
    // The files go along with the base, so the next pass creates its table in an empty place.
    std::filesystem::remove_all(home + "/Media");
  }
}

// What the reindex's progress window went through.
struct ProgressSeen {
  u64 max = 0, last = 0;
  bool opened = false, closed = false, windowShown = false;
};
ProgressSeen gSeen;

TEST_F(BaseMonitorTest, AReindexBarRunsToFullAndItsWindowCloses) {
  MakeBase({1});
  // Fills the table first, so that the reindex has 2000 records for its bar to move over.
  Answer(kYES);
  Command(5);
  RunJobs();
  gSeen = {};
  // One callback reports three things: a title when the bar opens, `closing` when it ends, and
  // otherwise the maximum and the value reached.
  _ZTB_JOB_SET_PROGRESS_OBSERVER([](ConstStringPtr title, u64 max, u64 value, u8 closing) {
    if (title) gSeen.opened = true;
    if (closing) gSeen.closed = true;
    if (!title && !closing) {
      gSeen.max = max;
      gSeen.last = value;
      // Looked for while the bar moves, because the window is gone by the time the jobs are done.
      for (QVWIND* x = QV_WIND_GET_LIST_HEADER(); x; x = x->next) gSeen.windowShown |= x->ditlId == kPROGRESS;
    }
  });
  Answer(kYES);
  Command(3);
  RunJobs();
  EXPECT_TRUE(gSeen.opened);
  EXPECT_TRUE(gSeen.windowShown) << "a progress window was open while the bar moved";
  EXPECT_GT(gSeen.max, 0u);
  EXPECT_EQ(gSeen.last, gSeen.max) << "the bar ran to full";
  EXPECT_TRUE(gSeen.closed);
  EXPECT_EQ(WindowsOf(kPROGRESS), 0u) << "the window closed with the job";
  // The index is built anew, so the same 2000 entries show that no record was lost or entered
  // twice.
  EXPECT_EQ(Table()->indexes->entryCount, 2000u);
}

// A conversion's progress window, seen through the window services it is opened by: its title,
// its bar at every record and its end.
struct ConvertProgress {
  std::string title;
  f32 maximum = 0, last = 0;
  u32 draws = 0;
  bool killed = false;
  bool shown = false;  // a progress window was listed while the bar moved
};
ConvertProgress gConvert;
QVUISERVICES gWrapped;
const QVUISERVICES* gReal = nullptr;

TEST_F(BaseMonitorTest, AConversionShowsItsProgressWindowToTheLastRecordAndClosesIt) {
  MakeBase({1});
  ZTB_TEST_FILL(base->baseId, kTBL, 40);
  RunJobs();
  ASSERT_EQ(Table()->indexes->entryCount, 40u);
  gConvert = {};
  // Taken before the wrappers are installed; otherwise gReal would lead back to them and they
  // would call themselves.
  gReal = QV_UI();
  // A copy of the whole table, so the services not replaced below still reach the real functions.
  gWrapped = *gReal;
  gWrapped.progressNew = [](ConstStringPtr title) -> void* {
    gConvert.title = Text(title);
    // The wrappers record and then pass the call on, so a real window is opened, drawn and closed.
    return gReal->progressNew(title);
  };
  gWrapped.progressDraw = [](void* progress, f32 maximum, f32 value) {
    gConvert.maximum = maximum;
    gConvert.last = value;
    gConvert.draws++;
    for (QVWIND* x = QV_WIND_GET_LIST_HEADER(); x; x = x->next) gConvert.shown |= x->ditlId == kPROGRESS;
    gReal->progressDraw(progress, maximum, value);
  };
  gWrapped.progressKill = [](void* progress) {
    gConvert.killed = true;
    gReal->progressKill(progress);
  };
  QV_UI_INSTALL(&gWrapped);
  Str255 name;
  QV_PSTR_FROM_C(name, "Added");
  // The conversion is finished when this call returns; the checks below run no jobs.
  const bool added = ZTB_BASE_TABLE_ADD_FIELD(base, kTBL, 9, name, kZTB_FT_U32, 0, 0);
  // Put back before the assertion, so that a failure doesn't leave the wrappers installed for the
  // next test.
  QV_UI_INSTALL(gReal);
  ASSERT_TRUE(added);
  EXPECT_NE(_ZTB_BASE_FIELD_GET(&Table()->stored, 9), nullptr) << "converted";
  EXPECT_EQ(gConvert.title, "Converting table - Clips");
  EXPECT_TRUE(gConvert.shown);
  // At least one draw for each of the 40 records; further draws are allowed.
  EXPECT_GE(gConvert.draws, 40u);
  EXPECT_EQ(gConvert.last, gConvert.maximum) << "the bar ran to full";
  EXPECT_TRUE(gConvert.killed);
  EXPECT_EQ(WindowsOf(kPROGRESS), 0u);
  EXPECT_EQ(Table()->indexes->entryCount, 40u) << "every record came over";
}

// ---- the backup set-up dialog ----

struct BackupCase {
  const char* what;
  // Which items the handler clicks before it ends the dialog: the folder, the schedule and the two
  // boxes.
  bool chooseFolder, editSchedule, clickScheduled, clickInPlace;
  u16 button;  // 1 OK, 2 Cancel
  // What the settings must be once the base has been opened again.
  u8 scheduled, inPlace;
  // folderKept asks for a stored folder that resolves to a path, slotReset for a lastSlot that
  // went back to 0.
  bool folderKept, slotReset;
};
// The case being run, for the dialog handler, which can't capture it.
const BackupCase* gBackup = nullptr;
std::string gFolderShown, gLastShown;

TEST_F(BaseMonitorTest, TheBackupDialogStoresOnOkAndCancelTakesBackWhatItChose) {
  // A new base starts with scheduled 0 and copyInPlace 1. Clicking both boxes turns that into 1
  // and 0 on OK, while Cancel must leave 0 and 1.
  const BackupCase cases[] = {
      {"boxes, OK", false, false, true, true, 1, 1, 0, false, false},
      {"boxes, Cancel", false, false, true, true, 2, 0, 1, false, false},
      {"a folder, OK", true, false, false, false, 1, 0, 1, true, false},
      {"a folder, Cancel", true, false, false, false, 2, 0, 1, false, false},
      {"a schedule, OK", false, true, false, false, 1, 0, 1, false, true},
      {"a schedule, Cancel", false, true, false, false, 2, 0, 1, false, false},
  };
  const std::string backups = home + "/Backups";
  std::filesystem::create_directories(backups);
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBase({1});
    // The expected values count from these two defaults, so they are checked before the dialog
    // opens.
    ASSERT_FALSE(base->settings.scheduled);
    ASSERT_TRUE(base->settings.copyInPlace);
    // A mark that isn't 0, so that a reset can be told from a slot left alone. Just the confirmed
    // schedule resets it.
    base->settings.lastSlot = 7;
    gBackup = &c;
    gFolderShown.clear();
    gLastShown.clear();
    QVFSSPEC chosen{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(backups.c_str(), &chosen, 1));
    // The picker takes this folder in place of a person's choice once the dialog's item 3 is
    // clicked.
    if (c.chooseFolder) FT_PICKER_TEST_QUEUE(&chosen);
    // The schedule dialog opens from inside the backup dialog's handler, so both handlers must be
    // in place before the set-up starts.
    QV_DLG_ON_MODAL(2017, [](QVWIND* w, u32, void*) -> u8 {  // the schedule: OK
      QV_WIND_HIT_ELEMENT(w, 1);
      return 1;
    });
    QV_DLG_ON_MODAL(kZTB_BACKUP_DIALOG, [](QVWIND* w, u32, void*) -> u8 {
      Str255 t{};
      QV_UI()->elementGetText(w, 8, t, 255);
      gLastShown = Text(t);
      if (gBackup->chooseFolder) QV_WIND_HIT_ELEMENT(w, 3);
      // Read after the click on item 3, so it holds the folder just chosen, or "(no folder)" when
      // none was.
      QV_UI()->elementGetText(w, 3, t, 255);
      gFolderShown = Text(t);
      if (gBackup->editSchedule) QV_WIND_HIT_ELEMENT(w, 7);
      if (gBackup->clickScheduled) QV_WIND_HIT_ELEMENT(w, 5);
      if (gBackup->clickInPlace) QV_WIND_HIT_ELEMENT(w, 6);
      // The ending button comes last, after the changes it has to store or take back.
      QV_WIND_HIT_ELEMENT(w, i16(gBackup->button));
      return 1;
    });
    ZTB_BASE_BACKUP_SETUP(base);
    // Drops a queued choice that was not used up, so it can't answer a later case.
    FT_PICKER_TEST_RESET();
    EXPECT_EQ(gLastShown, "(never)");
    if (c.chooseFolder) {
      EXPECT_NE(gFolderShown.find("Backups"), std::string::npos) << gFolderShown;
    } else {
      EXPECT_EQ(gFolderShown, "(no folder)");
    }
    EXPECT_EQ(base->settings.lastSlot, c.slotReset ? 0 : 7);
    // what OK stored is in "Base Setup": a new base on the folder reads it
    ZTB_BASE_KILL(&base);
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
    Str255 name;
    QV_PSTR_FROM_C(name, "Media");
    base = ZTB_BASE_NEW(&folder, name, FOURCC("MDIA"));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->settings.scheduled, c.scheduled);
    EXPECT_EQ(base->settings.copyInPlace, c.inPlace);
    // Resolving works on a copy, which leaves the base's own settings as they were read.
    QVFSSPECEX kept = base->settings.backupFolder;
    Str255 path{};
    // The path is asked for only when the folder resolves; a 0 from the conversion means success,
    // and an empty path counts as no folder.
    const bool resolved = FT_FSPEC_RESOLVE(&kept) && FT_FSSpec2PATHNAME(&kept.spec, path) == 0 && path[0];
    EXPECT_EQ(resolved, c.folderKept);
    if (c.folderKept) {
      EXPECT_EQ(Text(path), gFolderShown);
    }
    ZTB_BASE_KILL(&base);
    // Without this the next case would read the settings stored by this one and not start from the
    // defaults.
    std::filesystem::remove_all(home + "/Media");
  }
}

TEST_F(BaseMonitorTest, TheBackupDialogShowsTheLastBackupAsDayDateAndTime) {
  MakeBase({1});
  base->settings.lastBackup = QVT{14, 5, 0, 0, 161000};  // 4 August 2023, a Friday
  QV_DLG_ON_MODAL(kZTB_BACKUP_DIALOG, [](QVWIND* w, u32, void*) -> u8 {
    Str255 t{};
    QV_UI()->elementGetText(w, 8, t, 255);
    gLastShown = Text(t);
    // Cancel, as the test needs just the text that was shown.
    QV_WIND_HIT_ELEMENT(w, 2);
    return 1;
  });
  ZTB_BASE_BACKUP_SETUP(base);
  EXPECT_EQ(gLastShown, "Fri 04/08/2023 - 14:05");
}

// ---- the table preferences dialog ----

// Clicks row `row` of the dialog's field list.
void ClickField(QVWIND* w, u32 row) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 3);
  ASSERT_TRUE(e && e->controlState);
  const NROWVIEW* rv = static_cast<const NROWVIEW*>(e->controlState);
  // A hit carries no position, so the click is set by hand, vertical value first. With rows 12
  // high, row 2 is clicked at the list's top + 26. This holds while the list isn't scrolled.
  w->view->lastClick = QVPOINT{i16(rv->listRect.top + i32(row) * rv->rowHeight + 2), i16(rv->listRect.left + 4)};
  QV_WIND_HIT_ELEMENT(w, 3);
}

struct DialogScript {
  void (*steps)(QVWIND* w);
};
// The steps for the dialog handler, which captures nothing and reads them from here.
DialogScript gScript;

class PrefDialogTest : public BaseMonitorTest {
 protected:
  // Opens the dialog for the first table, plays the steps and returns the dialog's result: 1 after
  // OK, 0 after Cancel. The question is answered as well, because confirming a changed layout asks
  // before it converts.
  u8 Run(void (*steps)(QVWIND*), u16 answer = kYES) {
    gScript.steps = steps;
    Answer(answer);
    QV_DLG_ON_MODAL(kZTB_PREF_DIALOG, [](QVWIND* w, u32, void*) -> u8 {
      gScript.steps(w);
      return 1;
    });
    return _ZTB_BASE_PREF_EDIT(Table());
  }
  std::vector<u32> StoredIds() {
    std::vector<u32> ids;
    // Starts at 1 to leave out the record header.
    for (u16 i = 1; i < Table()->stored.fieldCount; i++) ids.push_back(Table()->stored.fields[i].id);
    return ids;
  }
};

TEST_F(PrefDialogTest, ANewFieldTakesTheSmallestFreeIdFromTheFieldCount) {
  // The search starts at the number of fields without the record header and goes up while the id
  // is taken. Three named fields give 3 at once; ids {2, 3} start at 2, find 2 and 3 taken and
  // give 4.
  const struct {
    std::vector<u32> ids;
    u32 added;
  } cases[] = {{{0, 1, 2, 3, 4}, 5}, {{FOURCC("Name"), FOURCC("Path"), FOURCC("Size")}, 3}, {{2, 3}, 4}};
  for (const auto& c : cases) {
    MakeBase(c.ids);
    EXPECT_EQ(Run([](QVWIND* w) {
                // Item 7 adds a field and item 1 is OK.
                QV_WIND_HIT_ELEMENT(w, 7);
                QV_WIND_HIT_ELEMENT(w, 1);
              }),
              1);
    // confirmed: the table was converted to the edited copy
    std::vector<u32> want = c.ids;
    // The new field goes to the end, and the order of the others stays.
    want.push_back(c.added);
    EXPECT_EQ(StoredIds(), want);
    const ZTBFIELD* added = _ZTB_BASE_FIELD_GET(&Table()->stored, c.added);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->type, kZTB_FT_STR31);
    EXPECT_EQ(Text(added->name), "New Field");
    ZTB_BASE_KILL(&base);
    // The same table is created again in the next pass, so its files have to go.
    std::filesystem::remove_all(home + "/Media");
  }
}

// Each edit of the field editor, confirmed, reaches the converted table; the record header stays.
TEST_F(PrefDialogTest, FieldEditsReachTheConvertedTable) {
  const struct {
    const char* what;
    void (*steps)(QVWIND* w);
    std::vector<u32> ids;
    // The type and name expected of the field with id 2 while field 1 is still in the table.
    u16 typeOf2;
    const char* nameOf2;
  } cases[] = {
      {"a type from the pop-up",
       [](QVWIND* w) {
         // Row 0 is the record header, so row 2 is the field with id 2, named "F1".
         ClickField(w, 2);
         _QV_WIND_CALL(w, 35, 1, 19, nullptr, kZTB_FT_STR255);  // as the pop-up reports a choice
         QV_WIND_HIT_ELEMENT(w, 1);
       },
       {1, 2, 3}, kZTB_FT_STR255, "F1"},
      {"a rename",
       [](QVWIND* w) {
         ClickField(w, 2);
         QV_UI()->elementSetTitle(w, 20, reinterpret_cast<const u8*>("\x05Title"));
         // Reports the edited title to the dialog with the same message the pop-up uses, here for
         // item 20.
         _QV_WIND_CALL(w, 35, 1, 20, nullptr, 0);
         QV_WIND_HIT_ELEMENT(w, 1);
       },
       {1, 2, 3}, kZTB_FT_STR31, "Title"},
      {"a removal, the header refused",
       [](QVWIND* w) {
         ClickField(w, 0);
         QV_WIND_HIT_ELEMENT(w, 6);  // the record header stays
         // The refused removal left the rows as they were, so row 1 is still the field with id 1.
         ClickField(w, 1);
         QV_WIND_HIT_ELEMENT(w, 6);
         QV_WIND_HIT_ELEMENT(w, 1);
       },
       {2, 3}, kZTB_FT_STR31, "F2"},
  };
  for (const auto& c : cases) {
    MakeBase({1, 2, 3});
    EXPECT_EQ(Run(c.steps), 1) << c.what;
    EXPECT_EQ(StoredIds(), c.ids) << c.what;
    EXPECT_EQ(Table()->stored.fields[0].type, kZTB_FT_RECHEADER) << c.what;
    EXPECT_EQ(Text(Table()->stored.fields[0].name), "Record") << c.what;
    // In the removal case the field looked up is 3, the one whose row moved up; the other cases
    // look at the edited field 2.
    const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&Table()->stored, c.ids[0] == 1 ? 2 : 3);
    ASSERT_NE(f, nullptr);
    if (c.ids[0] == 1) {
      EXPECT_EQ(f->type, c.typeOf2) << c.what;
      EXPECT_EQ(Text(f->name), c.nameOf2) << c.what;
    }
    ZTB_BASE_KILL(&base);
    std::filesystem::remove_all(home + "/Media");
  }
}

TEST_F(PrefDialogTest, DefaultSortMovesAndOnlyFlagsConvertNothing) {
  MakeBase({1, 2, 3});
  std::vector<u8> before;
  {
    ZTBTABLE* t = Table();
    std::vector<u8> r(t->stored.recordSize, 0);
    u32 id = 7;
    std::memcpy(r.data(), &id, 4);
    r[kZTB_RECHEADER_FILLED] = 1;
    u32 n = 0;
    ASSERT_TRUE(_ZTB_DISK_SAVE_RECORD(t, r.data(), &n, 1));
    // Enters the record in each index the way an insert does, since saving it fills just the slot.
    // Its entry is what shows later that the record stayed.
    for (ZTBINDEX* i = t->indexes; i; i = i->next) ASSERT_NE(_ZTB_IDX_INSERT(i, r.data(), n, 0, 0, 0, 1), 0);
  }
  const u32 recordSize = Table()->stored.recordSize;
  std::vector<std::string> names;
  for (u16 i = 0; i < Table()->stored.fieldCount; i++) names.push_back(Text(Table()->stored.fields[i].name));
  QV_DLG_ON_MODAL(2004, [](QVWIND* w, u32, void*) -> u8 {  // the note that the flags are saved
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  gScript.steps = [](QVWIND* w) {
    // MakeBase gave the default sort to F0. One field can hold it, so setting it on F2 has to take
    // it from F0 without a click there.
    ClickField(w, 3);  // F2
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 18), 0);
    QV_WIND_HIT_ELEMENT(w, 18);
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 18), 1);
    ClickField(w, 1);  // F0 lost it
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 18), 0);
    QV_WIND_HIT_ELEMENT(w, 1);
  };
  QV_DLG_ON_MODAL(kZTB_PREF_DIALOG, [](QVWIND* w, u32, void*) -> u8 {
    gScript.steps(w);
    return 1;
  });
  Logged();
  ASSERT_EQ(_ZTB_BASE_PREF_EDIT(Table()), 1);
  EXPECT_FALSE(LoggedLine({"Converting table"})) << "nothing converted";
  // The default sort is a flag and doesn't change the record layout, so the size and the field
  // names must come through as they were.
  EXPECT_EQ(Table()->stored.recordSize, recordSize);
  EXPECT_EQ(Table()->stored.fields[1].flags & kZTB_FF_DEFAULT_SORT, 0u);
  EXPECT_NE(Table()->stored.fields[3].flags & kZTB_FF_DEFAULT_SORT, 0u);
  EXPECT_EQ(Table()->indexes->entryCount, 1u) << "the record stayed";
  for (u16 i = 0; i < Table()->stored.fieldCount; i++) EXPECT_EQ(Text(Table()->stored.fields[i].name), names[i]);
  // the description file holds the moved flag: a new mount reads it
  ZTB_BASE_KILL(&base);
  QVFSSPEC folder{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
  Str255 name;
  QV_PSTR_FROM_C(name, "Media");
  base = ZTB_BASE_NEW(&folder, name, FOURCC("MDIA"));
  QV_PSTR_FROM_C(name, "Clips");
  // Mounting the table is enough here, since its description is read at that point; the base
  // itself isn't mounted.
  ASSERT_TRUE(ZTB_BASE_TABLE_MOUNT(base, name, kTBL));
  EXPECT_NE(Table()->stored.fields[3].flags & kZTB_FF_DEFAULT_SORT, 0u);
  EXPECT_EQ(Table()->stored.fields[1].flags & kZTB_FF_DEFAULT_SORT, 0u);
}

TEST_F(PrefDialogTest, BoxesFifteenAndTwentyFiveExcludeEachOtherAndCancelKeepsThePreferences) {
  MakeBase({1});
  // A copy from before the dialog, compared byte by byte once it was cancelled.
  const ZTBPREFS before = Table()->prefs;
  gScript.steps = [](QVWIND* w) {
    // The clicks build on each other. Setting one box clears the other, but clearing a box, as the
    // fourth click does, leaves both off.
    const struct {
      u16 hit;
      i32 on15, on25;
    } cases[] = {{15, 1, 0}, {25, 0, 1}, {15, 1, 0}, {15, 0, 0}, {25, 0, 1}};
    // Both boxes start off, whatever the table's preferences put in them.
    QV_UI()->elementSetValue(w, 15, 0);
    QV_UI()->elementSetValue(w, 25, 0);
    for (const auto& c : cases) {
      QV_WIND_HIT_ELEMENT(w, i16(c.hit));
      EXPECT_EQ(QV_ELEMENT_GETVAL(w, 15), c.on15) << "after a click on " << c.hit;
      EXPECT_EQ(QV_ELEMENT_GETVAL(w, 25), c.on25) << "after a click on " << c.hit;
    }
    QV_WIND_HIT_ELEMENT(w, 2);  // cancel
  };
  QV_DLG_ON_MODAL(kZTB_PREF_DIALOG, [](QVWIND* w, u32, void*) -> u8 {
    gScript.steps(w);
    return 1;
  });
  EXPECT_EQ(_ZTB_BASE_PREF_EDIT(Table()), 0);
  EXPECT_EQ(std::memcmp(&Table()->prefs, &before, sizeof before), 0);
}

TEST_F(PrefDialogTest, KilobyteFieldsStopBelowTheWrap) {
  MakeBase({1});
  gScript.steps = [](QVWIND* w) {
    // 4194304 KB times 1024 is 2^32, which 32 bits hold as 0, so the field must stop short of it.
    QV_UI()->elementSetValue(w, 8, 4194304);  // one more would be stored as 0
    QV_UI()->elementSetValue(w, 16, 2048);
    // The delay is held at 3600, the largest value the field takes.
    QV_UI()->elementSetValue(w, 35, 99999);
    QV_WIND_HIT_ELEMENT(w, 1);
  };
  QV_DLG_ON_MODAL(kZTB_PREF_DIALOG, [](QVWIND* w, u32, void*) -> u8 {
    gScript.steps(w);
    return 1;
  });
  ASSERT_EQ(_ZTB_BASE_PREF_EDIT(Table()), 1);
  EXPECT_EQ(Table()->prefs.sizeLimit, 2048u * 1024u);
  EXPECT_EQ(Table()->prefs.writeBackDelay, 3600u);
  EXPECT_NE(Table()->prefs.cacheSize, 0u) << "never wrapped to 0";
}

}  // namespace

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_present.h"
#include "support/xvfb.h"

namespace {

// The monitor and the table preferences dialog on a display of the test's own (Xvfb) through the
// X11 presenter: what the display shows is read back from the X server, and clicks are XTEST's.
class BaseMonitorDisplayTest : public PrefDialogTest {
 protected:
  Xvfb x;
  // Static so that ClickOn and the dialog steps, which have no fixture object, can reach the
  // display.
  static Xvfb* gDisplay;
  void SetUp() override {
    // The fixture below is set up before the skip, because TearDown runs after a skip too and
    // takes the same things down.
    PrefDialogTest::SetUp();
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    // Sent once the presenter is open, so the desktop takes on the display's size.
    QV_DESKTOP_CHANGED();
    gDisplay = &x;
  }
  void TearDown() override {
    gDisplay = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    // The windows go while the presenter is still open, and the presenter closes before its X
    // server stops. The base's pointer must be null afterwards, or the inherited TearDown would
    // kill it a second time.
    if (base) ZTB_BASE_KILL(&base);
    _QV_WIND_KILL_ALL();
    OS_PRESENT_CLOSE();
    x.Stop();
    PrefDialogTest::TearDown();
  }
  // One round of the program: take in what the display sent, handle it, and send out the drawing.
  // At most 50 events are handled, so a steady stream can't hold the loop. Xvfb::Until runs this
  // between its checks.
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  static QVPOINT Global(QVWIND* w, QVPOINT local) {
    QVPOINT global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
    return global;
  }
  static QVPOINT Middle(QVWIND* w, u16 element) {
    QVRECT r{};
    QV_ELEMENT_GETPOS(w, element, &r);
    return Global(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
  }
  // A click through the display on the middle of an element.
  static void ClickOn(QVWIND* w, u16 element) {
    const QVPOINT p = Middle(w, element);
    // The display takes the horizontal value first, the reverse of the order in QVPOINT.
    gDisplay->Click(p.h, p.v);
    for (int i = 0; i < 5; ++i) Turn();
  }
  // A point of a row of a row view: near its left end, or near its right end (no text there).
  static QVPOINT Row(QVWIND* w, u16 element, u32 row, bool right = false) {
    const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
    if (!e || !e->controlState) return QVPOINT{};
    const NROWVIEW* rv = static_cast<const NROWVIEW*>(e->controlState);
    // Half a row height down, in the middle of the row; like ClickField this counts from an
    // unscrolled list.
    const i16 v = i16(rv->listRect.top + i32(row) * rv->rowHeight + rv->rowHeight / 2);
    return Global(w, QVPOINT{v, i16(right ? rv->listRect.right - 30 : rv->listRect.left + 6)});
  }
  // The red of the display's pixel at a point of the screen.
  int Red(QVPOINT p) const {
    XImage* im = XGetImage(x.D(), x.Root(), p.h, p.v, 1, 1, AllPlanes, ZPixmap);
    if (!im) return -1;
    // Value and mask shift together until the mask's lowest bit is at the bottom. With mask FF0000
    // a masked value of 800000 shifts 16 times to 80, that is 128.
    unsigned long v = XGetPixel(im, 0, 0) & im->red_mask, mask = im->red_mask;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      v >>= 1;
    }
    XDestroyImage(im);
    return int(v);
  }
  // The 20 pixels of the screen left of a point.
  std::vector<std::uint32_t> Line(QVPOINT p) const {
    // Reads the screen from its top down to the point's row, 1024 pixels wide like the display
    // started in SetUp. For the point v 100, h 500 the result is columns 480 to 499 of row 100.
    // The point must be at least 20 from the left edge.
    std::vector<std::uint32_t> all = x.Image(x.Root(), 1024, p.v + 1);
    return std::vector<std::uint32_t>(all.begin() + std::ptrdiff_t(p.v) * 1024 + p.h - 20, all.begin() + std::ptrdiff_t(p.v) * 1024 + p.h);
  }
};
Xvfb* BaseMonitorDisplayTest::gDisplay = nullptr;

TEST_F(BaseMonitorDisplayTest, TheMonitorShowsItsLampsAndItsListTakesClicks) {
  MakeBase({1}, true);
  QVWIND* w = Monitor();
  ASSERT_NE(w, nullptr);
  QV_WIND_SHOW(w);
  // the record files are open (and the index file is not yet): lamp 37 lit, 39 (all closed) dark
  Refresh();
  // Compares two lamps with a margin of 60 and not with fixed colours, and waits, because the
  // drawing reaches the display some turns later.
  EXPECT_TRUE(Xvfb::Until([&] { return Red(Middle(w, 37)) > Red(Middle(w, 39)) + 60; }, Turn))
      << Red(Middle(w, 37)) << " against " << Red(Middle(w, 39));
  // an index counter of 6 lights two lamps of its row on the display, and they go dark when the
  // next refresh finds it cleared
  base->indexCounters[2] = 6;
  // Counter 2 has items 21 to 23: 21 and 22 light up and 23 stays dark as the measure for them.
  Refresh();
  EXPECT_TRUE(Xvfb::Until([&] { return Red(Middle(w, 22)) > Red(Middle(w, 23)) + 60; }, Turn));
  EXPECT_GT(Red(Middle(w, 21)), Red(Middle(w, 23)) + 60);
  Refresh();
  EXPECT_TRUE(Xvfb::Until([&] { return Red(Middle(w, 22)) + 60 < Red(Middle(w, 37)); }, Turn));
  EXPECT_EQ(Red(Middle(w, 21)), Red(Middle(w, 23)));

  ASSERT_EQ(QV_UI()->rowViewCount(w, kZTB_MON_LIST), 2u);
  const QVPOINT second = Row(w, kZTB_MON_LIST, 1);
  x.Click(second.h, second.v);
  // Starts at a row that doesn't exist, so the message shows when no selection arrived.
  u32 selected = 99;
  EXPECT_TRUE(Xvfb::Until(
      [&] { return QV_UI()->rowViewSelected(w, kZTB_MON_LIST, &selected, 1) == 1 && selected == 1; }, Turn))
      << "selected " << selected;
  // The selection is known before it is drawn, so a few more turns bring the new picture to the
  // display.
  for (int i = 0; i < 5; ++i) Turn();
  // the selected row is drawn apart from the other
  EXPECT_NE(Line(Row(w, kZTB_MON_LIST, 1, true)), Line(Row(w, kZTB_MON_LIST, 0, true)));
}

TEST_F(BaseMonitorDisplayTest, ThePreferencesDialogTakesBoxesAddAndOkThroughTheDisplay) {
  MakeBase({1, 2});
  static bool excluded, added, ended;
  // Cleared here because statics keep their values if the test runs again.
  excluded = added = ended = false;
  ASSERT_EQ(Run([](QVWIND* w) {
              // Lets the dialog appear on the display before the first click is aimed at it.
              for (int i = 0; i < 5; ++i) Turn();
              QV_UI()->elementSetValue(w, 15, 0);
              QV_UI()->elementSetValue(w, 25, 0);
              ClickOn(w, 15);
              const bool on15 = Xvfb::Until([&] { return QV_ELEMENT_GETVAL(w, 15) == 1; }, Turn);
              ClickOn(w, 25);
              // Both halves must hold: 15 went on by its own click and off again by the click on
              // 25.
              excluded = on15 && Xvfb::Until([&] { return QV_ELEMENT_GETVAL(w, 25) == 1 && QV_ELEMENT_GETVAL(w, 15) == 0; }, Turn);
              const u32 rows = QV_UI()->rowViewCount(w, 3);
              // The base has two fields, so the search for the new id starts at 2, finds it taken
              // and gives 3.
              ClickOn(w, 7);
              added = Xvfb::Until([&] { return QV_UI()->rowViewCount(w, 3) == rows + 1; }, Turn);
              ClickOn(w, 1);  // OK; the conversion question is answered yes
              // The window loses its modal flag when OK has been handled, which is the sign that
              // the click arrived.
              ended = Xvfb::Until([&] { return !(w->flags & kQVWIND_MODAL); }, Turn);
            }),
            1);
  EXPECT_TRUE(excluded) << "a click on 25 cleared 15";
  EXPECT_TRUE(added);
  EXPECT_TRUE(ended);
  EXPECT_EQ(StoredIds(), (std::vector<u32>{1, 2, 3})) << "the added field reached the converted table";
  // The dialog ended with box 25 on and box 15 off, and the stored preferences must show that same
  // pair.
  EXPECT_EQ(Table()->prefs.flag100, 1);
  EXPECT_EQ(Table()->prefs.flag8, 0);
}

}  // namespace
