// The typed text field as an element of a window: its init, the value operations with their text
// and notices, typed values and properties, and the field under the keyboard, the focus, the wheel
// and its context menus, driven through the event loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_sl.h"
#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "framework/dates_fixture.h"
#include "framework/dt.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "framework/tools.h"
#include "platform/os_clipboard.h"
#include "platform/os_locale.h"
#include "platform/os_menu.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_texted.h"

namespace {

using dates::Gdn;
using dates::S;
using P = dates::PStr;

// The clipboard type under which the edit and menu tests put text and read it back.
constexpr u32 kTEXT = 0x54455854;
enum : u8 { kKEY_TAB = 9, kKEY_RETURN = 13, kKEY_ESCAPE = 27, kKEY_LEFT = 28, kKEY_RIGHT = 29, kKEY_UP = 30 };

// Today is Saturday 19 December 2026 on the stopped clock; 25 frames per second.
class TypedField : public ControlsFixture {
 protected:
  // Created anew by SetUp for each test. TearDown kills it together with the dialogs that some
  // tests open.
  QVWIND* w = nullptr;
  // The frame rate in force before the test. The format is shared by the whole process, so
  // TearDown has to put it back for tests of other fixtures.
  i16 savedFormat = kSMPTE_25;

  // Pins what the expected texts depend on: the frame rate, the time zone, the date conventions
  // and the clock. The old rate is read before it is overwritten, and the clipboard is emptied so
  // that a test sees only what it copied itself.
  void SetUp() override {
    ControlsFixture::SetUp();
    savedFormat = SMPTE_GET_FORMAT();
    SMPTE_SET_FORMAT(kSMPTE_25);
    OS_LOCALE_SET_FIXED_ZONE(true, 3600, 0);
    _DT_INIT_CONVENTIONS();
    OS_CLOCK_SET_WALL_US(dates::WallUs(2026, 12, 19, 12, 0, 0));
    OS_CLIP_CLEAR();
    w = Window();
  }
  void TearDown() override {
    QV_STDDLG_TEST_SET_CAL(nullptr);
    _QV_WIND_KILL_ALL();
    _QV_CTXM_KILL_ALL();
    OS_CLIP_CLEAR();
    SMPTE_SET_FORMAT(savedFormat);
    OS_LOCALE_SET_FIXED_ZONE(false);
    _DT_INIT_CONVENTIONS();
    ControlsFixture::TearDown();
  }

  // A field on a fresh element of the window, in its focus chain.
  NTEXTFIELD* Field(u16 index, u16 type, f64 minimum, f64 maximum, u16 style = 0, QVWIND* in = nullptr,
                    QVRECT r = {0, 0, 0, 0}) {
    QVWIND* win = in ? in : w;
    // A bottom of 0 stands for no rectangle given. The fields are then stacked 30 apart and 16
    // high: index 1 spans 10 to 26 from the top, index 2 spans 40 to 56, so they do not overlap.
    if (r.bottom == 0) r = QVRECT{i16(10 + 30 * (index - 1)), 20, i16(26 + 30 * (index - 1)), 160};
    Add(win, kQVELEM_USER, index, r);
    // Fields join the focus chain in the order of their creation, and the Tab tests rely on that
    // order.
    QV_WIND_ADD_FOCUS(win, index);
    NTEXTFIELD* f = N_TN_INIT(nullptr, win, index, nullptr, type, style, nullptr, nullptr, 0, minimum, maximum);
    EXPECT_NE(f, nullptr);
    return f;
  }
  // Reads what the field displays, not what it holds: a password gives bullets here, and
  // N_TN_GETTEXT gives its real text.
  static std::string Text(const NTEXTFIELD* f) { return f->texted->te->text; }
  // Queues all the keys first and runs the event loop once afterwards, so a longer string is
  // handled in a single pass.
  static void Type(const std::string& keys, u32 modifiers = 0) {
    for (char c : keys) OS_INPUT_KEY(u8(c), 0, modifiers);
    Drain();
  }
  static void Key(u8 code, u32 modifiers = 0) {
    OS_INPUT_KEY(code, 0, modifiers);
    Drain();
  }
  // Counts the recorded value notices whose first argument is a: 0 reports a changed text, 1 a
  // changed value. Records pile up until gControlCalls is cleared, so most tests clear it just
  // before the step they measure.
  static size_t Notices(u16 a) { return Values(a).size(); }
  // Gives the start and the end of the selection as character offsets, the end exclusive: {0, 1}
  // is the first character alone.
  static std::pair<u32, u32> Selection(const NTEXTFIELD* f) {
    u32 s = 0, e = 0;
    QV_TEXTED_GET_SELECTION(f->texted, &s, &e);
    return {s, e};
  }
  // Starts from 0, which the tests read as no field having the focus. Element indexes therefore
  // begin at 1.
  static u16 FocusIndex() {
    u16 index = 0;
    QV_WIND_GETFOCUS(&index);
    return index;
  }
  // Gives the focus through the window, without a click or a key, and drains the queue so that the
  // field has selected its text or first digit before the test goes on.
  static void Focus(QVWIND* win, const NTEXTFIELD* f) {
    QV_WIND_SETFOCUS(win, i16(f->element->index));
    Drain();
  }
};

// Each row names a type, the range passed in, and the range, key filter and text expected after
// init. A range of 0 to 0 is replaced by a default for texts, passwords and dates but is kept for
// time codes.
TEST_F(TypedField, InitTakesTheElementWithTheTypesDefaults) {
  struct Case {
    u16 type;
    f64 minimum, maximum;
    f64 wantMinimum, wantMaximum;
    NTNKEYFILTER filter;
    const char* shown;
  };
  const Case cases[] = {
      {kNTN_TEXT, 0, 0, 0, 255, N_TN_ASCII_FILTER, ""},  // a text's length limit defaults to 255
      {kNTN_PASSWORD, 0, 0, 0, 255, N_TN_PW_FILTER, ""},
      {kNTN_INTEGER, -5, 0, -5, 0, N_TN_NUM_FILTER, "-5"},  // the value starts at the minimum
      {kNTN_DECIMAL, 0, 10, 0, 10, N_TN_FLOAT_FILTER, "0.0"},
      {kNTN_TIMECODE, 0, 0, 0, 0, N_TN_SMPTE_FILTER, "00:00:00:00"},
      {kNTN_TIMECODE_NO_FRAMES, 0, 0, 0, 0, N_TN_SMPTE_FILTER, "00:00:00"},
      {kNTN_HEX, 0, 255, 0, 255, N_TN_HEX_FILTER, "00"},
      {kNTN_DATE, 0, 0, -2147483647.0, 2147483647.0, N_TN_DATE_FILTER, ""},
  };
  u16 index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type);
    NTEXTFIELD* f = Field(index, c.type, c.minimum, c.maximum);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->element->kind, kQVELEM_TEXTFIELD);
    EXPECT_EQ(f->element->controlState, f);
    // With no block passed in, the element owns the field's memory. A caller's own block leaves
    // ownedState null.
    EXPECT_EQ(f->element->ownedState, f);
    EXPECT_EQ(f->minimum, c.wantMinimum);
    EXPECT_EQ(f->maximum, c.wantMaximum);
    EXPECT_EQ(f->keyFilter, c.filter);
    EXPECT_EQ(f->step, 1.0);
    // Every type starts with the day of the stopped clock, including those that never show a date.
    EXPECT_EQ(f->dayNumber, u32(Gdn(2026, 12, 19)));
    // The text of a date field straight after init is left unchecked. The date display is tested
    // after the loop, with a known separator.
    if (c.type != kNTN_DATE) {
      EXPECT_EQ(Text(f), c.shown);
    }
    ++index;
  }
  // the date field shows today once it holds a day
  gDATE.separator = '.';
  // The separator is set before the value because the text is built when the value is stored.
  NTEXTFIELD* date = Field(index, kNTN_DATE, 0, 0);
  N_TN_SETVALGDN(date, u32(Gdn(2026, 12, 19)));
  EXPECT_EQ(Text(date), "19.12.2026 Sat");

  // nothing to take over
  EXPECT_EQ(N_TN_INIT(nullptr, nullptr, 1, nullptr, kNTN_TEXT, 0, nullptr, nullptr, 0, 0, 0), nullptr);
  // The window has no element of index 99, so there is nothing to attach to and init returns null,
  // as it does without a window.
  EXPECT_EQ(N_TN_INIT(nullptr, w, 99, nullptr, kNTN_TEXT, 0, nullptr, nullptr, 0, 0, 0), nullptr);
}

TEST_F(TypedField, TimeCodesTakeTheMonospacedFaceAndLinesFollowTheHeight) {
  Add(w, kQVELEM_USER, 1, {10, 10, 50, 200});
  NTEXTFIELD* tc =
      N_TN_INIT_EXTENDED(nullptr, w, 1, P("TC"), kNTN_TIMECODE, 0, 11, P("Geneva CY"), 0, 0, 0);
  ASSERT_NE(tc, nullptr);
  // The caller asked for Geneva CY at 11 points. A time code overrides both the face and the size.
  EXPECT_EQ(S(tc->fontName), "Monaco CY");
  EXPECT_EQ(tc->fontSize, 10);
  EXPECT_TRUE(tc->state & kNTN_STATE_NO_DRAG);
  EXPECT_TRUE(tc->style & kNTN_STYLE_SINGLE_LINE);  // every numeric type is one line
  EXPECT_FALSE(tc->texted->te->autoView);
  EXPECT_EQ(S(tc->element->title), "TC");
  // The menu is registered by init itself, so it is there before any click.
  ASSERT_EQ(gNUM_CNTXTMENUS, 1);
  EXPECT_EQ(gCNTXTMENUS[0].menuId, kNTN_MENU_TIMECODE);

  // a text of one line's height is single-line; of three it keeps several lines and a scroll bar
  Add(w, kQVELEM_USER, 2, {60, 10, 76, 200});
  // The element is 16 high, room for one line of this font. Init therefore adds the single-line
  // style and drops the scroll bar that was asked for.
  NTEXTFIELD* one = N_TN_INIT_EXTENDED(nullptr, w, 2, nullptr, kNTN_LINES, kNTN_STYLE_SCROLL_BAR, 12, nullptr, 0, 0, 0);
  EXPECT_TRUE(one->style & kNTN_STYLE_SINGLE_LINE);
  EXPECT_FALSE(one->style & kNTN_STYLE_SCROLL_BAR);
  EXPECT_EQ(one->scrollBar, 0);

  Add(w, kQVELEM_USER, 3, {90, 10, 140, 200});
  NTEXTFIELD* lines = N_TN_INIT_EXTENDED(nullptr, w, 3, nullptr, kNTN_LINES, kNTN_STYLE_SCROLL_BAR, 12, nullptr, 0, 0, 0);
  EXPECT_FALSE(lines->style & kNTN_STYLE_SINGLE_LINE);
  EXPECT_TRUE(lines->state & kNTN_STATE_KEEP_SELECTION);
  // The right edge moves from 200 to 182, which gives 18 pixels to the bar.
  EXPECT_EQ(lines->element->rect.right, 182);  // narrowed for the scroll bar
  ASSERT_NE(lines->scrollBar, 0);
  // The bar is an element of its own in the same window. It names the field by linkedIndex, and
  // the field names it by scrollBar.
  QVELEMENT* bar = QV_ELEMENT_FIND_BY_INDEX(w->elements, lines->scrollBar);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->kind, kQVELEM_SLIDER);
  EXPECT_EQ(bar->linkedIndex, 3);
  EXPECT_EQ(static_cast<NSLIDER*>(bar->controlState)->unitSize, 16);

  // killing the field takes its scroll bar and its context menu with it
  const u16 barIndex = lines->scrollBar;
  // The bar's index is copied first because the field's memory belongs to the element and must not
  // be read once the element is killed.
  QV_ELEMENT_KILL(w, lines->element);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, barIndex), nullptr);
  QV_ELEMENT_KILL(w, tc->element);
  // Another text field is still alive here, so a count of 0 also shows that the text fields
  // registered no menu of their own.
  EXPECT_EQ(gNUM_CNTXTMENUS, 0);
}

// Init clears a block passed in by the caller except for drawRefcon: value goes from 5 to 0 while
// 77 stays. Killing the element does not free the block but nulls its element and texted pointers,
// so the caller can tell that it is detached.
TEST_F(TypedField, ACallersBlockKeepsItsDrawRefconAndOutlivesTheElement) {
  NTEXTFIELD block{};
  block.drawRefcon = 77;
  block.value = 5;
  Add(w, kQVELEM_USER, 1);
  ASSERT_EQ(N_TN_INIT(&block, w, 1, nullptr, kNTN_INTEGER, 0, nullptr, nullptr, 0, 0, 10), &block);
  EXPECT_EQ(block.drawRefcon, 77u);
  EXPECT_EQ(block.value, 0);
  EXPECT_EQ(block.element->ownedState, nullptr);
  QV_ELEMENT_KILL(w, block.element);
  EXPECT_EQ(block.element, nullptr);
  EXPECT_EQ(block.texted, nullptr);
}

TEST_F(TypedField, TheLabelComesFromAStringListAndDatesFromMacSeconds) {
  Add(w, kQVELEM_USER, 1);
  NTEXTFIELD* f = N_TN_INIT_STR(nullptr, w, 1, 2051, 72, kNTN_DATE, 0, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(S(f->element->title), "Date out of range");
  // Five hours are added so that the test shows the time of day being dropped: the day is kept,
  // and reading it back gives its midnight.
  const u32 seconds = DT_GDN_TO_MAC(Gdn(2024, 2, 29)) + 3600 * 5;
  N_TN_SETVALDATEMAC(f, seconds);
  EXPECT_EQ(f->dayNumber, u32(Gdn(2024, 2, 29)));
  EXPECT_EQ(N_TN_GETVALDATEMAC(f), DT_GDN_TO_MAC(Gdn(2024, 2, 29)));  // at midnight
}

// Each row puts a text into a field and commits it. A row checks the normalised text and whether a
// value notice went out. The notice depends on the typed value differing from the held one: 250 in
// a field holding 0 is reported although 100 is stored. A date without a year takes the year of
// the stopped clock, so 3.4 becomes 3 April 2026.
TEST_F(TypedField, CommitsShowTheValueAndReportWhatChanged) {
  struct Case {
    u16 type;
    f64 minimum, maximum;
    u8 order, separator;
    const char* typed;
    const char* shown;
    size_t valueNotices;  // a = 1
  };
  const Case cases[] = {
      {kNTN_INTEGER, 0, 100, kDT_ORDER_DMY, '.', "250", "100", 1},  // clamped, yet 250 differed
      {kNTN_INTEGER, 0, 100, kDT_ORDER_DMY, '.', "", "0", 0},       // empty is 0, as held
      {kNTN_INTEGER, 0, 100, kDT_ORDER_DMY, '.', "0", "0", 0},
      {kNTN_TIMECODE, 0, 0, kDT_ORDER_DMY, '.', "99:99:99:99", "23:59:59:24", 1},
      {kNTN_TIMECODE, 0, 0, kDT_ORDER_DMY, '.', "12:34:56:29", "12:34:56:24", 1},
      {kNTN_TIMECODE, 0, 0, kDT_ORDER_DMY, '.', "--:--:--:--", "--:--:--:--", 1},
      {kNTN_HEX, 0, 65535, kDT_ORDER_DMY, '.', "ab", "00AB", 1},
      {kNTN_DATE, 0, 0, kDT_ORDER_DMY, '.', "3.4", "03.04.2026 Fri", 1},
      {kNTN_DATE, 0, 0, kDT_ORDER_DMY, '.', "3.4.26", "03.04.2026 Fri", 1},
      {kNTN_DATE, 0, 0, kDT_ORDER_DMY, '.', "", "", 0},  // no date, and no notice
      {kNTN_DATE, 0, 0, kDT_ORDER_MDY, '/', "4/3/2026", "04/03/2026 Fri", 1},
  };
  u16 index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " \"" << c.typed << "\"");
    // Order and separator are global and steer both reading and showing a date, so they are set
    // before the field exists. In day-month order 3.4 is 3 April, and in month-day order 4/3/2026
    // is the same day.
    gDATE.order = c.order;
    gDATE.separator = c.separator;
    NTEXTFIELD* f = Field(index++, c.type, c.minimum, c.maximum);
    N_TN_SETTEXT(f, P(c.typed));
    // Setting the text can send notices of its own. They are cleared so that only those of the
    // commit are counted.
    gControlCalls.clear();
    _N_TN_TEXTTOVAL(f);
    EXPECT_EQ(Text(f), c.shown);
    EXPECT_EQ(Notices(1), c.valueNotices);
  }
}

// The two failures differ. A real day outside the range replaces the text with a message, while a
// text that is no date at all only beeps. In both cases the field keeps the day it held.
TEST_F(TypedField, ADateOutOfRangeShowsTheRangeTextAndABadOneBeeps) {
  const u32 today = u32(Gdn(2026, 12, 19));
  NTEXTFIELD* f = Field(1, kNTN_DATE, today - 10, today + 10);
  N_TN_SETVALGDN(f, today);
  gDATE.separator = '.';

  N_TN_SETTEXT(f, P("1.1.2020"));
  gControlCalls.clear();
  _N_TN_TEXTTOVAL(f);
  EXPECT_EQ(Text(f), "Date out of range");
  EXPECT_EQ(f->dayNumber, today);
  EXPECT_EQ(Notices(0), 1u);  // the text changed
  EXPECT_EQ(Notices(1), 0u);

  // There is no day 45 in a month, so this cannot be read as a date. The commit sends no notice of
  // any kind.
  N_TN_SETTEXT(f, P("45.2"));
  gControlCalls.clear();
  _N_TN_TEXTTOVAL(f);
  EXPECT_EQ(Beeps(), 1u);
  EXPECT_EQ(f->dayNumber, today);
  EXPECT_TRUE(gControlCalls.empty());
}

TEST_F(TypedField, SetTextReportsOnlyAChangeAndPasswordsKeepTheirText) {
  NTEXTFIELD* text = Field(1, kNTN_TEXT, 0, 0);
  N_TN_SETTEXT(text, P("abc"));
  EXPECT_EQ(Notices(0), 1u);
  // The same text again leaves the count at 1, because the notice follows a change and not the
  // call.
  N_TN_SETTEXT(text, P("abc"));
  EXPECT_EQ(Notices(0), 1u);
  N_TN_SETTEXT(text, P("abd"));
  EXPECT_EQ(Notices(0), 2u);
  Str255 out;
  N_TN_GETTEXTMAX(text, out, 2);
  EXPECT_EQ(S(out), "ab");
  // A negative limit counts as no room and yields an empty string.
  N_TN_GETTEXTMAX(text, out, -4);
  EXPECT_EQ(S(out), "");

  NTEXTFIELD* pw = Field(2, kNTN_PASSWORD, 0, 0);
  gControlCalls.clear();
  const std::string twenty = "abcdefghijklmnopqrst";
  N_TN_SETTEXT(pw, P(twenty));
  // The display stops at 16 bullets although 20 characters are held, so the number of bullets does
  // not give the length of a longer password.
  EXPECT_EQ(Text(pw), std::string(16, char(kNTN_BULLET)));
  N_TN_GETTEXT(pw, out);
  EXPECT_EQ(S(out), twenty);
  EXPECT_EQ(Notices(0), 1u);
  // a password too long for the field changes nothing and reports nothing
  N_TN_SETTEXT(pw, P(std::string(33, 'x')));
  N_TN_GETTEXT(pw, out);
  EXPECT_EQ(S(out), twenty);
  EXPECT_EQ(Text(pw), std::string(16, char(kNTN_BULLET)));
  EXPECT_EQ(Notices(0), 1u);
  // a destination too short for the password is left alone
  out[0] = 1;
  out[1] = 'z';
  // The buffer holds the one-character string "z" beforehand. The password has 20 characters and
  // the limit is 5: unlike a plain text, a password is not cut to fit, so the buffer keeps its
  // content.
  N_TN_GETTEXTMAX(pw, out, 5);
  EXPECT_EQ(S(out), "z");
}

// A change of type resets the held values, filter, text and context menu, but it takes the range
// exactly as given. That differs from init, where a text with a maximum of 0 gets 255.
TEST_F(TypedField, ChangingTheTypeClearsTheValuesAndAppliesNoDefaults) {
  NTEXTFIELD* f = Field(1, kNTN_TIMECODE, 0, 0);
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME(1000));
  ASSERT_EQ(gNUM_CNTXTMENUS, 1);
  EXPECT_EQ(N_TN_CHANGE_TYPE(f, kNTN_LINES, nullptr, 0, 0), 1);
  EXPECT_EQ(f->type, kNTN_LINES);
  EXPECT_EQ(f->maximum, 0);  // no default length
  EXPECT_EQ(f->timeCode, 0u);
  EXPECT_EQ(f->keyFilter, N_TN_ASCII_FILTER);
  EXPECT_EQ(Text(f), "");
  EXPECT_EQ(gNUM_CNTXTMENUS, 0);
  EXPECT_TRUE(f->element->flags & kQVELEM_VISIBLE);

  EXPECT_EQ(N_TN_CHANGE_TYPE(f, kNTN_INTEGER, N_TN_HEX_FILTER, 3, 9), 1);
  EXPECT_EQ(f->keyFilter, N_TN_HEX_FILTER);  // the given filter wins
  // The new range is 3 to 9 and the value is still 0, so after a change of type the value can lie
  // outside the range until the next one is set.
  EXPECT_EQ(Text(f), "0");                   // the value is cleared, not clamped
  EXPECT_EQ(N_TN_CHANGE_TYPE(nullptr, kNTN_TEXT, nullptr, 0, 0), 0);
}

// Goes through the element's typed messages rather than the field's own functions. Reads convert
// in different ways: a 16-bit read keeps the low bits, an unsigned 32-bit read turns negatives
// into 0, and dates and durations fill in structures.
TEST_F(TypedField, TypedValuesReadAndWriteThroughTheValueOperations) {
  NTEXTFIELD* num = Field(1, kNTN_INTEGER, -100, 70000);
  NTEXTFIELD* tc = Field(2, kNTN_TIMECODE, 0, 0);
  NTEXTFIELD* hex = Field(3, kNTN_HEX, 0, 4294967295.0);
  NTEXTFIELD* date = Field(4, kNTN_DATE, 0, 0);
  NTEXTFIELD* holder = Field(5, kNTN_DAY_HOLDER, 0, 0);
  auto set = [&](NTEXTFIELD* f, u16 type, const void* v) {
    return QV_ELEMENT_SETVAL_BY_TYPE(f->element->window, f->element->index, type, const_cast<void*>(v));
  };
  auto get = [&](NTEXTFIELD* f, u16 type, void* out) { QV_ELEMENT_GETVAL_BY_TYPE(f->element->window, f->element->index, type, out); };

  const i16 minus = -42;
  EXPECT_EQ(set(num, kQVVAL_I16, &minus), 0u);
  EXPECT_EQ(Text(num), "-42");
  u32 big = 90000;
  set(num, kQVVAL_U32, &big);
  EXPECT_EQ(num->value, 70000);  // clamped
  u16 word = 0;
  get(num, kQVVAL_U16, &word);
  // 70000 does not fit in 16 bits, so the read yields 4464, its low word, and is not limited to
  // 65535.
  EXPECT_EQ(word, 70000 & 0xFFFF);
  const f32 half = 2.5f;
  set(num, kQVVAL_F32, &half);
  f32 back = 0;
  get(num, kQVVAL_F32, &back);
  // An integer field keeps the fraction it was given. Only its display is whole.
  EXPECT_EQ(back, 2.5f);
  const i16 below = -500;
  set(num, kQVVAL_I16, &below);
  // Starts at 1 so that the expected 0 proves the read wrote something.
  u32 asUnsigned = 1;
  get(num, kQVVAL_U32, &asUnsigned);
  EXPECT_EQ(asUnsigned, 0u);  // a negative value reads as 0
  const u32 step = 5;
  set(num, kQVVAL_STEP, &step);
  EXPECT_EQ(num->step, 5);

  // At 25 frames per second an hour is 90000 frames, so 90012 frames are one hour and 12 frames.
  const u32 time = SMPTE_FRAMES2TIME(25 * 3600 + 12);
  set(tc, kQVVAL_TC, &time);
  EXPECT_EQ(Text(tc), "01:00:00:12");
  QVD d{};
  get(tc, kQVVAL_DURATION, &d);
  EXPECT_EQ(d.hours, 1);
  EXPECT_EQ(d.frames, 12);
  EXPECT_EQ(d.frameTotal, 25u * 3600 + 12);
  QVT t{};
  // A time code has no day. The 99 shows that the read overwrites the field with 0 and does not
  // skip it.
  t.day = 99;
  get(tc, kQVVAL_DATE, &t);
  EXPECT_EQ(t.day, 0u);
  EXPECT_EQ(t.hour, 1);
  EXPECT_EQ(t.frame, 12);
  QVD two{};
  // Only the minutes are filled in and frameTotal stays 0, so the time has to come from the
  // separate parts.
  two.minutes = 2;
  set(tc, kQVVAL_DURATION, &two);
  EXPECT_EQ(Text(tc), "00:02:00:00");

  const u32 h = 0xAB;
  set(hex, kQVVAL_HEX, &h);
  // The number of digits follows the maximum: eight for 4294967295, where 65535 gives four and 255
  // gives two.
  EXPECT_EQ(Text(hex), "000000AB");
  EXPECT_EQ(hex->value, 171);

  const QVT day{0, 0, 0, 0, u32(Gdn(2025, 1, 15))};
  set(date, kQVVAL_DATE, &day);
  EXPECT_EQ(date->dayNumber, u32(Gdn(2025, 1, 15)));
  u32 asDay = 0;
  get(date, kQVVAL_U32, &asDay);
  EXPECT_EQ(asDay, u32(Gdn(2025, 1, 15)));
  QVT untouched{1, 2, 3, 4, 5};
  get(date, kQVVAL_DATE, &untouched);  // a date field's typed date is written, not read
  EXPECT_EQ(untouched.day, 5u);

  set(holder, kQVVAL_DATE, &day);
  // Preset to nines so that the zero hour below is seen to be written by the read.
  QVT held{9, 9, 9, 9, 0};
  get(holder, kQVVAL_DATE, &held);
  EXPECT_EQ(held.day, u32(Gdn(2025, 1, 15)));
  EXPECT_EQ(held.hour, 0);
  EXPECT_EQ(Text(holder), "");  // no text of its own

  NTEXTFIELD* text = Field(6, kNTN_TEXT, 0, 0);
  set(text, kQVVAL_CSTR, "plain");
  char c[256];
  get(text, kQVVAL_CSTR, c);
  EXPECT_STREQ(c, "plain");
  Str255 p;
  set(text, kQVVAL_PSTR, P("other").s);
  get(text, kQVVAL_PSTR, p);
  EXPECT_EQ(S(p), "other");
  // a text longer than a string is cut at 255 characters with its zero
  const std::string longText(400, 'q');
  set(text, kQVVAL_CSTR, longText.c_str());
  get(text, kQVVAL_CSTR, c);
  EXPECT_EQ(std::strlen(c), 255u);
}

TEST_F(TypedField, PropertiesSetReadOnlyAndTheUnit) {
  NTEXTFIELD* f = Field(1, kNTN_INTEGER, 0, 100);
  // Properties are addressed here through the element's own handle with index 0, not through the
  // window and the element's index.
  QVWIND* self = QV_ELEMENT_SELF(f->element);
  QV_ELEMENT_SET_PROPERTY(self, 0, kNTN_PROP_UNIT, const_cast<u8*>(P("kg").s));
  N_TN_SETVAL(f, 5);
  EXPECT_EQ(Text(f), "5 kg");
  QV_ELEMENT_SET_PROPERTY(self, 0, kNTN_PROP_UNIT, const_cast<u8*>(P("a unit much too long").s));
  // The unit is held in 15 characters at most, so a longer one must not run over the space behind
  // it.
  EXPECT_LE(f->unit[0], 15);
  QV_ELEMENT_SET_PROPERTY_BY_VAL(self, 0, kNTN_PROP_READ_ONLY, 1);
  EXPECT_TRUE(f->state & kNTN_STATE_READ_ONLY);
  QV_ELEMENT_SET_PROPERTY_BY_VAL(self, 0, kNTN_PROP_READ_ONLY, 0);
  EXPECT_FALSE(f->state & kNTN_STATE_READ_ONLY);
  u32 length = 0;
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_PROP_GET, kNTN_PROP_TEXT_LENGTH,
                                        reinterpret_cast<std::uintptr_t>(&length), 0),
            1u);
  // The property counts the characters of the displayed text, not the digits of the value.
  EXPECT_EQ(length, Text(f).size());
}

// ---- keys ----

TEST_F(TypedField, TheEighthDigitCommitsAndMovesTheFocusOn) {
  NTEXTFIELD* tc = Field(1, kNTN_TIMECODE, 0, 0);
  // The second field gives the focus somewhere to go, so moving on can be told from staying.
  NTEXTFIELD* next = Field(2, kNTN_INTEGER, 0, 100);
  Focus(w, tc);
  EXPECT_EQ(Selection(tc), (std::pair<u32, u32>{0, 1}));
  gControlCalls.clear();
  Type("1234");
  EXPECT_EQ(Text(tc), "12:34:00:00");
  EXPECT_EQ(_N_TN_DIGIT(tc), 4);
  // A digit's offset is its number plus one for each colon before it. Digit 4 has two colons
  // before it and sits at offset 6.
  EXPECT_EQ(Selection(tc), (std::pair<u32, u32>{6, 7}));
  EXPECT_EQ(FocusIndex(), 1);
  Type("5699");  // frames 99 at 25 fps
  EXPECT_EQ(Text(tc), "12:34:56:24");
  EXPECT_EQ(tc->timeCode, SMPTE_FRAMES2TIME(((12 * 60 + 34) * 60 + 56) * 25 + 24));
  EXPECT_EQ(FocusIndex(), next->element->index);
  EXPECT_EQ(Notices(1), 8u);  // each digit committed a new value
}

// Calls the key filter directly with a chosen digit. A result of 0 means that the field used the
// key, and the key is then set to 0. A result of 1 passes the key on to the window, and the digit
// becomes the digit count, 8 or 6 without frames, which stands for no digit selected.
TEST_F(TypedField, TheDigitCursorMovesWrapsAndLeavesAtTheEnds) {
  struct Case {
    u16 type;
    u8 from;
    u8 key;
    bool shift;
    u8 to;
    bool leaves;  // the key goes on to the window
  };
  const Case cases[] = {
      {kNTN_TIMECODE, 3, kKEY_RIGHT, false, 4, false},
      {kNTN_TIMECODE, 7, kKEY_RIGHT, false, 0, false},  // wraps to the hours
      {kNTN_TIMECODE, 7, kKEY_TAB, false, 8, true},     // Tab leaves the field
      {kNTN_TIMECODE, 0, kKEY_LEFT, false, 0, false},
      {kNTN_TIMECODE, 0, kKEY_TAB, true, 8, true},
      {kNTN_TIMECODE, 5, kKEY_TAB, true, 4, false},
      {kNTN_TIMECODE, 3, 8, false, 2, false},            // backspace moves left, deletes nothing
      {kNTN_TIMECODE, 3, 6, false, 2, false},            // so does forward delete
      {kNTN_TIMECODE_NO_FRAMES, 5, kKEY_RIGHT, false, 0, false},
      {kNTN_TIMECODE_NO_FRAMES, 5, kKEY_TAB, false, 6, true},
  };
  NTEXTFIELD* f = Field(1, kNTN_TIMECODE, 0, 0);
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME(1000));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " digit " << int(c.from) << " key " << int(c.key));
    // Changing the type clears the time code, so the same 1000 frames, 40 seconds, are set again.
    if (f->type != c.type) {
      N_TN_CHANGE_TYPE(f, c.type, nullptr, 0, 0);
      N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME(1000));
    }
    const std::string before = Text(f);
    // The filter gets Shift from the keyboard state and not with the key, so the state is set for
    // each case and reset after the loop.
    _Mac_Carbon_KeyModifiers(c.shift ? u32(kOSMOD_SHIFT) : 0u);
    _N_TN_SET_DIGIT(f, c.from);
    u16 key = c.key;
    EXPECT_EQ(_N_TN_HANDLE_FILTER(f->texted, kQVTEXTED_MSG_KEY, &key, reinterpret_cast<std::uintptr_t>(f)),
              c.leaves ? 1u : 0u);
    EXPECT_EQ(_N_TN_DIGIT(f), c.to);
    if (!c.leaves) {
      EXPECT_EQ(key, 0);
      // Skips one colon per full pair of digits: digit 4 is at offset 6 and digit 7 at offset 10.
      const u32 at = c.to + c.to / 2;
      EXPECT_EQ(Selection(f), (std::pair<u32, u32>{at, at + 1}));
    }
    // None of these keys may alter the time, not even backspace and forward delete.
    EXPECT_EQ(Text(f), before);
  }
  _Mac_Carbon_KeyModifiers(0);
}

// A step changes only the selected digit. At the tens of hours 12 becomes 22, and the next step
// would give 32, which is past the day, so the time stays. A minus replaces the whole time code,
// while a letter is ignored.
TEST_F(TypedField, UpAndDownStepTheDigitAndAMinusSetsNoTime) {
  NTEXTFIELD* f = Field(1, kNTN_TIMECODE, 0, 0);
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME(12 * 3600 * 25));
  Focus(w, f);  // digit 0, ten hours
  gControlCalls.clear();
  Key(kKEY_UP);
  EXPECT_EQ(Text(f), "22:00:00:00");
  Key(kKEY_UP);
  EXPECT_EQ(Text(f), "22:00:00:00");  // would leave the day
  EXPECT_EQ(Notices(1), 2u);          // the step reports even when it cannot move
  Type("-");
  EXPECT_EQ(f->timeCode, kSMPTE_NO_TIME);
  EXPECT_EQ(Text(f), "--:--:--:--");
  Type("x");
  EXPECT_EQ(Text(f), "--:--:--:--");
}

TEST_F(TypedField, NumbersStepByKeysAndWheelAndStopAtTheirBound) {
  NTEXTFIELD* f = Field(1, kNTN_INTEGER, 0, 10);
  N_TN_SETVAL(f, 9);
  Focus(w, f);
  gControlCalls.clear();
  Key(kKEY_UP);
  EXPECT_EQ(Text(f), "10");
  EXPECT_TRUE(f->state & kNTN_STATE_AT_MAX);
  Key(kKEY_UP);
  EXPECT_EQ(Text(f), "10");
  // The result 0 tells the caller that the value did not move. The step still sends its notice,
  // which makes three: one for 9 to 10 and two at the bound.
  EXPECT_EQ(N_TN_INCREMENT(f), 0);  // a held arrow stops here
  EXPECT_EQ(Notices(1), 3u);

  i16 delta = -1;
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0), 1u);
  EXPECT_EQ(f->value, 9);
  // From 9 a turn of 3 would reach 12. The value stops at the maximum of 10.
  delta = 3;
  QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
  EXPECT_EQ(f->value, 10);
  // a field that takes no focus ignores the wheel
  QV_WIND_REMOVE_FOCUS(w, f->element->index);
  // The turn would lower the value if it were taken. The result 0 reports that the element did not
  // use the message.
  delta = -1;
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0), 0u);
  EXPECT_EQ(f->value, 10);
}

// The element's value is the number of the chosen menu item, counted from 1, and the text follows
// it. The up key raises the number, so it moves down the menu from red to green.
TEST_F(TypedField, AListFieldStepsThroughItsMenuItems) {
  NTEXTFIELD* f = Field(1, kNTN_LIST, 0, 0);
  QVMENU* menu = QV_MENU_NEW(900, P("Choices"));
  QV_MENU_APPEND_ITEM(menu, P("red"), 1, 0);
  QV_MENU_APPEND_ITEM(menu, P("green"), 2, 0);
  f->element->menu = menu;
  Focus(w, f);
  Key(kKEY_UP);
  EXPECT_EQ(f->element->value, 1u);
  EXPECT_EQ(Text(f), "red");
  Key(kKEY_UP);
  // The menu has two items, so the third press stays on the second and does not wrap to the first.
  Key(kKEY_UP);
  EXPECT_EQ(f->element->value, 2u);
  EXPECT_EQ(Text(f), "green");
  // This key steps back. The first press reaches item 1 and the second stays there rather than
  // returning to 0, no choice.
  Key(31);
  Key(31);
  EXPECT_EQ(f->element->value, 1u);
  EXPECT_EQ(Text(f), "red");
}

TEST_F(TypedField, ReturnActsAsTabOutsideDialogsAndEndsTheEditInThem) {
  NTEXTFIELD* a = Field(1, kNTN_INTEGER, 0, 100);
  NTEXTFIELD* b = Field(2, kNTN_INTEGER, 0, 100);
  Focus(w, a);
  Key(kKEY_RETURN);
  EXPECT_EQ(FocusIndex(), b->element->index);
  // Escape takes the focus away altogether instead of passing it to another field.
  Key(kKEY_ESCAPE);
  EXPECT_EQ(FocusIndex(), 0);

  QVWIND* dialog = QV_WIND_NEW_EXT(0, kQVVIEW_DIALOG, ControlHook, nullptr, 0, nullptr, 0);
  QV_WIND_SHOW(dialog);
  NTEXTFIELD* c = Field(1, kNTN_INTEGER, 0, 100, 0, dialog);
  Field(2, kNTN_INTEGER, 0, 100, 0, dialog);
  Focus(dialog, c);
  // The dialog has a second field that a Tab would reach, so an index of 0 shows that Return ended
  // the edit.
  Key(kKEY_RETURN);
  EXPECT_EQ(FocusIndex(), 0);

  // a text of several lines takes Return into the text
  NTEXTFIELD* lines = Field(3, kNTN_LINES, 0, 0, 0, w, {100, 20, 150, 160});
  Focus(w, lines);
  Type("a");
  Key(kKEY_RETURN);
  EXPECT_EQ(FocusIndex(), lines->element->index);
  // Return arrives in the text as a carriage return, the line break of these texts.
  EXPECT_EQ(Text(lines), "a\r");
}

// The in-place style keeps the focus after the last digit, where an ordinary time code would hand
// it to field 2. The end of the edit is left to the owner of the window, who is told by a message.
TEST_F(TypedField, AnInPlaceEditorCommitsItsLastDigitWithoutMovingOn) {
  NTEXTFIELD* f = Field(1, kNTN_TIMECODE, 0, 0, kNTN_STYLE_IN_PLACE);
  Field(2, kNTN_INTEGER, 0, 10);
  EXPECT_TRUE(f->state & kNTN_STATE_IN_PLACE);
  Focus(w, f);
  Type("01020304");
  EXPECT_EQ(Text(f), "01:02:03:04");
  EXPECT_EQ(FocusIndex(), 1);
  gControlCalls.clear();
  Key(kKEY_RETURN);  // ends the edit through the owner
  // In these notices a is the key that ended the edit and b, checked in the next test, is the
  // index of the element.
  ASSERT_EQ(Calls(33).size(), 1u);
  EXPECT_EQ(Calls(33)[0].a, kKEY_RETURN);
}

TEST_F(TypedField, EditEndKeysGoToTheOwnerAndAreSwallowed) {
  NTEXTFIELD* a = Field(1, kNTN_TEXT, 0, 0, kNTN_STYLE_EDIT_END_KEYS);
  Field(2, kNTN_TEXT, 0, 0);
  Focus(w, a);
  gControlCalls.clear();
  Key(kKEY_TAB);
  const std::vector<ControlCall> ends = Calls(33);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].a, kKEY_TAB);
  EXPECT_EQ(ends[0].b, a->element->index);
  EXPECT_EQ(FocusIndex(), a->element->index);  // the owner ends the edit, not the Tab
}

TEST_F(TypedField, ReadOnlyFieldsTakeNoTypingAndPasswordsFilterEveryKey) {
  NTEXTFIELD* f = Field(1, kNTN_TEXT, 0, 0);
  N_TN_SETTEXT(f, P("fixed"));
  f->state |= kNTN_STATE_READ_ONLY;
  Focus(w, f);
  // The caret is put at the end, where an ordinary field would append the x and delete the last
  // character.
  QV_TEXTED_SET_SELECTION(f->texted, 5, 5);
  Type("x");
  Key(8);
  EXPECT_EQ(Text(f), "fixed");

  NTEXTFIELD* pw = Field(2, kNTN_PASSWORD, 0, 0);
  Focus(w, pw);
  // One key more than the 32 characters a password can hold.
  Type(std::string(33, 'k'));
  Str255 out;
  N_TN_GETTEXT(pw, out);
  EXPECT_EQ(out[0], 32);  // the 33rd is refused
  // A single backspace empties the whole password, from 32 characters to none. The bullets do not
  // stand one to one for the characters, so no single one is removed.
  Key(8);
  N_TN_GETTEXT(pw, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(Text(pw), "");
}

TEST_F(TypedField, EditCommandsSpareReadOnlyTextsAndPasswords) {
  NTEXTFIELD* f = Field(1, kNTN_TEXT, 0, 0);
  N_TN_SETTEXT(f, P("keep"));
  f->state |= kNTN_STATE_READ_ONLY;
  const u8 clip[] = "pasted";
  // The length is given as 6, without the closing zero of the C string.
  OS_CLIP_PUT(kTEXT, clip, 6);
  // The whole text is selected, so a paste, cut or clear that got through would visibly change it.
  QV_TEXTED_SET_SELECTION(f->texted, 0, 4);
  for (u16 command : {kQVTEXTED_PASTE, kQVTEXTED_CUT, kQVTEXTED_CLEAR}) {
    QV_TEXTED_EDIT(f->texted, command);
    EXPECT_EQ(Text(f), "keep") << command;
  }
  QV_TEXTED_EDIT(f->texted, kQVTEXTED_COPY);  // copying a read-only text is fine
  std::vector<u8> got;
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "keep");

  NTEXTFIELD* pw = Field(2, kNTN_PASSWORD, 0, 0);
  N_TN_SETTEXT(pw, P("secret"));
  QV_TEXTED_SET_SELECTION(pw->texted, 0, 6);
  // The clipboard still holds "keep" from the copy above. A copy or cut of the password would
  // replace it, and a paste would alter the password.
  for (u16 command : {kQVTEXTED_COPY, kQVTEXTED_PASTE, kQVTEXTED_CUT, kQVTEXTED_CLEAR}) QV_TEXTED_EDIT(pw->texted, command);
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "keep");  // neither the bullets nor the secret
  Str255 out;
  N_TN_GETTEXT(pw, out);
  EXPECT_EQ(S(out), "secret");
  EXPECT_EQ(Text(pw), std::string(6, char(kNTN_BULLET)));
}

// ---- focus ----

TEST_F(TypedField, TabWalksThreeFieldsOfADialogCommittingEachOnce) {
  QVWIND* dialog = QV_WIND_NEW_EXT(0, kQVVIEW_DIALOG, ControlHook, nullptr, 0, nullptr, 0);
  QV_WIND_SHOW(dialog);
  Drain();
  NTEXTFIELD* f[3];
  for (u16 i = 0; i < 3; ++i) f[i] = Field(u16(i + 1), kNTN_INTEGER, 0, 1000, 0, dialog);
  Focus(dialog, f[0]);
  gControlCalls.clear();
  Type("12");
  EXPECT_TRUE(Values(1).empty());  // typing alone commits nothing
  Key(kKEY_TAB);
  EXPECT_EQ(FocusIndex(), 2);
  // Gaining the focus selected the whole text, so this 0 replaces the old one. The field then
  // commits the value it already had.
  Type("0");  // the value it held
  Key(kKEY_TAB);
  EXPECT_EQ(FocusIndex(), 3);
  Type("345");
  // Tab on the last field of the chain goes back to the first.
  Key(kKEY_TAB);
  EXPECT_EQ(FocusIndex(), 1);
  EXPECT_EQ(f[0]->value, 12);
  EXPECT_EQ(f[1]->value, 0);
  EXPECT_EQ(f[2]->value, 345);
  std::vector<u16> reported;
  for (const ControlCall& c : gControlCalls)
    if (c.message == kQVWIND_MSG_VALUE && c.a == 1) reported.push_back(c.b);
  // Each commit that changed a value is reported once, with the index of its element. Field 2 is
  // missing because 0 replaced 0.
  EXPECT_EQ(reported, (std::vector<u16>{1, 3}));
  EXPECT_EQ(Selection(f[0]), (std::pair<u32, u32>{0, 2}));  // the focus selects the whole text
}

// The two text types differ: kNTN_LINES sends a value notice when it loses the focus after an edit
// and drops its modified flag, while kNTN_TEXT sends none with a = 1.
TEST_F(TypedField, TextsReportAnEditWhenTheyLoseTheFocus) {
  NTEXTFIELD* lines = Field(1, kNTN_LINES, 0, 0);
  NTEXTFIELD* plain = Field(2, kNTN_TEXT, 0, 0);
  Field(3, kNTN_INTEGER, 0, 10);
  Focus(w, lines);
  Type("hi");
  gControlCalls.clear();
  Key(kKEY_TAB);
  EXPECT_EQ(Values(1).size(), 1u);
  EXPECT_FALSE(lines->state & kNTN_STATE_MODIFIED);
  Type("yo");
  gControlCalls.clear();
  Key(kKEY_TAB);
  EXPECT_EQ(Text(plain), "yo");
  EXPECT_TRUE(Values(1).empty());
}

TEST_F(TypedField, AClickThatGivesTheFocusPicksTheDigitUnderIt) {
  NTEXTFIELD* a = Field(1, kNTN_TIMECODE, 0, 0);
  NTEXTFIELD* b = Field(2, kNTN_TIMECODE, 0, 0);
  // cells of 8 pixels, a colon of 4 between the pairs
  for (NTEXTFIELD* f : {a, b}) {
    const QVRECT r = f->element->rect;
    f->textRect = r;
    for (int d = 0; d < 8; ++d) {
      // Puts digit d after d cells of 8 and one colon of 4 per pair before it. Digit 1 ends 16
      // from the left and digit 2 starts at 20, so the first colon covers 16 to 20.
      const i16 left = i16(r.left + d * 8 + (d / 2) * 4);
      f->digitRects[d] = QVRECT{r.top, left, r.bottom, i16(left + 8)};
    }
  }
  const QVRECT& cell = a->digitRects[3];
  Press(w, QVPOINT{i16(cell.top + 4), i16(cell.left + 3)});
  EXPECT_EQ(FocusIndex(), 1);
  EXPECT_EQ(_N_TN_DIGIT(a), 3);
  // Digit 3 has one colon before it, so it is the character at offset 4.
  EXPECT_EQ(Selection(a), (std::pair<u32, u32>{4, 5}));
  // between two cells: the last digit
  const QVRECT& colon = b->digitRects[1];
  // One pixel right of digit 1 lies on the colon and in no cell, so the field falls back to digit
  // 7, at offset 10.
  Press(w, QVPOINT{i16(colon.top + 4), i16(colon.right + 1)});
  EXPECT_EQ(FocusIndex(), 2);
  EXPECT_EQ(_N_TN_DIGIT(b), 7);
  EXPECT_EQ(Selection(b), (std::pair<u32, u32>{10, 11}));
  // the focus from a key starts at the hours
  Key(kKEY_TAB);
  EXPECT_EQ(FocusIndex(), 1);
  EXPECT_EQ(_N_TN_DIGIT(a), 0);
}

TEST_F(TypedField, TheWheelAndTheScrollBarScrollATextOfSeveralLines) {
  NTEXTFIELD* f = Field(1, kNTN_LINES, 0, 0, kNTN_STYLE_SCROLL_BAR, w, {10, 20, 42, 160});
  ASSERT_NE(f->scrollBar, 0);
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line\r";
  QV_TEXTED_SET_TEXT(f->texted, text.data(), u32(text.size()));
  // The test sets the bar's maximum itself, so that the positions 3 and 20 used below lie within
  // its range.
  u32 maximum = 200;
  QV_ELEMENT_SETVAL_BY_TYPE(w, f->scrollBar, kQVVAL_MAX, &maximum);
  // The sign is opposite to the bar's direction: a negative turn raises the bar's value, here from
  // 0 to 3.
  i16 delta = -3;  // down the text
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0), 1u);
  u32 value = 0;
  QV_ELEMENT_GETVAL_BY_TYPE(w, f->scrollBar, kQVVAL_U32, &value);
  EXPECT_EQ(value, 3u);
  // A turn of 10 from position 3 would end at -7. The bar stops at 0.
  delta = 10;  // back up, not past the top
  QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
  QV_ELEMENT_GETVAL_BY_TYPE(w, f->scrollBar, kQVVAL_U32, &value);
  EXPECT_EQ(value, 0u);

  // the scroll bar moved by the user scrolls the text
  value = 20;
  QV_ELEMENT_SETVAL_BY_TYPE(w, f->scrollBar, kQVVAL_U32, &value);
  u16 bar = f->scrollBar;
  // Setting the bar's value above does not tell the field. This message, carrying the bar's index,
  // makes the field read the bar and scroll its text.
  QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_LINKED_CHANGED, 1, reinterpret_cast<std::uintptr_t>(&bar), 0);
  u16 h = 0, v = 0;
  QV_TEXTED_GET_SCROLL(f->texted, &h, &v);
  EXPECT_GT(v, 0);
}

// ---- context menus ----

TEST_F(TypedField, TheDateMenuOffersTheDaysWithinTheRange) {
  const i32 today = Gdn(2026, 12, 19);  // a Saturday
  // The range runs from today to 17 February 2027, and items whose day falls outside it must be
  // disabled.
  NTEXTFIELD* f = Field(1, kNTN_DATE, today, today + 60);
  // 20 January 2027 is a Wednesday, well inside the range, so the steps of a few days around it
  // are allowed.
  N_TN_SETVALGDN(f, u32(Gdn(2027, 1, 20)));
  QVMENU* menu = gCNTXTMENUS[0].menu;
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_CONTEXT_MENU, kNTN_MENU_DATE,
                                        reinterpret_cast<std::uintptr_t>(menu), 0),
            1u);
  const struct {
    u16 item;
    bool enabled;
  } items[] = {{1, true}, {2, true}, {4, false}, {5, true}, {6, true}, {8, false}, {9, true},
               {10, false}, {11, true}, {13, true}, {14, true}, {15, true}, {16, true}, {18, true}};
  for (const auto& i : items) EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(menu, i16(i.item)), i.enabled) << "item " << i.item;
  // The array counts from 0 and the menu items from 1, so this is item 18.
  QVMENU* steps = menu->items[17].submenu;
  ASSERT_NE(steps, nullptr);
  EXPECT_TRUE(steps->items[0].flags & kQVMENUITEM_CHECKED);  // a step of a day
  EXPECT_FALSE(steps->items[2].flags & kQVMENUITEM_CHECKED);

  // chosen through the context click
  OS_MENU_SCRIPT(u32(kNTN_MENU_DATE) << 16 | 14);
  gControlCalls.clear();
  ASSERT_EQ(QV_CTXM_DO(w, 1), 1);
  // The week runs from Monday to Sunday, so the Sunday of the week of Wednesday 20 January is the
  // 24th.
  EXPECT_EQ(f->dayNumber, u32(Gdn(2027, 1, 24)));  // the Sunday of that week
  EXPECT_EQ(Notices(1), 1u);
  OS_MENU_SCRIPT(u32(kNTN_MENU_DATE_STEP) << 16 | 3);
  QV_CTXM_DO(w, 1);
  // The step is not the item's number: the third item sets a step of 2.
  EXPECT_EQ(f->step, 2);

  // the calendar: cancelled by default, its day taken on OK
  OS_MENU_SCRIPT(u32(kNTN_MENU_DATE) << 16 | 19);
  QV_CTXM_DO(w, 1);
  EXPECT_EQ(f->dayNumber, u32(Gdn(2027, 1, 24)));
  // Stands in for the calendar dialog. It gets the field's day, moves it from the 24th to the
  // 26th, and returns 1 for OK. TearDown removes it again.
  QV_STDDLG_TEST_SET_CAL([](QVT* t) -> u8 {
    t->day += 2;
    return 1;
  });
  OS_MENU_SCRIPT(u32(kNTN_MENU_DATE) << 16 | 19);
  QV_CTXM_DO(w, 1);
  EXPECT_EQ(f->dayNumber, u32(Gdn(2027, 1, 26)));

  // a field that takes no focus gets its items switched off and no menu
  QV_WIND_REMOVE_FOCUS(w, 1);
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_CONTEXT_MENU, kNTN_MENU_DATE,
                                        reinterpret_cast<std::uintptr_t>(menu), 0),
            0u);
  // The item was enabled before the field left the focus chain, so the message itself must have
  // switched it off.
  EXPECT_FALSE(QV_MENU_GET_ITEM_ENABLE(menu, 5));
}

TEST_F(TypedField, TheTimeCodeMenuCopiesTheWholeTimeCodeAndZeroes) {
  NTEXTFIELD* f = Field(1, kNTN_TIMECODE, 0, 0);
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME(((12 * 60 + 34) * 60 + 56) * 25 + 12));
  Focus(w, f);
  Key(kKEY_RIGHT);
  // Two steps to the right reach digit 2, the tens of minutes, at offset 3 behind the first colon.
  Key(kKEY_RIGHT);
  EXPECT_EQ(Selection(f), (std::pair<u32, u32>{3, 4}));
  OS_MENU_SCRIPT(u32(kNTN_MENU_TIMECODE) << 16 | 1);
  ASSERT_EQ(QV_CTXM_DO(w, 1), 1);
  std::vector<u8> got;
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &got));
  // Only one digit was selected, so a plain copy of the selection would have put a single
  // character on the clipboard.
  EXPECT_EQ(std::string(got.begin(), got.end()), "12:34:56:12");
  EXPECT_EQ(Selection(f), (std::pair<u32, u32>{3, 4}));  // the digit is selected again
  OS_MENU_SCRIPT(u32(kNTN_MENU_TIMECODE) << 16 | 4);
  QV_CTXM_DO(w, 1);
  EXPECT_EQ(Text(f), "00:00:00:00");
}

}  // namespace
