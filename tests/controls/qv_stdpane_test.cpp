// The standard editor panes: the calendar, duration and time-slot editors on a test window (their
// reports recorded by the window's hook) and inside their dialogs, driven turn by turn on the
// stopped clock; the time-slot presets and their settings record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "controls/qv_stdpane.h"
#include "controls_fixture.h"
#include "framework/dt.h"
#include "framework/qvd.h"
#include "framework/qvs.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "ui/drw.h"
#include "ui/qv_dlg.h"
#include "ui/qv_pane.h"

namespace fs = std::filesystem;

namespace {

// Takes a length-prefixed string: p[0] is the count and the characters start at p + 1, with no
// closing zero. A null pointer reads as an empty string.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Converts a day number by way of DT_GDN_TO_DATE, which fills in year, month and day from gdn. The
// fixed yyyy-mm-dd form lets a test compare days as plain text, and a failure prints a readable
// date.
std::string DateOf(u32 day) {
  DTDATE d{};
  d.gdn = i32(day);
  DT_GDN_TO_DATE(&d);
  char t[32];
  std::snprintf(t, sizeof t, "%04u-%02u-%02u", d.year, d.month, d.day);
  return t;
}

// The steps of the dialogs a test answers, by dialog id; each is called with the dialog's turn.
std::map<u16, std::function<void(QVWIND*, u32)>> gSteps;
// The refcon carries the dialog's id as a number, not a pointer to anything. From turn 200 on the
// dialog is ended with 0, so a step that never closes its dialog fails the test instead of hanging
// it.
u8 Turn(QVWIND* w, u32 turn, void* refcon) {
  const u16 id = u16(reinterpret_cast<std::uintptr_t>(refcon));
  if (turn >= 200) QV_DLG_DONE(w, 0);
  else if (gSteps.count(id)) gSteps[id](w, turn);
  // The lookup by count comes first because gSteps[id] on an unknown id would insert an empty
  // function, and calling that throws.
  return 0;
}

// Counts the grid's cell drawings, passing them on.
u32 gCellsDrawn = 0;
// The grid's own drawing procedure. It has to be saved here before CountingDraw is put in its
// place, since CountingDraw calls through it.
NRVDRAWPROC gGridDraw = nullptr;
// Only cells are counted; headers and other parts go straight through to the saved procedure,
// whose result is returned unchanged.
u32 CountingDraw(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  if (part == kNRV_PART_CELL) ++gCellsDrawn;
  return gGridDraw(rv, part, row, column, cell, colour);
}

// Shared ground for all the tests here. The preset list and the modifier keys outlive a single
// test, so both are reset before and after each one.
class StdPaneTest : public ControlsFixture {
 protected:
  // Set by Host(). Tests that only run a dialog leave it null.
  QVWIND* host = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    // Drops the presets held in memory, so that the next use reads the record again or falls back
    // to the built-in three.
    _QV_STDPANE_PRESETS_FORGET();
    // A shift key left down would turn the loading of a preset into its deletion.
    OS_EVENT_SET_MODIFIERS(0);
  }
  void TearDown() override {
    // The steps capture locals of the finished test by reference, so they must not stay callable.
    gSteps.clear();
    QV_DLG_ON_MODAL(0, nullptr);
    OS_EVENT_SET_MODIFIERS(0);
    _QV_STDPANE_PRESETS_FORGET();
    ControlsFixture::TearDown();
  }
  // Must be called before the dialog is opened, because the asking call runs the dialog to its end
  // before it returns. A second call for the same id replaces the first step, and steps for
  // several ids can wait side by side.
  static void Drive(u16 id, std::function<void(QVWIND*, u32)> step) {
    gSteps[id] = std::move(step);
    QV_DLG_ON_MODAL(id, Turn, reinterpret_cast<void*>(std::uintptr_t(id)));
  }
  // A shown window with a user element 1 for the editor.
  QVWIND* Host(QVRECT r) {
    // Rectangles are given as top, left, bottom, right, so {10, 10, 188, 250} is an area 178 high
    // and 240 wide.
    host = Window(480, 340);
    QV_ELEMENT_ADD(host, kQVELEM_USER, 1, &r, 0, nullptr, 0);
    // Drops whatever was recorded while the window was being built, so that Reports() counts from
    // zero.
    gControlCalls.clear();
    return host;
  }
  // The reports the editor made to the host (message 35, a = 1, b = its element).
  static size_t Reports() {
    size_t n = 0;
    for (const ControlCall& c : gControlCalls)
      if (c.message == kQVWIND_MSG_VALUE && c.a == 1 && c.b == 1) ++n;
    return n;
  }
  static QVELEMENT* El(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  // The control state is cast only after the element's kind is checked; a missing element or one
  // of another kind gives null.
  static NTEXTFIELD* Field(QVWIND* w, u16 index) {
    QVELEMENT* e = El(w, index);
    return e && e->kind == kQVELEM_TEXTFIELD ? static_cast<NTEXTFIELD*>(e->controlState) : nullptr;
  }
  // A missing field gives a marker text and not an empty string, so a wrong index cannot pass for
  // an empty field.
  static std::string FieldText(QVWIND* w, u16 index) {
    NTEXTFIELD* f = Field(w, index);
    if (!f) return "<no field>";
    Str255 t{};
    N_TN_GETTEXT(f, t);
    return S(t);
  }
  std::string RecordPath() const { return SettingsDir() + "/Time Slot Presets.intel"; }
  // Opened as binary so the bytes come back untranslated. A file that cannot be opened gives an
  // empty vector, which the size checks then catch.
  static std::vector<u8> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Starts from QVS_INIT, which leaves Monday's first slot running from 00:00:00 to 23:59:59 and
  // its sixth empty, as the day page test checks.
  static QVS Schedule(u32 flags = 0) {
    QVS s{};
    QVS_INIT(&s);
    s.flags = flags;
    return s;
  }
  // Both ends must hold the empty mark; a slot with only one end marked does not count as empty.
  static bool SlotEmpty(const QVSSLOT& s) { return SMPTE_WORD(s.start) == kQVS_EMPTY && SMPTE_WORD(s.end) == kQVS_EMPTY; }
};

// ---- calendar ----

TEST_F(StdPaneTest, TheCalendarGridHasSixRowsOfSevenDaysAndAnEmptyEighthColumn) {
  Host(QVRECT{10, 10, 188, 250});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_CAL_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  ASSERT_NE(ed->grid, nullptr);
  EXPECT_EQ(ed->grid->columnCount, 8);
  EXPECT_EQ(ed->grid->rowCount, 6u);
  QVRECT g{};
  ASSERT_TRUE(QV_ELEMENT_GETPOS(ed->page, 4, &g));
  // The row height is the grid area's height divided by six in whole numbers, so six rows never
  // overrun the area.
  EXPECT_EQ(ed->grid->rowHeight, (ed->gridArea.bottom - ed->gridArea.top) / 6);
  EXPECT_EQ(ed->grid->rowHeight, 20);
  EXPECT_EQ(ed->grid->shownRows, 6u) << "all six weeks show";
  EXPECT_EQ(g.bottom - g.top, ed->grid->headerHeight + 6 * 20);
  // Every column is a seventh of the width, rounded down to 33. Seven of them take 231, which
  // leaves no room for the eighth beside them.
  for (u16 i = 0; i < 8; ++i) EXPECT_EQ(ed->grid->columns[i].width, (g.right - g.left) / 7) << i;
  EXPECT_EQ(ed->grid->columns[0].width, 232 / 7);
  EXPECT_FALSE(ed->grid->options & (kNRV_OPT_BACKGROUNDS | kNRV_OPT_HLINES));

  // The day number comes last in a QVT, after the parts of the time. 1 March 2026 is a Sunday, the
  // latest place in a week a month can start, so the first row is nearly all February.
  QVT t{0, 0, 0, 0, Gdn(2026, 3, 1)};
  QV_STDPANE_EDIT_CAL_SET(ed, 0, &t);
  // What each cell draws, read through the text capture.
  auto drawn = [&](i16 part, u32 row, u16 column) {
    // Calls the calendar's row procedure directly, inside the grid's drawing context, while text
    // capture is on. The buffer is emptied first, so a part that draws no text reads as "" and not
    // as the previous cell's text. Capture is switched off again before the context is left.
    GDISAVE save{};
    GDI* gdi = N_RV_GET_GDI(ed->grid);
    GDI_ENTER(gdi, &save);
    gSTRCAP[0] = 0;
    gSTRCAPSTATE = 1;
    _QV_STDPANE_EDIT_CAL_RV(ed->grid, part, row, column, QVRECT{0, 0, 20, 30}, 0);
    gSTRCAPSTATE = 0;
    GDI_LEAVE(gdi, &save);
    return S(gSTRCAP);
  };
  const char* days[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
  for (u16 c = 0; c < 7; ++c) EXPECT_EQ(drawn(kNRV_PART_HEADER, 0, c), days[c]);
  EXPECT_EQ(drawn(kNRV_PART_HEADER, 0, 7), "");
  EXPECT_EQ(drawn(kNRV_PART_CELL, 0, 0), "23");  // Monday 23 February
  EXPECT_EQ(drawn(kNRV_PART_CELL, 0, 6), "01");  // Sunday 1 March
  // Row 5, column 6 is 5 * 7 + 6 = 41 days after 23 February.
  EXPECT_EQ(drawn(kNRV_PART_CELL, 5, 6), "05");  // six weeks on: Sunday 5 April
  EXPECT_EQ(drawn(kNRV_PART_CELL, 2, 7), "");
  // Removal takes the address of the pointer and clears it, so the caller is not left with a stale
  // editor.
  QV_STDPANE_EDIT_CAL_REMOVE(&ed);
  EXPECT_EQ(ed, nullptr);
  QV_STDPANE_EDIT_CAL_REMOVE(&ed);  // nothing for NULL
}

TEST_F(StdPaneTest, TheCalendarStartsOnTheMondayOnOrBeforeTheFirstAndNamesTheMonth) {
  Host(QVRECT{10, 10, 188, 250});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_CAL_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  struct Case {
    u16 y, m, d;
    const char* first;
    const char* title;
  } cases[] = {
      {2026, 3, 1, "2026-02-23", "March 2026"},     // the first is a Sunday
      {2026, 6, 30, "2026-06-01", "June 2026"},     // the first is a Monday
      {2026, 11, 15, "2026-10-26", "November 2026"},
  };
  for (const Case& c : cases) {
    // Every part of the time is nonzero, so a calendar that dropped one would fail the byte
    // comparison below.
    QVT t{10, 20, 30, 4, Gdn(c.y, c.m, c.d)};
    EXPECT_EQ(QV_STDPANE_EDIT_CAL_SET(ed, 0, &t), 1);
    // 1 November 2026 is also a Sunday, so that case steps back six days to 26 October.
    EXPECT_EQ(DateOf(ed->firstShown), c.first);
    EXPECT_EQ(FieldText(ed->page, 1), c.title);
    ASSERT_NE(Field(ed->page, 5), nullptr);
    // The date field on the page must follow the same day as the grid and the title.
    EXPECT_EQ(Field(ed->page, 5)->dayNumber, t.day);
    QVT back{};
    EXPECT_EQ(QV_STDPANE_EDIT_CAL_GET(ed, 0, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0) << "the time is carried along";
  }
  QV_STDPANE_EDIT_CAL_REMOVE(&ed);
}

TEST_F(StdPaneTest, TheMonthButtonsKeepTheDayAndCarryOneTheMonthLacksIntoTheNext) {
  Host(QVRECT{10, 10, 188, 250});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_CAL_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  // Button 2 goes a month back and button 3 a month forward. A day the new month lacks runs on
  // past its end: 31 January 2025 becomes 31 February, three days past the 28th, hence 3 March. In
  // 2024 February has 29 days, so the same step gives 2 March.
  struct Case {
    u16 y, m, d;
    u16 button;
    const char* shown;
  } cases[] = {
      {2025, 1, 31, 3, "2025-03-03"},  {2024, 1, 31, 3, "2024-03-02"},  // leap year
      {2025, 3, 31, 2, "2025-03-03"},  {2024, 3, 31, 2, "2024-03-02"},
      {2025, 12, 15, 3, "2026-01-15"}, {2026, 1, 15, 2, "2025-12-15"},  // the year wraps
  };
  for (const Case& c : cases) {
    QVT t{1, 2, 3, 0, Gdn(c.y, c.m, c.d)};
    QV_STDPANE_EDIT_CAL_SET(ed, 0, &t);
    // Cleared after the set, so the count below covers the button alone.
    gControlCalls.clear();
    QV_WIND_HIT_ELEMENT(ed->page, i16(c.button));
    EXPECT_EQ(DateOf(ed->dateTime.day), c.shown) << c.y << "-" << c.m << "-" << c.d << " button " << c.button;
    EXPECT_EQ(ed->dateTime.hour, 1);
    EXPECT_EQ(Reports(), 1u);
  }
  QV_STDPANE_EDIT_CAL_REMOVE(&ed);
}

TEST_F(StdPaneTest, ADayOfTheSameMonthRedrawsTwoCellsAndAnotherMonthTheWholeGrid) {
  Host(QVRECT{10, 10, 188, 250});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_CAL_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  QVT t{0, 0, 0, 0, Gdn(2026, 3, 10)};
  QV_STDPANE_EDIT_CAL_SET(ed, 0, &t);
  // Lets the drawing still pending from the first set finish, so it is not counted as part of the
  // next one.
  Drain();
  // The grid's own procedure is saved before the counting one replaces it; the other way round
  // CountingDraw would call itself.
  gGridDraw = ed->grid->draw;
  ed->grid->draw = CountingDraw;
  gCellsDrawn = 0;
  t.day = Gdn(2026, 3, 20);
  QV_STDPANE_EDIT_CAL_SET(ed, 0, &t);
  // The two cells are the 10th, losing its mark, and the 20th, gaining it. Nothing is drained
  // before the count, so they must be drawn by the time the set returns.
  EXPECT_EQ(gCellsDrawn, 2u);
  EXPECT_EQ(FieldText(ed->page, 1), "March 2026");

  gCellsDrawn = 0;
  t.day = Gdn(2026, 4, 20);
  QV_STDPANE_EDIT_CAL_SET(ed, 0, &t);
  // Six weeks of seven days make 42 day cells; the check only asks for at least 36. April starts
  // the grid on another Monday, so every cell shows a different day.
  EXPECT_GE(gCellsDrawn, 36u) << "every shown cell";
  EXPECT_EQ(FieldText(ed->page, 1), "April 2026");
  ed->grid->draw = gGridDraw;
  QV_STDPANE_EDIT_CAL_REMOVE(&ed);
}

TEST_F(StdPaneTest, AClickOnACellChoosesItsDayAndTheCalendarDialogAnswersIt) {
  QVT t{0, 0, 0, 0, Gdn(2026, 3, 10)};
  u32 first = 0;
  size_t reports = 0;
  Drive(2042, [&](QVWIND* w, u32 turn) {
    QVWIND* page = QV_PANE_GET_SELECTED_WIND(w->paneSets);
    // A failed assertion here leaves only the step, not the test. The dialog keeps running until
    // Turn ends it.
    ASSERT_NE(page, nullptr);
    auto* ed = static_cast<QVSTDPANEEDIT*>(page->userData);
    if (turn == 0) {
      first = ed->firstShown;
      // row 2, column 3: the Thursday of the third week shown
      const QVRECT row = N_RV_GETITEMRECT(ed->grid, 1, 0, 0, 2);
      const QVRECT cell = N_RV_GETNthCOL(ed->grid, row, 3);
      // A QVPOINT takes the vertical position first, so this is the middle of the cell.
      Press(w, QVPOINT{i16((cell.top + cell.bottom) / 2), i16((cell.left + cell.right) / 2)});
      // Holds the day chosen right after the click, not a count: the editor must have taken it
      // within the same turn, before OK is pressed.
      reports = ed->dateTime.day;
    } else {
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  });
  EXPECT_EQ(QV_STDDLG_ASK_CAL(&t, 0, nullptr), 1);
  EXPECT_EQ(DateOf(first), "2026-02-23");
  // Two full weeks and three days are 17 days after 23 February, which is 12 March.
  EXPECT_EQ(t.day, first + 2 * 7 + 3);
  EXPECT_EQ(DateOf(t.day), "2026-03-12");
  EXPECT_EQ(reports, t.day);
}

TEST_F(StdPaneTest, TheWheelOverTheMonthAndATypedDateMoveTheCalendar) {
  Host(QVRECT{10, 10, 188, 250});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_CAL_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  QVT t{0, 0, 0, 0, Gdn(2026, 5, 31)};
  QV_STDPANE_EDIT_CAL_SET(ed, 0, &t);
  // Each case goes on from the day the last one left. Back from 31 May gives 31 April, which runs
  // on to 1 May; the next two go forward to 1 June and 1 July. The deltas 120 and 1 both move one
  // month, so the sign decides and not the size.
  struct Case {
    i16 delta;
    const char* shown;
  } cases[] = {{-120, "2026-05-01"}, {120, "2026-06-01"}, {1, "2026-07-01"}};  // 31 April runs on
  for (const Case& c : cases) {
    gControlCalls.clear();
    // The delta travels as an unsigned 16-bit value, so -120 arrives as 65416 and has to be read
    // back as signed.
    _QV_WIND_CALL(ed->page, kQVWIND_MSG_WHEEL, u16(c.delta), 1, El(ed->page, 1), 0);
    EXPECT_EQ(DateOf(ed->dateTime.day), c.shown) << c.delta;
    EXPECT_EQ(Reports(), 1u);
  }
  // A date the user typed into the date field.
  NTEXTFIELD* date = Field(ed->page, 5);
  ASSERT_NE(date, nullptr);
  N_TN_SETVALGDN(date, Gdn(2027, 2, 14));
  EXPECT_EQ(DateOf(ed->dateTime.day), "2026-07-01") << "a value set by the program is no choice";
  gControlCalls.clear();
  // Stands in for the report the date field sends its page when the user changes it. The page
  // reads the day from the field, moves the calendar and sends one report of its own to the host.
  _QV_WIND_CALL(ed->page, kQVWIND_MSG_VALUE, 1, 5, El(ed->page, 5), 0);
  EXPECT_EQ(DateOf(ed->dateTime.day), "2027-02-14");
  EXPECT_EQ(FieldText(ed->page, 1), "February 2027");
  EXPECT_EQ(Reports(), 1u);
  QV_STDPANE_EDIT_CAL_REMOVE(&ed);
}

// ---- duration ----

TEST_F(StdPaneTest, ADurationShowsItsDaysAndTimeAndIsWrittenBackEvenWhenCancelled) {
  QVD d{};
  d.days = 2;
  d.hours = 1;
  // The frame count is kept next to the days and the time and must agree with them, so it is
  // worked out after both are set.
  d.frameTotal = QVD_TO_FRAMES(&d);
  std::string days, time;
  Drive(2028, [&](QVWIND* w, u32) {
    QVWIND* page = QV_PANE_GET_SELECTED_WIND(w->paneSets);
    ASSERT_NE(page, nullptr);
    days = FieldText(page, 1);
    time = FieldText(page, 2);
    // Changes the days and then cancels with button 2, all in one turn.
    N_TN_SETVAL(Field(page, 1), 5);
    QV_WIND_HIT_ELEMENT(w, 2);
  });
  EXPECT_EQ(QV_STDDLG_ASK_DURATION(&d, 0, reinterpret_cast<ConstStringPtr>("\x06Length")), 0);
  EXPECT_EQ(days, "2");
  EXPECT_EQ(time, "01:00:00:00");
  EXPECT_EQ(d.days, 5) << "the cancelled dialog still writes back";
  EXPECT_EQ(d.hours, 1);
  EXPECT_EQ(d.minutes, 0);
  // The frame count must have been worked out again from five days; the old one for two days would
  // fail here.
  EXPECT_EQ(d.frameTotal, QVD_TO_FRAMES(&d));

  // Read back unchanged, the same days, time code and frame count.
  QVD same{};
  same.days = 2;
  same.hours = 1;
  same.frameTotal = QVD_TO_FRAMES(&same);
  // The dialog works on a copy, so the original remains for the byte comparison.
  QVD in = same;
  Drive(2028, [&](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 1); });
  EXPECT_EQ(QV_STDDLG_ASK_DURATION(&in, 0, nullptr), 1);
  EXPECT_EQ(std::memcmp(&in, &same, sizeof in), 0);
}

TEST_F(StdPaneTest, TheDurationFieldsArePlacedByTitleAndOptions) {
  // A title moves the fields down from 15 to 20, NO_INDENT moves them from 10 to the pane's left
  // edge, and WIDE_DAYS widens the days field from 50 to 85.
  struct Case {
    u32 options;
    const char* title;
    i16 top, left, width;
    bool dayFocus;
  } cases[] = {
      {0, "Length", 20, 10, 50, true},
      {kQVSTDPANE_WIDE_DAYS | kQVSTDPANE_NO_INDENT, nullptr, 15, 0, 85, true},
      {kQVSTDPANE_NO_DAY_FOCUS, nullptr, 15, 10, 50, false},
  };
  for (const Case& c : cases) {
    Host(QVRECT{10, 10, 88, 290});
    Str255 title{};
    if (c.title) QV_PSTR_FROM_C(title, c.title);
    QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVD_CREATE(host, 1, c.options, c.title ? title : nullptr);
    ASSERT_NE(ed, nullptr);
    ASSERT_NE(ed->page, nullptr);
    QVRECT area{}, days{}, time{};
    QV_PANE_GET_POS(ed->pane, &area);
    QV_ELEMENT_GETPOS(ed->page, 1, &days);
    QV_ELEMENT_GETPOS(ed->page, 2, &time);
    // Positions are measured from the pane's own area, so the expected numbers do not depend on
    // where the host element lies.
    EXPECT_EQ(days.top - area.top, c.top);
    EXPECT_EQ(days.left - area.left, c.left);
    EXPECT_EQ(days.right - days.left, c.width);
    // The time field takes the rest of the width. With the default options the days run from 10 to
    // 60, so the time starts at 80 and ends 10 short of the right edge.
    EXPECT_EQ(time.left, days.right + 20);
    EXPECT_EQ(time.right, area.right - 10);
    EXPECT_EQ(El(ed->page, 1)->flags & kQVELEM_FOCUSABLE ? true : false, c.dayFocus) << c.options;
    QV_STDPANE_EDIT_QVD_REMOVE(&ed);
    // Each case builds its own host window, so the last one is closed first.
    _QV_WIND_KILL_ALL();
  }
}

TEST_F(StdPaneTest, ALongTitleKeepsSixtyCharactersAndThreeDots) {
  Host(QVRECT{10, 10, 88, 290});
  Str255 title{};
  QV_PSTR_FROM_C(title, std::string(70, 'x').c_str());
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVD_CREATE(host, 1, 0, title);
  ASSERT_NE(ed, nullptr);
  // Sixty of the seventy characters are kept and three dots added, 63 in all.
  EXPECT_EQ(S(ed->title), std::string(60, 'x') + "...");
  QV_STDPANE_EDIT_QVD_REMOVE(&ed);
}

// ---- time slots ----

TEST_F(StdPaneTest, ADayPageShowsItsSlotsAndABoxEnablesAndStoresItsSlotAtOnce) {
  Host(QVRECT{10, 10, 288, 450});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  QVS s = Schedule();
  ASSERT_EQ(QV_STDPANE_EDIT_QVTSLOT_SET(ed, 0, &s), 1);
  // Page 1 of the pane is Sunday, so page 2 is Monday and edits slots[1].
  ASSERT_TRUE(QV_PANE_SELECT(ed->pane, 2, 1));  // Monday
  QVWIND* page = QV_PANE_GET_SELECTED_WIND(ed->pane);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(QV_ELEMENT_GETVAL(page, 49), 1);
  EXPECT_EQ(FieldText(page, 1), "00:00:00");
  EXPECT_EQ(FieldText(page, 2), "23:59:59");
  // Slot n has its box at 49 + n and its start and end fields at 1 + 2n and 2 + 2n. Slot 5 is
  // therefore box 54 with fields 11 and 12, which are disabled as long as the box is off.
  EXPECT_EQ(QV_ELEMENT_GETVAL(page, 54), 0);
  EXPECT_EQ(QV_ELEMENT_GETSTATE(page, 11), 0);
  EXPECT_EQ(QV_ELEMENT_GETSTATE(page, 12), 0);

  gControlCalls.clear();
  QV_WIND_HIT_ELEMENT(page, 54);
  EXPECT_EQ(QV_ELEMENT_GETSTATE(page, 11), 1);
  EXPECT_EQ(QV_ELEMENT_GETSTATE(page, 12), 1);
  EXPECT_GE(Reports(), 1u);
  QVS out{};
  ASSERT_EQ(QV_STDPANE_EDIT_QVTSLOT_GET(ed, 0, &out), 1);
  EXPECT_FALSE(SlotEmpty(out.slots[1][5])) << "stored at once";

  // A time still being typed when the schedule is read counts.
  QV_WIND_SETFOCUS(page, 11);
  // The length is a string literal of its own because a hex escape takes in every hex digit after
  // it: "\x0809..." would not be read as 8 followed by the text.
  N_TN_SETTEXT(Field(page, 11), reinterpret_cast<ConstStringPtr>("\x08" "09:30:00"));
  // The field still has the focus here, so reading the schedule must first take in the unfinished
  // entry.
  ASSERT_EQ(QV_STDPANE_EDIT_QVTSLOT_GET(ed, 0, &out), 1);
  EXPECT_EQ(SMPTE_WORD(out.slots[1][5].start), SMPTE_MAKE(9, 30, 0, 0));

  QV_WIND_HIT_ELEMENT(page, 49);  // slot 0 off
  ASSERT_EQ(QV_STDPANE_EDIT_QVTSLOT_GET(ed, 0, &out), 1);
  EXPECT_TRUE(SlotEmpty(out.slots[1][0]));
  EXPECT_FALSE(SlotEmpty(out.slots[2][0])) << "other days keep theirs";
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);
  EXPECT_EQ(ed, nullptr);
}

TEST_F(StdPaneTest, TheExceptionBoxesStandForTheirFlagBits) {
  Host(QVRECT{10, 10, 288, 450});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, kQVSTDPANE_EXCEPTIONS, nullptr);
  ASSERT_NE(ed, nullptr);
  // The boxes do not follow the order of the bits: bit 5 belongs to box 4, and bits 1 to 4 to
  // boxes 5 to 8.
  const std::pair<u32, u16> bits[] = {{1u << 0, 3}, {1u << 1, 5}, {1u << 2, 6}, {1u << 3, 7}, {1u << 4, 8}, {1u << 5, 4}};
  for (auto [bit, box] : bits) {
    QVS s = Schedule(bit);
    ASSERT_EQ(QV_STDPANE_EDIT_QVTSLOT_SET(ed, 0, &s), 1);
    for (u16 b = 3; b <= 8; ++b) EXPECT_EQ(QV_ELEMENT_GETVAL(ed->page, b), b == box ? 1 : 0) << bit << " box " << b;
  }
  QVS s = Schedule(0);
  QV_STDPANE_EDIT_QVTSLOT_SET(ed, 0, &s);
  QV_WIND_HIT_ELEMENT(ed->page, 4);
  QV_WIND_HIT_ELEMENT(ed->page, 5);
  QVS out{};
  QV_STDPANE_EDIT_QVTSLOT_GET(ed, 0, &out);
  // Box 4 gives 32 and box 5 gives 2, so the flags read 34.
  EXPECT_EQ(out.flags, (1u << 5) | (1u << 1));
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);

  // Without the option the boxes are disabled.
  ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  for (u16 b = 3; b <= 8; ++b) EXPECT_EQ(QV_ELEMENT_GETSTATE(ed->page, b), 0) << b;
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);
}

TEST_F(StdPaneTest, ACancelledSlotDialogLeavesTheSchedule) {
  QVS s = Schedule();
  // Kept for the comparison after cancel. Unlike the duration dialog, this one must leave the
  // caller's value untouched.
  const QVS before = s;
  Drive(2017, [&](QVWIND* w, u32 turn) {
    QVWIND* range = QV_PANE_GET_SELECTED_WIND(w->paneSets);
    ASSERT_NE(range, nullptr);
    auto* ed = static_cast<QVSTDPANEEDIT*>(range->userData);
    if (turn == 0) {
      ASSERT_TRUE(QV_PANE_SELECT(ed->pane, 1, 1));  // Sunday
      // Box 49 switches off Sunday's first slot. The edit is made on turn 0 and the dialog
      // answered on a later one, so cancel has a stored edit to throw away.
      QV_WIND_HIT_ELEMENT(QV_PANE_GET_SELECTED_WIND(ed->pane), 49);
    } else {
      QV_WIND_HIT_ELEMENT(w, 2);
    }
  });
  EXPECT_EQ(QV_STDDLG_ASK_SLOT(&s, 0, nullptr), 0);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

  // OK on a day page takes the edit.
  Drive(2017, [&](QVWIND* w, u32 turn) {
    auto* ed = static_cast<QVSTDPANEEDIT*>(QV_PANE_GET_SELECTED_WIND(w->paneSets)->userData);
    if (turn == 0) {
      QV_PANE_SELECT(ed->pane, 1, 1);
      QV_WIND_HIT_ELEMENT(QV_PANE_GET_SELECTED_WIND(ed->pane), 49);
    } else {
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  });
  // The day page is still the selected one when OK is pressed, so its edits have to reach the
  // result from there.
  EXPECT_EQ(QV_STDDLG_ASK_SLOT(&s, 0, nullptr), 1);
  EXPECT_TRUE(SlotEmpty(s.slots[0][0]));
  EXPECT_FALSE(SlotEmpty(s.slots[1][0]));
}

TEST_F(StdPaneTest, TheStartAndEndFieldsOpenTheDateDialog) {
  Host(QVRECT{10, 10, 288, 450});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  // The text of a missing end date, kept to check that neither dialog changes it.
  const std::string noEnd = FieldText(ed->page, 2);
  std::string title;
  Drive(2008, [&](QVWIND* w, u32) {
    title = S(El(w, 11)->title);
    QV_WIND_HIT_ELEMENT(w, 2);
  });
  gControlCalls.clear();
  // The click opens the dialog and returns only when it is closed, so the title and the outcome
  // can be checked right after.
  QV_WIND_HIT_ELEMENT(ed->page, 2);
  EXPECT_EQ(title, "End Date:");
  EXPECT_EQ(ed->schedule.end.day, kQVS_NO_END) << "cancelled";
  EXPECT_EQ(Reports(), 0u);

  Drive(2008, [&](QVWIND* w, u32) {
    title = S(El(w, 11)->title);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  QV_WIND_HIT_ELEMENT(ed->page, 1);
  EXPECT_EQ(title, "Start Date:");
  QVT now{};
  QVT_GET(&now);
  // The clock is stopped, so the time read here is the one the dialog started from.
  EXPECT_EQ(ed->schedule.start.day, now.day) << "no start: the dialog starts from the clock";
  Str255 shown{};
  QVT_TO_STRING(&ed->schedule.start, kQVT_STYLE_ABBREV, 1, 1, 1, shown);
  // Only the first 63 characters of the date text are compared, which is as much as the field
  // shows.
  EXPECT_EQ(FieldText(ed->page, 1), S(shown).substr(0, 63));
  EXPECT_EQ(FieldText(ed->page, 2), noEnd);
  // The reports were last cleared before the cancelled dialog, so this one belongs to the
  // confirmed start date.
  EXPECT_EQ(Reports(), 1u);
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);
}

// ---- presets ----

TEST_F(StdPaneTest, WithoutARecordTheThreeBuiltInPresetsHaveNoStartAndNoEnd) {
  ASSERT_TRUE(_QV_STDPANE_PRESETS_LOAD());
  u32 count = 0;
  const QVSTDPANEPRESET* p = _QV_STDPANE_PRESETS(&count);
  ASSERT_EQ(count, 3u);
  const char* names[] = {"Every Day", "Weekdays", "Weekend"};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(S(p[i].name), names[i]);
    // Written out as numbers because these day values are also stored in the record; a changed
    // constant would then fail here.
    EXPECT_EQ(p[i].schedule.start.day, 0xFFFFFFFFu);
    EXPECT_EQ(p[i].schedule.end.day, 0x7FFFFFFFu);
    EXPECT_EQ(p[i].schedule.flags, 0u);
    for (int day = 0; day < 7; ++day) {
      // Day 0 is Sunday and day 6 Saturday, the same order as the slot array.
      const bool weekend = day == 0 || day == 6;
      const bool on = i == 0 || (i == 1 && !weekend) || (i == 2 && weekend);
      EXPECT_EQ(!SlotEmpty(p[i].schedule.slots[day][0]), on) << names[i] << " day " << day;
      for (int s = 1; s < kQVS_SLOTS; ++s) EXPECT_TRUE(SlotEmpty(p[i].schedule.slots[day][s]));
    }
  }
  EXPECT_FALSE(fs::exists(RecordPath())) << "nothing is written by a load";
}

TEST_F(StdPaneTest, ASavedPresetKeepsThirtyFiveCharactersAndIsOfferedToTheNextProcess) {
  Host(QVRECT{10, 10, 288, 450});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  // 0x21 sets the lowest and the highest of the six exception bits.
  QVS s = Schedule(0x21);
  s.start = QVT{8, 0, 0, 0, Gdn(2026, 12, 1)};
  s.end = QVT{18, 30, 0, 0, Gdn(2026, 12, 31)};
  s.slots[3][4].start = SMPTE_REC(SMPTE_MAKE(9, 0, 0, 0));
  s.slots[3][4].end = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  QV_STDPANE_EDIT_QVTSLOT_SET(ed, 0, &s);
  // Forty characters, five more than a preset's name keeps.
  const std::string name40 = "Morning news and the weather at eight o'";
  ASSERT_EQ(name40.size(), 40u);
  Drive(2009, [&](QVWIND* w, u32) {
    Str255 t{};
    QV_PSTR_FROM_C(t, name40.c_str());
    N_TN_SETTEXT(Field(w, 4), t);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  QV_WIND_HIT_ELEMENT(ed->page, 9);

  // The record: the three built-in presets and the new one, as they lie in memory.
  const std::vector<u8> bytes = FileBytes(RecordPath());
  // One preset is 1400 bytes: 56 for the name, start, end and flags, then 7 days of 24 slots with
  // 8 bytes each, which is 1344.
  ASSERT_EQ(bytes.size(), 4u * 1400u);
  const u8* p = bytes.data() + 3 * 1400;
  EXPECT_EQ(p[0], 35);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 1), 35), name40.substr(0, 35));
  // Copies the four bytes out instead of casting the pointer, so the offset needs no alignment.
  // The value is read in the machine's own byte order, as the record is a plain image of memory.
  auto u32At = [&](std::size_t at) {
    u32 v;
    std::memcpy(&v, p + at, 4);
    return v;
  };
  // The name takes 36 bytes, its length and 35 characters. The start follows with its hour at 36
  // and its day at 40, the end with its hour at 44 and its day at 48, and then the flags at 52.
  EXPECT_EQ(p[36], 8);
  EXPECT_EQ(u32At(40), Gdn(2026, 12, 1));
  EXPECT_EQ(p[44], 18);
  EXPECT_EQ(p[45], 30);
  EXPECT_EQ(u32At(48), Gdn(2026, 12, 31));
  EXPECT_EQ(u32At(52), 0x21u);
  // Wednesday's fifth slot is number 3 * 24 + 4 = 76, so it lies 608 bytes into the slots, at 664.
  const std::size_t slot = 56 + (3 * 24 + 4) * 8;
  EXPECT_EQ(u32At(slot), SMPTE_MAKE(9, 0, 0, 0));
  EXPECT_EQ(u32At(slot + 4), SMPTE_MAKE(10, 0, 0, 0));
  // Sunday's second slot, which was never set.
  EXPECT_EQ(u32At(56 + 8), kQVS_EMPTY);
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);

  // The next process reads the record the last one wrote and offers the preset in its list.
  _QV_STDPANE_PRESETS_FORGET();
  ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  std::vector<std::string> offered;
  Drive(2013, [&](QVWIND* w, u32 turn) {
    // Acts on the first turn only; otherwise the names would be collected again on each turn until
    // the dialog closes.
    if (turn) return;
    for (u32 i = 0;; ++i) {
      u32 count = 0;
      const QVSTDPANEPRESET* list = _QV_STDPANE_PRESETS(&count);
      if (i >= count) break;
      offered.push_back(S(list[i].name));
    }
    NROWVIEW* rv = static_cast<NROWVIEW*>(El(w, 1)->controlState);
    // Rows count from zero, so row 3 is the fourth preset, the saved one. Return then accepts it.
    N_RV_SELECT_ITEM(rv, 3);
    OS_INPUT_KEY(13, 0x24, 0);
  });
  QV_WIND_HIT_ELEMENT(ed->page, 10);
  ASSERT_EQ(offered.size(), 4u);
  EXPECT_EQ(offered[3], name40.substr(0, 35));
  QVS out{};
  QV_STDPANE_EDIT_QVTSLOT_GET(ed, 0, &out);
  EXPECT_EQ(std::memcmp(&out, &s, sizeof s), 0) << "the loaded preset's schedule";
  EXPECT_EQ(FieldText(ed->page, 1).empty(), false);
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);
}

TEST_F(StdPaneTest, ACancelledNameAddsNothingAndWritesNothing) {
  Host(QVRECT{10, 10, 288, 450});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  Drive(2009, [&](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 2); });
  // Button 9 asks for a name and only then adds the preset, so a cancel must leave both the list
  // and the disk alone.
  QV_WIND_HIT_ELEMENT(ed->page, 9);
  u32 count = 0;
  _QV_STDPANE_PRESETS(&count);
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(fs::exists(RecordPath()));
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);
}

TEST_F(StdPaneTest, LoadingWithShiftHeldAndRemovingDeleteThePresetFromTheRecord) {
  Host(QVRECT{10, 10, 288, 450});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  QVS s = Schedule(7);
  QV_STDPANE_EDIT_QVTSLOT_SET(ed, 0, &s);
  auto pick = [&](u32 row, u32 modifiers) {
    // the row selected, then return with the modifiers held
    Drive(2013, [row, modifiers](QVWIND* w, u32 turn) {
      if (turn) return;
      N_RV_SELECT_ITEM(static_cast<NROWVIEW*>(El(w, 1)->controlState), row);
      OS_INPUT_KEY(13, 0x24, modifiers);
    });
  };
  auto names = [] {
    std::vector<std::string> out;
    u32 count = 0;
    const QVSTDPANEPRESET* p = _QV_STDPANE_PRESETS(&count);
    for (u32 i = 0; i < count; ++i) out.push_back(S(p[i].name));
    return out;
  };
  // Row 1 is "Weekdays". With shift held, accepting the row deletes it and leaves the editor's
  // schedule as it was.
  pick(1, kOSMOD_SHIFT);
  QV_WIND_HIT_ELEMENT(ed->page, 10);
  OS_INPUT_KEY(0, 0, 0, 4);  // shift up
  // Lets the release of shift be taken in before the next dialog reads its keys.
  Drain();
  EXPECT_EQ(names(), (std::vector<std::string>{"Every Day", "Weekend"}));
  EXPECT_EQ(FileBytes(RecordPath()).size(), 2u * 1400u);
  QVS out{};
  QV_STDPANE_EDIT_QVTSLOT_GET(ed, 0, &out);
  EXPECT_EQ(out.flags, 7u) << "a deleted preset is not loaded";

  // Remove asks first: no keeps it, yes deletes it.
  for (auto [yes, left] : {std::pair<bool, size_t>{false, 2}, {true, 1}}) {
    // Row 0 is "Every Day" in both rounds. The answer no keeps it, so two presets are left, and
    // the second round deletes it.
    pick(0, 0);
    Drive(2004, [yes](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, yes ? 1 : 3); });
    QV_WIND_HIT_ELEMENT(ed->page, 11);
    EXPECT_EQ(names().size(), left);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Weekend"}));
  EXPECT_EQ(FileBytes(RecordPath()).size(), 1400u);
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);
}

TEST_F(StdPaneTest, ARemoveBeforeAnyLoadOffersNothing) {
  Host(QVRECT{10, 10, 288, 450});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  bool opened = false;
  Drive(2013, [&](QVWIND* w, u32) {
    opened = true;
    // Closes the list at once if it does open, so that a failure shows quickly and not after 200
    // turns.
    QV_DLG_DONE(w, 0);
  });
  QV_WIND_HIT_ELEMENT(ed->page, 11);
  EXPECT_FALSE(opened);
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);
}

TEST_F(StdPaneTest, AFailedWriteIsLoggedWithItsCodeAndShownAndTheListStaysChanged) {
  fs::create_directories(RecordPath());  // a folder where the record should go
  Host(QVRECT{10, 10, 288, 450});
  QVSTDPANEEDIT* ed = QV_STDPANE_EDIT_QVTSLOT_CREATE(host, 1, 0, nullptr);
  ASSERT_NE(ed, nullptr);
  // Saving brings up two dialogs in a row, the name and then the alert. Both steps must be in
  // place before the button is hit.
  Drive(2009, [&](QVWIND* w, u32) {
    N_TN_SETTEXT(Field(w, 4), reinterpret_cast<ConstStringPtr>("\x04Late"));
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  std::string alert;
  Drive(2004, [&](QVWIND* w, u32) {
    alert = FieldText(w, 5);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  // Drops earlier log lines, so a match below can only come from this save.
  lines.clear();
  QV_WIND_HIT_ELEMENT(ed->page, 9);
  EXPECT_EQ(alert, "The time slot presets could not be saved.");
  bool logged = false;
  for (const std::string& l : lines)
    if (l.find("Time slot presets not saved") != std::string::npos && l.find("Time Slot Presets") != std::string::npos)
      logged = true;
  EXPECT_TRUE(logged);
  u32 count = 0;
  const QVSTDPANEPRESET* p = _QV_STDPANE_PRESETS(&count);
  // The failed write does not take back the change: the new preset stays in memory behind the
  // three built-in ones.
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(S(p[3].name), "Late");
  QV_STDPANE_EDIT_QVTSLOT_REMOVE(&ed);
}

TEST_F(StdPaneTest, ARecordGivesItsWholePresetsOnly) {
  // The size is divided by 1400 and the rest dropped: 2 * 1400 + 700 gives two presets. A record
  // without one whole preset, such as 0 or 1399 bytes, gives the built-in three.
  struct Case {
    std::size_t size;
    u32 presets;
  } cases[] = {{0, 3}, {1399, 3}, {1400, 1}, {2 * 1400 + 700, 2}, {5 * 1400, 5}};
  for (const Case& c : cases) {
    std::vector<u8> record(c.size, 0xEE);
    // The length byte claims 200 characters where a name holds 35, so the parser has to cut it
    // down. The condition adds to the offset because a subtraction from an unsigned size below
    // 1400 would wrap around.
    for (std::size_t at = 0; at + 1400 <= c.size; at += 1400) record[at] = 200;  // too long a name
    ASSERT_TRUE(_QV_STDPANE_PRESETS_PARSE(record.data(), record.size()));
    u32 count = 0;
    const QVSTDPANEPRESET* p = _QV_STDPANE_PRESETS(&count);
    ASSERT_EQ(count, c.presets) << c.size;
    if (c.size >= 1400) {
      EXPECT_EQ(p[0].name[0], 35);
      // The fill pattern in the last preset's flags shows that it was read from the record and at
      // the right offset.
      EXPECT_EQ(p[count - 1].schedule.flags, 0xEEEEEEEEu);
    }
  }
}

}  // namespace
