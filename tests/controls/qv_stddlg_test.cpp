// The standard dialogs from the program's resource file, run modally and driven turn by turn with
// keys and clicks through the event loop on the stopped clock; the message and progress windows;
// the window services' alert and list entries and the font picker that reach them.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "controls_fixture.h"
#include "framework/ft_file.h"
#include "framework/dt.h"
#include "framework/qv_async.h"
#include "framework/qv_proc.h"
#include "framework/qvs.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "platform/os_color.h"
#include "platform/os_input.h"
#include "platform/os_menu.h"
#include "platform/os_textedit.h"
#include "ui/qv_texted.h"
#include "platform/os_system.h"
#include "ui/drw.h"
#include "ui/qv_dlg.h"

namespace {

// Reads by the length byte, not up to a terminator; a null pointer gives the same empty string as
// a length of 0.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Holds a Pascal string made from a C string. As a temporary argument it lives until the end of
// the full expression, which covers the call but not a callee that keeps the pointer. The
// conversion hands out the buffer itself, so a prompt can write its answer back into a named P.
struct P {
  Str255 s;
  explicit P(const char* c) { QV_PSTR_FROM_C(s, c); }
  operator StringPtr() { return s; }
};

// One turn of a modal dialog: the test's step, called with the turn number until the dialog ends.
std::function<void(QVWIND*, u32)> gTurn;
// QV_DLG_ON_MODAL is given this plain function, which cannot carry captures, so it forwards to the
// closure in gTurn.
u8 Turn(QVWIND* w, u32 turn, void*) {
  if (gTurn) gTurn(w, turn);
  return 0;
}

class StdDlgTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
  }
  void TearDown() override {
    // The step holds references to locals of a finished test, so it is dropped before anything
    // else is taken down.
    gTurn = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  // Every turn of dialog `id` runs the step; a dialog still open after 200 turns ends with 0.
  static void Drive(u16 id, std::function<void(QVWIND*, u32)> step) {
    // Drive only registers the step and returns; the dialog runs later. The step is therefore
    // copied into the closure, while the locals it captures by reference must live until the
    // dialog has ended.
    gTurn = [step](QVWIND* w, u32 turn) {
      if (turn >= 200) QV_DLG_DONE(w, 0);
      else step(w, turn);
    };
    QV_DLG_ON_MODAL(id, Turn);
  }
  static QVELEMENT* El(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  // A missing element or one of another kind gives a marker text, so the failing comparison shows
  // the cause instead of the test crashing.
  static std::string FieldText(QVWIND* w, u16 index) {
    QVELEMENT* e = El(w, index);
    if (!e || e->kind != kQVELEM_TEXTFIELD) return "<no field>";
    Str255 t{};
    N_TN_GETTEXT(static_cast<NTEXTFIELD*>(e->controlState), t);
    return S(t);
  }
  static void Key(u8 c, u8 code) { OS_INPUT_KEY(c, code, 0); }
  // A press without drag, queued: the event loop of the dialog takes it on its next turn.
  static void Click(QVWIND* w, QVPOINT at) {
    // Old samples are cleared and the release is scripted before the press is queued, so the
    // release is already there when the dialog handles the press.
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
  }
  // The pick list is element 1 of its dialog; null means the element is absent or not a row view.
  static NROWVIEW* List(QVWIND* w) {
    QVELEMENT* e = El(w, 1);
    return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  // A point holds the vertical value first: the middle of the row, then 10 in from its left edge.
  static QVPOINT RowPoint(NROWVIEW* rv, u32 row) {
    const QVRECT r = N_RV_GETITEMRECT(rv, 1, 0, 0, row);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 10)};
  }
  // Whether any pixel of the rectangle is in the colour.
  static bool AnyPixel(QVWIND* w, QVRECT r, const RGBColor& c) {
    for (i16 y = r.top; y < r.bottom; ++y)
      for (i16 x = r.left; x < r.right; ++x)
        if (Is(Pixel(w, x, y), c)) return true;
    return false;
  }
};

// ---- alert and question ----

TEST_F(StdDlgTest, AnAlertWithoutTextShowsTheNumberAndOkAnswersOne) {
  std::string shown;
  // Starts as true, so the check below also fails if the step never ran.
  bool noButtonShown = true;
  Drive(2004, [&](QVWIND* w, u32) {
    shown = FieldText(w, 5);
    noButtonShown = QV_ELEMENT_GETVIS(w, 3);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  EXPECT_EQ(QV_STDDLG_ALERT(nullptr, 0, 42, 0), 1);
  EXPECT_EQ(shown, "42");
  EXPECT_FALSE(noButtonShown) << "an alert has no second button";
}

TEST_F(StdDlgTest, AnAlertTakesItsTextFromAStringList) {
  std::string shown;
  Drive(2004, [&](QVWIND* w, u32) {
    shown = FieldText(w, 5);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  // With a list given, the second number picks an entry in it; with list 0, as in the test before,
  // the number itself is the message.
  EXPECT_EQ(QV_STDDLG_ALERT(nullptr, 2004, 10, 0), 1);
  EXPECT_EQ(shown, "Yes");
}

TEST_F(StdDlgTest, ATimedQuestionCountsDownInWholeSecondsAndAnswersItsDefault) {
  // When the time runs out, answerNo set gives 0 and answerNo clear gives 1.
  struct Case {
    u8 answerNo;
    u8 answer;
  } cases[] = {{1, 0}, {0, 1}};
  for (const Case& c : cases) {
    std::vector<std::string> countdown;
    std::string yes, no;
    Drive(2004, [&](QVWIND* w, u32 turn) {
      if (turn == 0) {
        yes = S(El(w, 1)->title);
        no = S(El(w, 3)->title);
      }
      const std::string now = S(El(w, 7)->title);
      // Each turn moves the clock a quarter of a second, so a number stays for several turns and
      // only a change is stored. Five seconds take about 20 turns, far below the 200 at which
      // Drive would end the dialog.
      if (countdown.empty() || countdown.back() != now) countdown.push_back(now);
      OS_CLOCK_ADVANCE_US(250'000);
    });
    EXPECT_EQ(QV_STDDLG_ASK_QUESTION(P("Go on?"), 5, c.answerNo), c.answer);
    EXPECT_EQ(yes, "Yes");
    EXPECT_EQ(no, "No");
    ASSERT_GE(countdown.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(countdown.begin(), countdown.begin() + 5),
              (std::vector<std::string>{"5", "4", "3", "2", "1"}));
  }
}

TEST_F(StdDlgTest, AQuestionWithoutTheUserInterfaceAnswersNoAndLogsTheDialog) {
  ap.flags |= kAP_NO_UI;
  EXPECT_EQ(QV_STDDLG_ASK_QUESTION(P("Overwrite?"), 0, 0), 0);
  ap.flags &= ~kAP_NO_UI;
  Drain();
  LoggedTest::Drain();
  EXPECT_TRUE(LoggedLine({"dialog 2004", "cancelled"}));
}

TEST_F(StdDlgTest, NobodyToAskAnswersAQuestionFromTheAnswersFileByItsText) {
  // The stream closes with this statement, so the line is on disk before the question is asked. No
  // step is driven here: the answer can only come from the file.
  std::ofstream(QV_DLG_ANSWERS_PATH()) << "2004 1 \"Replace the clip?\"\n";
  EXPECT_EQ(QV_STDDLG_ASK_QUESTION(P("Replace the clip?"), 0, 0), 1);
  EXPECT_EQ(QV_STDDLG_ASK_QUESTION(P("Delete the clip?"), 0, 0), 0) << "no line for this text: cancelled";
  std::remove(QV_DLG_ANSWERS_PATH().c_str());
  LoggedTest::Drain();
  EXPECT_TRUE(LoggedLine({"dialog 2004 answered 1"}));
}

TEST_F(StdDlgTest, TheCloseQuestionTakesLettersForItsButtons) {
  // Each case is a character, its key code and the expected answer: n gives 2, c gives 3 and a
  // capital Y gives 1.
  struct Case {
    u8 c, code, answer;
  } cases[] = {{'n', 0x2D, 2}, {'c', 0x08, 3}, {'Y', 0x10, 1}};
  for (const Case& k : cases) {
    std::string text;
    Drive(2003, [&](QVWIND* w, u32 turn) {
      if (turn == 0) {
        text = FieldText(w, 4);
        Key(k.c, k.code);
      }
    });
    EXPECT_EQ(QV_STDDLG_ASK_DOC_CLOSE(P("Rundown")), k.answer) << char(k.c);
    EXPECT_NE(text.find("Rundown"), std::string::npos) << text;
  }
  // Escape cancels, Return saves
  for (auto [c, code, answer] : {std::tuple<u8, u8, u8>{27, 0x35, 3}, {13, 0x24, 1}}) {
    // The init-captures copy the structured bindings, which a C++17 lambda cannot capture
    // directly.
    Drive(2003, [&, c = c, code = code](QVWIND*, u32 turn) {
      if (turn == 0) Key(c, code);
    });
    EXPECT_EQ(QV_STDDLG_ASK_DOC_CLOSE(P("Rundown")), answer);
  }
}

TEST_F(StdDlgTest, TheTextPromptCopiesTheTextBackOnOkOnly) {
  // Button 1 is OK and 2 cancels. The field is changed in both rounds, so only the button decides
  // whether the caller's text changes.
  for (u16 button : {u16(1), u16(2)}) {
    P text("old");
    Drive(2009, [&](QVWIND* w, u32) {
      N_TN_SETTEXT(static_cast<NTEXTFIELD*>(El(w, 4)->controlState), P("new name"));
      QV_WIND_HIT_ELEMENT(w, i16(button));
    });
    EXPECT_EQ(QV_STDDLG_ASK_STRING(text, P("Name:")), button == 1 ? 1 : 0);
    EXPECT_EQ(S(text), button == 1 ? "new name" : "old");
  }
}

// ---- pick list ----

std::vector<u16> gDrawn;
// The refcon is a C string's address passed as an integer, so row 3 reads "Item 3". Noting the row
// lets a test see that the dialog drew through the caller's procedure.
void NumberRow(GDI* g, std::uintptr_t refcon, u16 row, QVRECT, u8) {
  gDrawn.push_back(row);
  char t[16];
  std::snprintf(t, sizeof t, "%s %u", reinterpret_cast<const char*>(refcon), unsigned(row));
  Str255 s;
  QV_PSTR_FROM_C(s, t);
  DRW_STRING(g, s);
}
const char kItem[] = "Item";

TEST_F(StdDlgTest, APickListShowsBetweenThreeAndTwentyRows) {
  // One row still gets a list three rows high, 50 rows are cut to 20 visible ones, and 7 lies
  // between the limits and stays 7.
  for (auto [count, shown] : {std::pair<u16, u32>{1, 3}, {50, 20}, {7, 7}}) {
    u32 shownRows = 0;
    bool closeOutside = false;
    Drive(2013, [&](QVWIND* w, u32) {
      NROWVIEW* rv = List(w);
      // A failed assertion leaves only this lambda, not the test; the dialog then stays open until
      // Drive ends it.
      ASSERT_NE(rv, nullptr);
      shownRows = rv->shownRows;
      closeOutside = w->flags & kQVWIND_CLOSE_OUTSIDE;
      u16 width = 0, height = 0;
      QV_VIEW_GET_SIZE(w->view, &width, &height);
      EXPECT_GE(rv->elementRect.right - rv->elementRect.left, 150);
      // The window is sized from the list: 20 beyond its right edge and 3 below its bottom.
      EXPECT_EQ(width, rv->elementRect.right + 20);
      EXPECT_EQ(height, rv->elementRect.bottom + 3);
      QV_DLG_DONE(w, 0);
    });
    u16 row = 0;
    EXPECT_EQ(QV_STDDLG_ASK_LIST_ITEM(P("Pick"), &row, count, std::uintptr_t(kItem), NumberRow), 0);
    EXPECT_EQ(shownRows, shown) << count;
    EXPECT_TRUE(closeOutside);
  }
}

TEST_F(StdDlgTest, ReturnWithoutASelectedRowAnswersTheRowItStartedWith) {
  Drive(2013, [&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      // With the selection removed, Return has no row to report and must fall back on the 4 passed
      // in.
      N_RV_SELECT_NONE(List(w), 0);
      Key(13, 0x24);
    }
  });
  u16 row = 4;
  EXPECT_EQ(QV_STDDLG_ASK_LIST_ITEM(P("Pick"), &row, 9, std::uintptr_t(kItem), NumberRow), 1);
  EXPECT_EQ(row, 4);
}

TEST_F(StdDlgTest, APickListTakesADoubleClickAndEscapeLeavesTheRowAlone) {
  gDrawn.clear();
  u32 preselected = 99;
  Drive(2013, [&](QVWIND* w, u32 turn) {
    NROWVIEW* rv = List(w);
    // Turn 0 only reads the preselection. The clicks on the next two turns make the double click,
    // since no step here moves the clock between them.
    if (turn == 0) N_RV_GET_FIRST_SELECTED_X(rv, &preselected);
    if (turn == 1 || turn == 2) Click(w, RowPoint(rv, 2));
  });
  u16 row = 30;  // not below the count: the first row is preselected
  EXPECT_EQ(QV_STDDLG_ASK_LIST_ITEM(P("Choose one:"), &row, 5, std::uintptr_t(kItem), NumberRow), 1);
  EXPECT_EQ(preselected, 0u);
  EXPECT_EQ(row, 2);
  EXPECT_FALSE(gDrawn.empty()) << "the caller draws the rows";

  Drive(2013, [&](QVWIND*, u32 turn) {
    if (turn == 0) Key(27, 0x35);
  });
  // Row 1 differs from the row 2 chosen before, so a leftover answer would be noticed.
  row = 1;
  EXPECT_EQ(QV_STDDLG_ASK_LIST_ITEM(nullptr, &row, 5, std::uintptr_t(kItem), NumberRow), 0);
  EXPECT_EQ(row, 1);
}

TEST_F(StdDlgTest, APickListWithoutRowsAnswersZeroAndOpensNoWindow) {
  bool opened = false;
  // The step runs only if a dialog opens, so the flag staying false shows that none did. It would
  // also answer 1, which the expected 0 rules out.
  Drive(2013, [&](QVWIND* w, u32) {
    opened = true;
    QV_DLG_DONE(w, 1);
  });
  u16 row = 0;
  EXPECT_EQ(QV_STDDLG_ASK_LIST_ITEM(P("Pick"), &row, 0, 0, NumberRow), 0);
  EXPECT_FALSE(opened);
  // The row procedure may be null here because a count of 0 leaves nothing to draw.
  EXPECT_EQ(QV_UI_TABLE()->askListItem(P("Pick"), 0, 1, nullptr, nullptr), 0);
  EXPECT_FALSE(opened);
}

// The window services' list counts from 1 and draws the caller's texts.
std::vector<std::string> gRows = {"Alpha", "Beta", "Gamma"};
// The index counts from 0 although the service's answer counts from 1. An index past the end gives
// an empty text instead of reading beyond the vector.
void TextRow(const void* list, u16 index, StringPtr text) {
  const auto* rows = static_cast<const std::vector<std::string>*>(list);
  QV_PSTR_FROM_C(text, index < rows->size() ? (*rows)[index].c_str() : "");
}

TEST_F(StdDlgTest, TheServicesListCountsFromOneAndDrawsTheCallersTexts) {
  bool textDrawn = false;
  Drive(2013, [&](QVWIND* w, u32 turn) {
    NROWVIEW* rv = List(w);
    if (turn == 1) {
      // the first row, not selected, shows its text in the text colour
      QV_VIEW_DRAW(w->view);
      const QVRECT r = N_RV_GETITEMRECT(rv, 1, 0, 0, 0);
      // Only the first 40 units of the row are searched, where its text begins.
      textDrawn = AnyPixel(w, QVRECT{r.top, r.left, r.bottom, i16(r.left + 40)}, ap.appearance.text);
      Key(31, 0x7D);  // down arrow
    }
    if (turn == 2) Key(13, 0x24);
  });
  // Of the 3 rows, start 2 is Beta when counted from 1. One down arrow moves to Gamma and Return
  // answers 3.
  EXPECT_EQ(QV_UI_TABLE()->askListItem(P("Devices"), 3, 2, TextRow, &gRows), 3);
  EXPECT_TRUE(textDrawn);
}

TEST_F(StdDlgTest, TheFontPickerPreselectsTheNamedFontAndReturnsTheOneDoubleClicked) {
  u16 monaco = 0;
  ASSERT_TRUE(QV_FONTS_FIND_BY_NAME_INDEX(P("Monaco"), &monaco));
  ASSERT_GE(gFONT_COUNT, 2);
  // Takes index 0, or 1 if Monaco itself is at 0, which is why at least two fonts are required
  // above.
  const u16 other = monaco == 0 ? 1 : 0;
  u32 preselected = 99;
  Drive(2013, [&](QVWIND* w, u32 turn) {
    NROWVIEW* rv = List(w);
    if (turn == 0) N_RV_GET_FIRST_SELECTED_X(rv, &preselected);
    if (turn == 1 || turn == 2) Click(w, RowPoint(rv, other));
  });
  const QVFONT* chosen = QV_FONTS_SELECT(P("Monaco"));
  EXPECT_EQ(preselected, monaco);
  ASSERT_NE(chosen, nullptr);
  // The result points into the font table itself, so the addresses can be compared.
  EXPECT_EQ(chosen, &gFONTS[other]);
}

// ---- through the framework ----

TEST_F(StdDlgTest, ADocumentThatCannotBeNamedAlertsInTheStandardAlert) {
  const std::string dir = home + "/launch";
  std::filesystem::create_directories(dir);
  const std::string app = dir + "/player", doc = dir + "/clip.mov";
  std::ofstream(app) << "#!/bin/sh\n";
  std::ofstream(doc) << "x";
  QVFSSPEC appSpec{}, docSpec{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(app, &appSpec, 0));
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(doc, &docSpec, 0));
  // The spec is made from a file that exists and renamed afterwards, so building it succeeds and
  // only the launch fails to find the document.
  QV_PSTR_FROM_C(docSpec.name, "no such document");
  std::string text;
  bool inked = false;
  Drive(2004, [&](QVWIND* w, u32 turn) {
    if (turn == 0) text = FieldText(w, 5);
    if (turn == 2) {
      QV_VIEW_DRAW(w->view);
      const QVELEMENT* e = El(w, 5);
      inked = e && AnyPixel(w, e->rect, ap.appearance.text);
      Key(13, 0x24);
    }
  });
  QVPSN psn{};
  EXPECT_FALSE(_QV_PROC_MAC_LAUNCH_DOC_WITH_APP(&appSpec, &docSpec, &psn, 0));
  EXPECT_EQ(text, "PROCESS: Alias Error");
  EXPECT_TRUE(inked) << "the message is drawn in the text colour";
  // Return pressed the default button, so the last dialog result is 1.
  EXPECT_EQ(QV_DLG_GETRESULT(), 1);
}

// ---- message windows ----

u16 MessageWindows() {
  // Counts windows by their dialog number, 2011. The progress windows are built from the same one,
  // so they are counted as well.
  u16 n = 0;
  for (QVWIND* w = gWINDLIST; w; w = w->next) n += w->view && w->view->dlogId == 2011;
  return n;
}

// Moves the clock in steps of 100 ms with an idle after each, so timers fire close to their time
// instead of after one long jump. A time between steps is rounded up.
void RunAsyncFor(u32 us) {
  for (u32 done = 0; done < us; done += 100'000) {
    OS_CLOCK_ADVANCE_US(100'000);
    _QV_ASYNC_IDLE(nullptr);
  }
}

TEST_F(StdDlgTest, ASelfClosingMessageWindowAnswersNullAndClosesAfterItsTime) {
  // The window closes itself, so the caller gets null and has nothing to hide later. After 1.8
  // seconds it must still be there, and after 2.2 it must be gone.
  EXPECT_EQ(QV_STDDLG_MESSAGE_SHOW(P("Saved"), 2), nullptr);
  EXPECT_EQ(MessageWindows(), 1);
  RunAsyncFor(1'800'000);
  EXPECT_EQ(MessageWindows(), 1) << "two seconds at 25 frames";
  RunAsyncFor(400'000);
  EXPECT_EQ(MessageWindows(), 0);
}

TEST_F(StdDlgTest, HidingAMessageWindowWaitsForItsMinimumTimeUnlessItClosesItself) {
  QVWIND* w = QV_STDDLG_MESSAGE_SHOW(P("Working"), 0);
  ASSERT_NE(w, nullptr);
  const QVELEMENT* label = El(w, 2);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(S(label->title), "Working");
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(w->view));
  const u32 start = OS_CLOCK_TICKS();
  // the wait yields to the system: an event source moving the clock lets it end
  static u32 moved;
  // The callback has no captures and reaches the counter only because it is static, so it has to
  // be reset by hand.
  moved = 0;
  const int fd = eventfd(0, EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(OS_EVENT_SOURCE_ADD(
      fd,
      [](void*) {
        OS_CLOCK_ADVANCE_US(20'000);
        ++moved;
      },
      nullptr));
  // Blocks until the window has had its minimum time. On a stopped clock this returns only because
  // the source above moves time forward.
  QV_STDDLG_MESSAGE_HIDE(w, 1);
  // Removed before the descriptor is closed, so the event loop does not keep a closed one.
  OS_EVENT_SOURCE_REMOVE(fd);
  close(fd);
  EXPECT_EQ(MessageWindows(), 0);
  // 25 frames of the wall clock, read to the frame: a second, less at most the part of a frame
  EXPECT_GE(OS_CLOCK_TICKS() - start, 57u) << "shown for 25 frames first";
  // At 60 ticks a second the full time is 60 ticks and a frame is 2.4, so 57 allows for the lost
  // part of a frame. The upper limit leaves room for the 20 ms steps, a little over a tick each.
  EXPECT_LE(OS_CLOCK_TICKS() - start, 62u);
  EXPECT_GT(moved, 0u);

  // a window waiting to close itself goes at once, its timer with it
  QV_STDDLG_MESSAGE_SHOW(P("Soon"), 5);
  // Showing a self-closing window gives no pointer back, so it is looked up in the window list by
  // its dialog number.
  QVWIND* pending = nullptr;
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->view && x->view->dlogId == 2011) pending = x;
  ASSERT_NE(pending, nullptr);
  const u32 before = OS_CLOCK_TICKS();
  QV_STDDLG_MESSAGE_HIDE(pending, 3);
  // An unchanged clock shows that the minimum of 3 was not waited for.
  EXPECT_EQ(OS_CLOCK_TICKS(), before);
  EXPECT_EQ(MessageWindows(), 0);
  // Runs past the 5 seconds of the closed window: a timer left behind would fire in this stretch.
  RunAsyncFor(6'000'000);
  QV_STDDLG_MESSAGE_HIDE(nullptr, 1);
}

TEST_F(StdDlgTest, MessageWindowsStackDownTheScreen) {
  QVWIND* a = QV_STDDLG_MESSAGE_SHOW(P("First"), 0);
  QVWIND* b = QV_STDDLG_MESSAGE_SHOW(P("Second message"), 0);
  ASSERT_TRUE(a && b);
  u16 ah = 0, av = 0, bh = 0, bv = 0, aw = 0, ahh = 0, bw = 0, bhh = 0;
  QV_VIEW_GET_POS(a->view, &ah, &av);
  QV_VIEW_GET_POS(b->view, &bh, &bv);
  QV_VIEW_GET_SIZE(a->view, &aw, &ahh);
  QV_VIEW_GET_SIZE(b->view, &bw, &bhh);
  // The numbers belong to a screen of 800 by 600: the stack starts a sixth of the way down, at
  // 100, and each window is centred on 400. The tolerance of 1 covers halving an odd width.
  EXPECT_EQ(av, 600 / 6);
  EXPECT_GT(bv, av + ahh);
  EXPECT_NEAR(ah + aw / 2, 400, 1);
  EXPECT_NEAR(bh + bw / 2, 400, 1);
  QV_STDDLG_MESSAGE_HIDE(a, 0);
  QV_STDDLG_MESSAGE_HIDE(b, 0);
  // with none open the stack starts at the top again
  QVWIND* c = QV_STDDLG_MESSAGE_SHOW(P("Again"), 0);
  u16 ch = 0, cv = 0;
  QV_VIEW_GET_POS(c->view, &ch, &cv);
  EXPECT_EQ(cv, av);
  QV_STDDLG_MESSAGE_HIDE(c, 0);
}

// ---- progress windows ----

TEST_F(StdDlgTest, ProgressWindowsCascadeAndAClosedPlaceIsTakenAgain) {
  QVWIND* w[3];
  u16 h[4], v[4];
  for (int i = 0; i < 3; ++i) {
    w[i] = PROG_SETUP(P("Copying"));
    ASSERT_NE(w[i], nullptr);
    QV_VIEW_GET_POS(w[i]->view, &h[i], &v[i]);
  }
  EXPECT_EQ(h[1] - h[0], 20);
  EXPECT_EQ(v[1] - v[0], 20);
  EXPECT_EQ(h[2] - h[0], 40);
  EXPECT_EQ(v[2] - v[0], 40);
  EXPECT_EQ(S(El(w[0], 2)->title), "Copying");
  PROG_EXIT(w[1]);
  QVWIND* next = PROG_SETUP(P("Again"));
  QV_VIEW_GET_POS(next->view, &h[3], &v[3]);
  // With w[1] closed two windows are open, and the new one lies two steps of 20 from the first,
  // the same offset as w[2].
  EXPECT_EQ(h[3] - h[0], 40);
  EXPECT_EQ(v[3] - v[0], 40);
  PROG_SETUP_BOX_TITLE(next, P("File 2 of 3"));
  EXPECT_EQ(S(El(next, 2)->title), "File 2 of 3");
  PROG_EXIT(next);
  PROG_EXIT(w[2]);
  PROG_EXIT(w[0]);
  // nothing for no window
  PROG_EXIT(nullptr);
  PROG_DRAW(nullptr, 1, 1);
  PROG_SETUP_BOX_TITLE(nullptr, P("x"));
  PROG_SETUP_WIND_TITLE(nullptr, P("x"));
  QVWIND* first = PROG_SETUP(P("Fresh"));
  u16 fh = 0, fv = 0;
  QV_VIEW_GET_POS(first->view, &fh, &fv);
  // With none left open the cascade starts again at the first window's place.
  EXPECT_EQ(fh, h[0]);
  PROG_EXIT(first);
}

TEST_F(StdDlgTest, TheBarFollowsValueOverMaximumAndAnEmptyRangeIsFullOrEmpty) {
  // The bar is value / maximum * 255, cut to a whole number: 5 of 10 gives 127.5 and so 127, and
  // 0.2 of 100 gives 0.51 and so 0. A negative value gives 0. With a maximum of 0 or below, a
  // positive value is full and any other is empty. A quotient too large for 32 bits is held at
  // 0xFFFFFFFF.
  struct Case {
    f32 maximum, value;
    u32 bar;
  } cases[] = {{10, 5, 127}, {10, 10, 255}, {10, -3, 0}, {0, 5, 255}, {0, 0, 0}, {-4, 2, 255},
               {-4, -2, 0}, {1e-30f, 1e10f, 0xFFFFFFFFu}, {100, 0.2f, 0}};
  QVWIND* w = PROG_SETUP(P("Bar"));
  ASSERT_NE(w, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(_PROG_BAR_VALUE(c.maximum, c.value), c.bar) << c.maximum << " " << c.value;
    PROG_DRAW(w, c.maximum, c.value);
    EXPECT_EQ(El(w, 1)->value, std::min<u32>(c.bar, 255)) << "the bar shows at most full";
  }
  PROG_EXIT(w);
}

TEST_F(StdDlgTest, TheProcessWideProgressWindowIsOneWindow) {
  PROGRESS_SETUP(P("Import"));
  // The second set-up must not add a window, which the count of 1 checks.
  PROGRESS_SETUP(P("Import again"));
  EXPECT_EQ(MessageWindows(), 1);
  PROGRESS_DRAW(4, 2);
  QVWIND* w = nullptr;
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->view && x->view->dlogId == 2011) w = x;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(El(w, 1)->value, 127u);
  PROGRESS_EXIT();
  EXPECT_EQ(MessageWindows(), 0);
  // Drawing and exiting once more after the window has gone must do nothing.
  PROGRESS_DRAW(4, 2);
  PROGRESS_EXIT();
}

TEST_F(StdDlgTest, WithoutTheUserInterfaceStatusWindowsAreMadeHidden) {
  ap.flags |= kAP_NO_UI;
  QVWIND* m = QV_STDDLG_MESSAGE_SHOW(P("Quiet"), 0);
  QVWIND* p = PROG_SETUP(P("Quiet"));
  // Cleared before the assertion, because a failed ASSERT leaves the test at once and would keep
  // the flag set.
  ap.flags &= ~kAP_NO_UI;
  ASSERT_TRUE(m && p);
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(m->view));
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(p->view));
  QV_STDDLG_MESSAGE_HIDE(m, 0);
  PROG_EXIT(p);
}

}  // namespace

namespace {

// ---- date and time ----

// The user's change of a field, as the field reports it to the dialog.
void UserChanged(QVWIND* w, u16 index) {
  _QV_WIND_CALL(w, kQVWIND_MSG_VALUE, 1, index, QV_ELEMENT_FIND_BY_INDEX(w->elements, index), 0);
}

TEST_F(StdDlgTest, ADateDialogOfTimeFieldsOnlyKeepsTheDayAndTheOtherParts) {
  const u32 mask = kQVSTDDLG_HOURS | kQVSTDDLG_MINUTES;
  std::vector<u8> shown;
  Drive(2008, [&](QVWIND* w, u32) {
    // Fields 3, 4 and 5 must be hidden and 7, the time, shown, as the mask holds only hours and
    // minutes.
    for (u16 i : {3, 4, 5, 7}) shown.push_back(QV_ELEMENT_GETVIS(w, i));
    NTEXTFIELD* time = static_cast<NTEXTFIELD*>(El(w, 7)->controlState);
    N_TN_SETVALSMPTE(time, SMPTE_MAKE(11, 45, 0, 0));
    // Setting the field and then reporting it makes the dialog take 11:45 as the user's own entry.
    UserChanged(w, 7);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  // The members run hour, minute, second, frame, day. 10:20:30 with frame 12 must become 11:45:30
  // with frame 12 on the same day.
  QVT t{10, 20, 30, 12, Gdn(2026, 12, 20)};
  ASSERT_EQ(QV_STDDLG_ASK_DATE(&t, mask, P("When:")), 1);
  EXPECT_EQ(shown, (std::vector<u8>{0, 0, 0, 1}));
  EXPECT_EQ(t.hour, 11);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 30) << "seconds are outside the mask";
  EXPECT_EQ(t.frame, 12);
  EXPECT_EQ(t.day, Gdn(2026, 12, 20));

  // an empty date-time starts from the clock: today's day
  Drive(2008, [&](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 1); });
  QVT empty{0, 0, 0, 0, 0};
  ASSERT_EQ(QV_STDDLG_ASK_DATE(&empty, mask, nullptr), 1);
  QVT now{};
  QV_ASYNC_CLOCK_TIME(&now);
  EXPECT_EQ(empty.day, now.day);
}

TEST_F(StdDlgTest, ChangingTheMonthFromJanuaryTheThirtyFirstClampsTheDay) {
  std::string summary;
  f64 dayMax = 0;
  Drive(2008, [&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      // the month pop-up's second item, picked with the mouse
      OS_MENU_SCRIPT(u32(2002) << 16 | 2);
      // The menu pick is scripted before the click, so the answer is waiting when the pop-up
      // opens. The menu is in the upper 16 bits and the item in the lower.
      const QVRECT r = El(w, 4)->rect;
      Click(w, QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 10)});
    }
    // Turn 1 is left free for the dialog to handle the click, so the fields are read after the
    // month has changed.
    if (turn == 2) {
      dayMax = static_cast<NTEXTFIELD*>(El(w, 5)->controlState)->maximum;
      summary = FieldText(w, 6);
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  });
  QVT t{0, 0, 0, 0, Gdn(2027, 1, 31)};
  ASSERT_EQ(QV_STDDLG_ASK_DATE(&t, 0x7F, P("Air date")), 1);
  // February 2027 has 28 days, so the 31st is drawn back to the 28th and the day field's maximum
  // follows.
  EXPECT_EQ(t.day, Gdn(2027, 2, 28));
  EXPECT_EQ(dayMax, 28);
  EXPECT_NE(summary.find("2027"), std::string::npos) << summary;
  // cancel leaves the date as it was
  Drive(2008, [&](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 2); });
  QVT before = t;
  EXPECT_EQ(QV_STDDLG_ASK_DATE(&t, 0x7F, nullptr), 0);
  EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0);
}

// ---- colour ----

TEST_F(StdDlgTest, TheColourComesFromTheScriptedPickerAndAnEmptyQueueCancels) {
  OS_COLOR_RESET();
  RGBColor c{1, 2, 3};
  // Nothing has been scripted yet, which counts as a cancel, and the colour must stay as it was.
  EXPECT_EQ(QV_STDDLG_ASK_COLOR(&c, nullptr), 0);
  EXPECT_EQ(c.red, 1);
  EXPECT_EQ(c.blue, 3);
  OS_COLOR_SCRIPT(OS_RGB{0xFFFF, 0x8000, 0});
  // Queued behind the colour: the next call takes the colour, the one after it the cancel.
  OS_COLOR_SCRIPT_CANCEL();
  EXPECT_EQ(QV_STDDLG_ASK_COLOR(&c, P("Tally:")), 1);
  EXPECT_EQ(c.green, 0x8000);
  EXPECT_EQ(QV_STDDLG_ASK_COLOR(&c, nullptr), 0);
  EXPECT_EQ(c.green, 0x8000);
  // The two cancelled calls count as well as the answered one.
  EXPECT_EQ(OS_COLOR_ASKED(), 3u);
  OS_COLOR_RESET();
}

// ---- the editor pane dialogs ----

TEST_F(StdDlgTest, PaneDialogsGiveBackTheValueTheyWereGivenWhenNothingIsEdited) {
  Drive(2042, [&](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 1); });
  QVT t{1, 2, 3, 4, 160000};
  EXPECT_EQ(QV_STDDLG_ASK_CAL(&t, 0, nullptr), 1);
  EXPECT_EQ(t.day, 160000u);
  Drive(2042, [&](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 2); });
  EXPECT_EQ(QV_STDDLG_ASK_CAL(&t, 0, nullptr), 0);

  // Cancelled with button 2, so the 3 days must come back unchanged.
  QVD d{};
  d.days = 3;
  Drive(2028, [&](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 2); });
  EXPECT_EQ(QV_STDDLG_ASK_DURATION(&d, 0, P("Length")), 0);
  EXPECT_EQ(d.days, 3);

  QVS s{};
  QVS_INIT(&s);
  std::string title;
  Drive(2017, [&](QVWIND* w, u32) {
    title = S(w->view->title);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  EXPECT_EQ(QV_STDDLG_ASK_SLOT(&s, 0, nullptr), 1);
  // A null title leaves the dialog with a title of its own.
  EXPECT_EQ(title, "Time Slots");
}

// ---- object URL ----

class UrlDlgTest : public StdDlgTest {
 protected:
  void TearDown() override {
    // Drops any pick still queued, so it cannot answer the browse button of a later test.
    FT_PICKER_TEST_RESET();
    StdDlgTest::TearDown();
  }
  // Reads the text of the editor behind the field and not through N_TN_GETTEXT, so a masked field
  // gives what it displays.
  static std::string Shown(QVWIND* w, u16 index) {
    QVELEMENT* e = El(w, index);
    if (!e || e->kind != kQVELEM_TEXTFIELD) return "<no field>";
    return static_cast<NTEXTFIELD*>(e->controlState)->texted->te->text;
  }
};

TEST_F(UrlDlgTest, ThePasswordIsMaskedInItsFieldAndInTheWholeUrlAndSurvivesOk) {
  OBJURL url = "[h=playout1][u=ann][w=secret][s=media][p=clips:news]";
  std::string password, whole, file;
  // Starts as 1, so the check for a disabled field fails unless the step has run and read its
  // state.
  u8 fileEnabled = 1;
  Drive(2015, [&](QVWIND* w, u32) {
    password = Shown(w, 13);
    whole = Shown(w, 15);
    fileEnabled = QV_ELEMENT_GETSTATE(w, 4);
    // the user renames the host
    N_TN_SETTEXT(static_cast<NTEXTFIELD*>(El(w, 11)->controlState), P("playout2"));
    // The report makes the dialog rebuild the whole URL from its parts, so it is read again
    // afterwards: the new host must appear and the password must still be masked.
    UserChanged(w, 11);
    whole = Shown(w, 15);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  ASSERT_EQ(QV_STDDLG_ASK_OBJURL(url, P("Share"), 0), 1);
  EXPECT_EQ(password.find("secret"), std::string::npos);
  EXPECT_FALSE(password.empty());
  EXPECT_EQ(whole.find("secret"), std::string::npos) << whole;
  EXPECT_NE(whole.find("playout2"), std::string::npos) << whole;
  EXPECT_FALSE(fileEnabled) << "browse mode 0 picks the file with the button only";
  Str255 v{};
  // The mask belongs to the fields only: the URL handed back must carry the real password, even
  // though another part was edited.
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_GET_VAL(url, kOBJURL_PASSWORD, 0, v));
  EXPECT_EQ(S(v), "secret");
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_GET_VAL(url, kOBJURL_HOST, 0, v));
  EXPECT_EQ(S(v), "playout2");
  EXPECT_FALSE(LoggedLine({"secret"}));
}

TEST_F(UrlDlgTest, BrowsingForAFolderReplacesTheWholeUrl) {
  const std::string dir = home + "/media";
  std::filesystem::create_directories(dir);
  QVFSSPEC folder{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(dir, &folder, 0));
  // Only one folder is queued, so the browse in the second dialog below finds nothing and counts
  // as cancelled.
  FT_PICKER_TEST_QUEUE(&folder);
  OBJURL expected{};
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&folder, expected, kOBJURL_STYLE_WIN));
  // Starts with a host, user and password, so any part that survived the pick would show in the
  // result.
  OBJURL url = "[h=playout1][u=ann][w=secret]";
  std::string host, whole;
  Drive(2015, [&](QVWIND* w, u32) {
    QV_WIND_HIT_ELEMENT(w, 3);
    host = Shown(w, 11);
    whole = Shown(w, 15);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  ASSERT_EQ(QV_STDDLG_ASK_OBJURL(url, nullptr, kQVSTDDLG_BROWSE_FOLDER), 1);
  // The folder's URL replaces the old one instead of being merged into it, so the host field is
  // empty.
  EXPECT_EQ(host, "");
  EXPECT_EQ(whole, std::string(expected));
  EXPECT_STREQ(url, expected);
  // a cancelled pick changes nothing
  Drive(2015, [&](QVWIND* w, u32) {
    QV_WIND_HIT_ELEMENT(w, 3);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  ASSERT_EQ(QV_STDDLG_ASK_OBJURL(url, nullptr, kQVSTDDLG_BROWSE_FOLDER), 1);
  EXPECT_STREQ(url, expected);
}

}  // namespace
