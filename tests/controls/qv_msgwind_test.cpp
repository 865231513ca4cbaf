// The message log's window: made shown by an error once its flag is on, a row per new entry drawn
// at the next idle, only the last row for a repeat, hidden by its close box, the dumps of
// QV_CORE_DEBUG in its text area, and its context menu and clear button on the ring.
#include <cstring>
#include <fstream>
#include <string>

#include "controls/qv_msgwind.h"
#include "controls/tw.h"
#include "framework/qv_core_error.h"
#include "rv_fixture.h"
#include "ui/qv_dlg.h"

namespace {

// Holds the rows whose first column was painted, in paint order. A test clears it just before the
// step it measures.
std::vector<u32> gDrawnRows;
// Takes the place of the list's draw callback. It notes a row at the cell part of column 0 and
// then forwards to _QV_MSGWIND_DRAW, so the window still paints as usual. Without the column test
// a row would be noted once for each of its columns.
u32 RowRecorder(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  if (part == kNRV_PART_CELL && column == 0) gDrawnRows.push_back(row);
  return _QV_MSGWIND_DRAW(rv, part, row, column, cell, colour);
}

// Sizes the string from the character count first, so the buffer handed to the editor is exactly
// long enough. A window without a record or text editor also gives an empty string, so emptiness
// only means something after text has been seen.
std::string Text(QVWIND* w) {
  TWINDREC* r = TW_GET_RECORD(w);
  if (!r || !r->texted) return {};
  std::string s(QV_TEXTED_COUNT_TEXT(r->texted), '\0');
  QV_TEXTED_GET_TEXT(r->texted, s.data(), i32(s.size()), 0);
  return s;
}

class MsgWind : public RowViewFixture {
 protected:
  QVAPPHOOK hook = nullptr;
  void SetUp() override {
    RowViewFixture::SetUp();
    // the entries must reach the window: no application hook swallows them
    hook = ap.hook;
    ap.hook = nullptr;
    gDrawnRows.clear();
    // the start-up's own lines are in the ring already: each test starts with an empty one
    while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
    // The reset comes after the drain, because idling the waiting entries is what files them in
    // the ring.
    gCORE->ringCount = 0;
    QV_CORE_ERROR_WIND_SETUP(1);
  }
  // The flag goes off first, so nothing logged while the window is killed can make a new one. The
  // pointer is checked with QV_WIND_EXISTS before the kill and then cleared, so the next test
  // starts without a window.
  void TearDown() override {
    QV_CORE_ERROR_WIND_SETUP(0);
    if (ap.messageWindow && QV_WIND_EXISTS(static_cast<QVWIND*>(ap.messageWindow)))
      QV_WIND_KILL(static_cast<QVWIND*>(ap.messageWindow));
    ap.messageWindow = nullptr;
    if (gCORE) gCORE->ringCount = 0;
    ap.hook = hook;
    RowViewFixture::TearDown();
  }
  // Queues one entry and idles the error core until nothing waits, so the entry has been handled
  // on return. It does not idle the windows: a test calls _QV_WIND_IDLE_ALL itself before it
  // expects the rows to catch up.
  static void Log(const char* where, i32 code, const char* text) {
    QV_CORE_ERROR_C(where, code, text);
    while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  }
  static QVWIND* Window() { return static_cast<QVWIND*>(ap.messageWindow); }
  static NROWVIEW* List() {
    QVMSGWIND* r = QV_MSGWIND_GET(Window());
    return r ? r->list : nullptr;
  }
  // False for a hidden window and for no window at all, so a test that means hidden must also
  // check that the window exists.
  static bool Shown() { return Window() && QV_VIEW_IS_VISIBLE(Window()->view); }
};

TEST_F(MsgWind, AnErrorOpensItShownAndEachNewEntryAddsARowAtTheNextIdle) {
  Log("Clips", -43, "file missing");
  ASSERT_NE(Window(), nullptr);
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Window()->classId, kTW_CLASS);
  Str255 title{};
  QV_VIEW_GET_PROPERTY(Window()->view, 6, title);
  // The title is a Pascal string: byte 0 is the length, here 8, and the characters start at byte
  // 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Messages");
  ASSERT_NE(List(), nullptr);
  _QV_WIND_IDLE_ALL();
  EXPECT_EQ(List()->rowCount, 1u);

  Log("Decks", 0, "deck 2 online");
  EXPECT_EQ(List()->rowCount, 1u) << "rows follow the ring only at the window's idle";
  _QV_WIND_IDLE_ALL();
  EXPECT_EQ(List()->rowCount, 2u);
  EXPECT_EQ(gCORE->ringCount, 2u);
}

TEST_F(MsgWind, ARepeatRedrawsOnlyTheLastRow) {
  Log("Clips", -43, "file missing");
  Log("Decks", 0, "deck 2 online");
  ASSERT_NE(List(), nullptr);
  _QV_WIND_IDLE_ALL();
  // The recorder goes in after the first idle has drawn both rows, so what it collects belongs to
  // the repeat alone.
  List()->draw = RowRecorder;
  gDrawnRows.clear();
  Log("Decks", 0, "deck 2 online");
  _QV_WIND_IDLE_ALL();
  EXPECT_EQ(List()->rowCount, 2u);
  // Rows count from 0, so {1} is the second and last row; a redraw of the whole list would give
  // {0, 1}.
  EXPECT_EQ(gDrawnRows, (std::vector<u32>{1}));
  // The counter holds the extra occurrences: the same entry logged twice stays one ring entry with
  // repeat 1.
  EXPECT_EQ(static_cast<QVMESSAGE*>(gCORE->messageRing)[1].repeat, 1u);
  gDrawnRows.clear();
  _QV_WIND_IDLE_ALL();
  EXPECT_TRUE(gDrawnRows.empty()) << "nothing changed: nothing drawn";
}

TEST_F(MsgWind, CloseHidesItAndTheNextErrorShowsItAgain) {
  Log("Clips", -43, "file missing");
  // The pointer is kept so the later checks can tell the same window coming back from a second one
  // being made.
  QVWIND* w = Window();
  ASSERT_NE(w, nullptr);
  _QV_WIND_CALL(w, kQVWIND_MSG_CLOSE, 0, 0, nullptr, 0);
  EXPECT_TRUE(QV_WIND_EXISTS(w));
  EXPECT_FALSE(Shown());
  Log("Decks", 0, "deck 2 online");
  EXPECT_FALSE(Shown()) << "a notice does not bring it back";
  EXPECT_EQ(Window(), w);
  Log("Decks", -1, "deck 2 offline");
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Window(), w);
}

TEST_F(MsgWind, WithItsFlagOffOrWithoutUserInterfaceNoWindowIsMade) {
  QV_CORE_ERROR_WIND_SETUP(0);
  Log("Clips", -43, "file missing");
  EXPECT_EQ(Window(), nullptr);
  QV_CORE_ERROR_WIND_SETUP(1);
  // The window flag is on again here, so only kAP_NO_UI can keep the window from being made.
  ap.flags |= kAP_NO_UI;
  Log("Clips", -43, "file missing");
  ap.flags &= ~kAP_NO_UI;
  EXPECT_EQ(Window(), nullptr);
}

TEST_F(MsgWind, DebugDataShowsAsAHexDumpInTheTextArea) {
  Log("Clips", -43, "file missing");
  ASSERT_NE(Window(), nullptr);
  // The zero byte and the 0xFF sit between two letters, so a dump that stopped at a zero or
  // sign-extended a high byte would not contain "41 00 FF 7A".
  const u8 data[] = {'A', 0x00, 0xFF, 'z'};
  const u8 where[] = "\005Decks";
  QV_CORE_DEBUG(where, 0, nullptr, data, sizeof data);
  const std::string text = Text(Window());
  EXPECT_NE(text.find("Data 4"), std::string::npos) << text;
  EXPECT_NE(text.find("41 00 FF 7A"), std::string::npos) << text;
}

TEST_F(MsgWind, ContextMenuAndClearButtonEmptyTheRingAndPauseTheLog) {
  Log("Clips", -43, "file missing");
  Log("Decks", 0, "deck 2 online");
  QVWIND* w = Window();
  ASSERT_NE(w, nullptr);
  _QV_WIND_IDLE_ALL();
  const u8 data[] = {1, 2, 3};
  QV_CORE_DEBUG(nullptr, 0, nullptr, data, sizeof data);
  ASSERT_FALSE(Text(w).empty());

  // The item number travels in the first value and the menu in the last. Item 2 empties only the
  // text area, item 1 the ring and its rows, item 5 pauses the log and item 6 resumes it.
  _QV_WIND_CALL(w, kQVWIND_MSG_CONTEXT_ITEM, 2, 0, nullptr, kQVMSGWIND_CONTEXT);
  EXPECT_TRUE(Text(w).empty());
  EXPECT_EQ(gCORE->ringCount, 2u);
  _QV_WIND_CALL(w, kQVWIND_MSG_CONTEXT_ITEM, 1, 0, nullptr, kQVMSGWIND_CONTEXT);
  EXPECT_EQ(gCORE->ringCount, 0u);
  EXPECT_EQ(List()->rowCount, 0u);

  _QV_WIND_CALL(w, kQVWIND_MSG_CONTEXT_ITEM, 5, 0, nullptr, kQVMSGWIND_CONTEXT);
  Log("Decks", -1, "deck 2 offline");
  EXPECT_EQ(gCORE->ringCount, 0u) << "paused: thrown away";
  _QV_WIND_CALL(w, kQVWIND_MSG_CONTEXT_ITEM, 6, 0, nullptr, kQVMSGWIND_CONTEXT);
  Log("Decks", -1, "deck 2 offline");
  EXPECT_EQ(gCORE->ringCount, 1u);

  // the clear button asks first: no keeps the ring, yes empties it
  _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, kQVMSGWIND_CLEAR, nullptr, 0);
  ASSERT_GE(gCORE->ringCount, 1u) << "the unanswered question logs that it was cancelled";
  const QVMESSAGE& kept = static_cast<QVMESSAGE*>(gCORE->messageRing)[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.text + 1), kept.text[0]), "deck 2 offline");
  // The line gives the dialog, the answer and the question's text, so the click that was cancelled
  // above now counts as yes. The temporary stream closes at the end of the statement, so the file
  // is complete before the click.
  std::ofstream(QV_DLG_ANSWERS_PATH()) << "2004 1 \"Clear all messages?\"\n";
  _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, kQVMSGWIND_CLEAR, nullptr, 0);
  std::remove(QV_DLG_ANSWERS_PATH().c_str());
  EXPECT_EQ(gCORE->ringCount, 0u);
}

TEST_F(MsgWind, TheLayoutKeepsItsMinimumAndPutsTheListOverTheText) {
  Log("Clips", -43, "file missing");
  QVWIND* w = Window();
  ASSERT_NE(w, nullptr);
  // Both sizes are passed by address because the layout raises them to its minimum: 120 by 90 must
  // come back as at least 200 by 150.
  u16 width = 120, height = 90;
  _TW_CLEANUP(w, &width, &height);
  EXPECT_GE(width, 200u);
  EXPECT_GE(height, 150u);
  width = 600;
  height = 450;
  _TW_CLEANUP(w, &width, &height);
  const QVELEMENT* list = QV_ELEMENT_FIND_BY_INDEX(w->elements, kQVMSGWIND_LIST);
  const QVELEMENT* text = QV_ELEMENT_FIND_BY_INDEX(w->elements, kTW_TEXT);
  ASSERT_TRUE(list && text);
  EXPECT_EQ(list->rect.top, 3);
  EXPECT_EQ(list->rect.left, 5);
  // For a width of 600 the right edge is 585, which leaves 15 to the window's edge.
  EXPECT_EQ(list->rect.right, 5 + 600 - 20);
  EXPECT_LE(list->rect.bottom, 3 + 300);
  EXPECT_GT(text->rect.top, list->rect.bottom);
}

TEST_F(MsgWind, CellsShowTheEntryAndErrorsAreRed) {
  Log("Clips", -43, "file missing");
  ASSERT_NE(List(), nullptr);
  _QV_WIND_IDLE_ALL();
  QV_WIND_SHOW(Window());
  _QV_WIND_IDLE_ALL();
  // the red of an error row lands in the window's pixels somewhere in its first row
  const QVRECT row = N_RV_GETITEMRECT(List(), 1, 0, 0, 0);
  N_RV_REDRAW(List());
  _QV_WIND_IDLE_ALL();
  bool red = false;
  for (i16 v = row.top; v < row.bottom && !red; ++v)
    for (i16 h = row.left; h < row.right && !red; ++h) {
      const OS_RGB c = Pixel(Window(), h, v);
      // Channels have 16 bits, so red must be above three quarters of the range and the others
      // below one quarter. Limits instead of an exact colour let a blended glyph edge count too.
      red = c.red > 0xC000 && c.green < 0x4000 && c.blue < 0x4000;
    }
  EXPECT_TRUE(red);
}

}  // namespace

namespace {

u32 WindowCount() {
  u32 n = 0;
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next) ++n;
  return n;
}

TEST_F(MsgWind, TheStandardMessageShowsOneWindowAndHidesIt) {
  const u32 before = WindowCount();
  // The octal \037 is the length byte, 31 characters.
  const u8 text[] = "\037Reloading Movie, please hold...";
  QV_UI()->messageShow(text);
  EXPECT_EQ(WindowCount(), before + 1);
  QV_UI()->messageShow(text);
  EXPECT_EQ(WindowCount(), before + 1) << "one standard message at a time";
  QV_UI()->messageHide(0);
  EXPECT_EQ(WindowCount(), before);
  // A second hide finds no message window and must leave the other windows alone.
  QV_UI()->messageHide(0);
  EXPECT_EQ(WindowCount(), before);
}

}  // namespace
