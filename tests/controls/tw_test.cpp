// Text windows: appending and the trim, read-only windows, saving (the file's bytes, type, creator
// and styles), the close question and a save that does not happen, the style and size menus with
// the size dialog, the layout's limits, the modal text editor and the about box. Dialogs are
// driven turn by turn, file answers are scripted.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "controls/tw.h"
#include "controls_fixture.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/res.h"
#include "framework/str.h"
#include "platform/os_clipboard.h"
#include "platform/os_res.h"
#include "platform/os_resfork.h"
#include "platform/os_textedit.h"
#include "ui/qv_dlg.h"
#include "ui/qv_texted.h"

namespace {

// Writes the edges as "top left bottom right", so one EXPECT_EQ compares a whole rectangle and a
// failure prints all four numbers.
std::string Rt(const QVRECT& r) {
  return std::to_string(r.top) + " " + std::to_string(r.left) + " " + std::to_string(r.bottom) + " " +
         std::to_string(r.right);
}

// A length-prefixed string made in place for a call. As a temporary it lives until the end of the
// full expression, so the pointer it converts to must not be kept. The text passes through
// c_str(), so a zero byte would end it; longer or raw text goes through TW_ADD_BUF with its own
// length.
struct P {
  Str255 s;
  explicit P(const std::string& c) { QV_PSTR_FROM_C(s, c.c_str()); }
  operator StringPtr() { return s; }
};

// The step run on each turn of a driven dialog. It is global because the modal hook is a plain
// function pointer and cannot carry captures.
std::function<void(QVWIND*, u32)> gTurn;
u8 Turn(QVWIND* w, u32 turn, void*) {
  // Ends a dialog that its step never closes, so a failed step costs 200 turns instead of hanging
  // the run in the modal loop.
  if (turn >= 200) QV_DLG_DONE(w, 0);
  else if (gTurn) gTurn(w, turn);
  return 0;
}

class TextWindowTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    ap.creator = FOURCC("KeLv");
  }
  void TearDown() override {
    // Steps capture locals of the test by reference, and those are gone by now, so the step must
    // not outlive the test body.
    gTurn = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    FT_PICKER_TEST_RESET();
    OS_CLIP_CLEAR();
    ControlsFixture::TearDown();
  }
  // Must come before the call that opens the dialog, since that call returns only once the dialog
  // is done. There is one step slot for all dialog ids: a second Drive replaces the step of the
  // first.
  static void Drive(u16 id, std::function<void(QVWIND*, u32)> step) {
    gTurn = std::move(step);
    QV_DLG_ON_MODAL(id, Turn);
  }
  // A shown document text window of the modal window's layout.
  static QVWIND* NewText(u16 width = 400, u16 height = 300) {
    QVWIND* w = TW_NEW(6000, kQVVIEW_CLOSE | kQVVIEW_GROW, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    QV_VIEW_SET_SIZE(w->view, width, height, 0);
    // The layout takes pointers and may change both sizes, as it does for windows below the
    // minimum; the adjusted values are not needed here.
    u16 wd = width, ht = height;
    _TW_CLEANUP(w, &wd, &ht);
    QV_WIND_SHOW(w);
    Drain();
    return w;
  }
  static TWINDREC* R(QVWIND* w) { return TW_GET_RECORD(w); }
  static std::string Text(QVWIND* w) { return R(w)->texted->te->text; }
  static bool Marked(QVWIND* w) { return (w->flags & kTW_MODIFIED) != 0; }
  // The file need not exist yet: a spec can name a place that a later save creates.
  QVFSSPEC Spec(const std::string& name) {
    QVFSSPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/" + name, &spec, 0));
    return spec;
  }
  static std::string Read(const std::string& path) {
    // Binary mode keeps carriage returns and high bytes as they are on disk. A missing file reads
    // as an empty string, so tests that care check for existence separately.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Calls the key handler directly instead of queueing input. The handler is given no window, so
  // the window is selected and its text focused first. The u8 cast keeps characters above 127 from
  // being sign-extended into the key.
  static void Type(QVWIND* w, const std::string& keys) {
    QV_WIND_SELECT(w);
    QV_WIND_SETFOCUS(w, kTW_TEXT);
    for (char c : keys) {
      u16 key = u8(c);
      _QV_TEXTED_KEY(&key);
    }
  }
};

// ---- appending ----

TEST_F(TextWindowTest, AppendingPastTheTrimDropsAsManyCharactersFromTheStartAndStaysAtTheBottom) {
  QVWIND* w = NewText();
  // The first append stays whole at 32001 characters; the trim shows on the next one. The X marks
  // the very first character, so its absence later proves that the cut was made at the start.
  std::string big(32001, 'a');
  big[0] = 'X';
  TW_ADD_BUF(w, big.data(), u32(big.size()));
  ASSERT_EQ(Text(w).size(), 32001u);
  TW_ADD_STRING(w, P("line\r"));
  const std::string now = Text(w);
  EXPECT_EQ(now.size(), 32001u) << "five characters in, five out";
  EXPECT_EQ(now.substr(now.size() - 5), "line\r");
  EXPECT_EQ(now.find('X'), std::string::npos) << "the trim takes the start";
  u16 h = 0, v = 0;
  QV_TEXTED_GET_SCROLL(R(w)->texted, &h, &v);
  // Without this check the next one could pass with both values zero, in a text too short to
  // scroll.
  EXPECT_GT(R(w)->vertical.element->maximum, 0u);
  EXPECT_EQ(v, R(w)->vertical.element->maximum) << "the view stays at the bottom";
  EXPECT_FALSE(Marked(w)) << "appending is no edit";
}

TEST_F(TextWindowTest, OtherWindowsAndNullTextsAreIgnored) {
  QVWIND* plain = Window();
  TW_ADD_STRING(plain, P("x"));
  TW_CLEAR(plain);
  // Both are real variables, so the false answer comes from the window having no text record and
  // not from a null argument.
  u32 s = 1, e = 1;
  EXPECT_FALSE(TW_GET_SELECTION(plain, &s, &e));
  EXPECT_FALSE(TW_SAVE(plain, nullptr, 0));
  QVWIND* w = NewText();
  TW_ADD_STRING(w, nullptr);
  EXPECT_EQ(Text(w), "");
  // the framework's dumps reach a text window through the sink
  const u8 bytes[] = {0x41, 0x00};
  // The dump's sink parameter is typed as a record, but the window itself is passed, hence the
  // cast.
  DUMP_DATA(bytes, 2, reinterpret_cast<TWINDREC*>(w));
  EXPECT_NE(Text(w).find("Data 2 [0002] bytes"), std::string::npos) << Text(w);
}

TEST_F(TextWindowTest, TypingMarksTheWindowAndClearUnmarksIt) {
  QVWIND* w = NewText();
  Type(w, "hi");
  EXPECT_EQ(Text(w), "hi");
  EXPECT_TRUE(Marked(w));
  TW_CLEAR(w);
  EXPECT_EQ(Text(w), "");
  EXPECT_FALSE(Marked(w));
}

// ---- read-only windows ----

TEST_F(TextWindowTest, AReadOnlyWindowRefusesTypingTakesAPasteAndClosesWithoutAsking) {
  QVWIND* w = NewText();
  // The flag stops typed keys only: the append on the next line still gets in, and so does a paste
  // further down.
  R(w)->readOnly = 1;
  TW_ADD_STRING(w, P("fixed"));
  Type(w, "zz");
  EXPECT_EQ(Text(w), "fixed");
  const char pasted[] = "more";
  OS_CLIP_PUT(FOURCC("TEXT"), pasted, 4);
  // Puts the caret after the five characters of "fixed", so the paste appends and replaces
  // nothing.
  QV_TEXTED_SET_SELECTION(R(w)->texted, 5, 5);
  QV_WIND_HANDLE_EDIT_MENU(kQVTEXTED_PASTE);
  EXPECT_EQ(Text(w), "fixedmore") << "the edit menu's paste still works";
  EXPECT_FALSE(Marked(w));
  w->flags |= kTW_MODIFIED;  // even a marked read-only window is not asked about
  bool asked = false;
  // The step closes the dialog as well as noting it, so an unwanted question fails the test
  // without stalling it.
  Drive(kQVSTDDLG_DOC_CLOSE, [&](QVWIND* d, u32) {
    asked = true;
    QV_DLG_DONE(d, 1);
  });
  QV_WIND_HIT_CLOSEBOX(w);
  EXPECT_FALSE(asked);
  // The window may be gone here, so w is only looked up as an address and not read.
  EXPECT_FALSE(QV_WIND_EXISTS(w));
}

// ---- saving ----

TEST_F(TextWindowTest, ASaveWritesExactlyTheBytesAsTextWithTheCreatorAndTheStyles) {
  QVWIND* w = NewText();
  // A carriage return and a byte above 127 would both show up if the save converted line ends or
  // the character set.
  const std::string text = "one\rtwo\x8e\r";
  TW_ADD_BUF(w, text.data(), u32(text.size()));
  // Bit 0 of the face is bold. Applied to characters 0 to 3, it splits the text into a bold run
  // and a plain one, which the saved styles must reproduce.
  QVTEXTSTYLE bold{};
  bold.face = 1;
  QV_TEXTED_SET_STYLE(R(w)->texted, 0, 3, bold, kQVTEXTED_STYLE_FACE);
  // not modified: nothing to write, and no question for the place
  EXPECT_TRUE(TW_SAVE(w, nullptr, ap.creator));
  EXPECT_FALSE(std::filesystem::exists(home + "/notes.txt"));
  // Set by hand because appending does not mark the window, and TW_SAVE writes only marked text.
  w->flags |= kTW_MODIFIED;
  QV_TEXTED_SET_SELECTION(R(w)->texted, 1, 2);
  const QVFSSPEC spec = Spec("notes.txt");
  // Scripts the answer to the next file question. A null pointer queued in its place stands for a
  // cancelled one.
  FT_PICKER_TEST_QUEUE(&spec);
  ASSERT_TRUE(TW_SAVE(w, nullptr, ap.creator));
  EXPECT_EQ(Read(home + "/notes.txt"), text);
  QVFSSPEC s = spec;
  FTFINFO info{};
  ASSERT_TRUE(FT_GET_FINFO(&s, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, FOURCC("TEXT"));
  EXPECT_EQ(info.creator, FOURCC("KeLv"));
  std::vector<u8> styl(4096);
  u32 got = 0, size = 0;
  // Starts as "x" so that the empty name checked below must have been written by the call.
  std::string name = "x";
  ASSERT_EQ(OS_RESFORK_GET(home + "/notes.txt", FOURCC("styl"), 128, 0, styl.data(), u32(styl.size()), &got, &size,
                           &name),
            0);
  EXPECT_EQ(name, "");
  std::vector<OS_TE_RUN> runs;
  ASSERT_TRUE(OS_TE_READ_STYLE_SCRAP(styl.data(), got, text.size(), &runs));
  // The bold run starts at 0 and the next at 3, where the style was set to end; later runs are
  // allowed.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0].style.face & 1, 1) << "the bold start";
  EXPECT_EQ(runs[1].start, 3);
  u32 a = 0, b = 0;
  TW_GET_SELECTION(w, &a, &b);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u) << "the selection survives the save";
  EXPECT_FALSE(Marked(w));
  Str255 title{};
  // Property 6 is the view's title, which the save changes to the name of the chosen file.
  QV_VIEW_GET_PROPERTY(w->view, 6, title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "notes.txt");
  // a second save of a changed text goes to the same file without asking
  QV_TEXTED_SET_SELECTION(R(w)->texted, u32(text.size()), u32(text.size()));
  Type(w, "!");
  ASSERT_TRUE(TW_SAVE(w, nullptr, ap.creator));
  EXPECT_EQ(Read(home + "/notes.txt"), text + "!");
}

TEST_F(TextWindowTest, SaveAsAlwaysWritesAndGivesBackTheMark) {
  QVWIND* w = NewText();
  TW_ADD_STRING(w, P("kept"));
  // TW_FILEMENU takes no window, so the one meant has to be selected first.
  QV_WIND_SELECT(w);
  const QVFSSPEC spec = Spec("copy.txt");
  FT_PICKER_TEST_QUEUE(&spec);
  // Item 5 is save as. The window is unmarked here, where TW_SAVE would write nothing, yet the
  // file is written.
  TW_FILEMENU(5);
  EXPECT_EQ(Read(home + "/copy.txt"), "kept");
  EXPECT_FALSE(Marked(w));
  // a marked window keeps its mark after save as; a cancelled save as writes nothing
  w->flags |= kTW_MODIFIED;
  FT_PICKER_TEST_QUEUE(nullptr);
  TW_FILEMENU(5);
  EXPECT_TRUE(Marked(w));
  const QVFSSPEC other = Spec("other.txt");
  FT_PICKER_TEST_QUEUE(&other);
  // Reaches save as through the window's hook instead of the menu; the text is written and the
  // mark stays in the same way.
  _TW_HOOK(w, 65, 0, 0, nullptr, 0, R(w));
  EXPECT_EQ(Read(home + "/other.txt"), "kept");
  EXPECT_TRUE(Marked(w));
}

TEST_F(TextWindowTest, ASaveWithoutAPlaceOrWithABadOneAnswersFalseAndKeepsTheMark) {
  QVWIND* w = NewText();
  Type(w, "draft");
  FT_PICKER_TEST_QUEUE(nullptr);
  EXPECT_FALSE(TW_SAVE(w, nullptr, ap.creator));
  EXPECT_TRUE(Marked(w));
  // A place handed in directly needs no picker answer, so none is queued; the save fails on the
  // folder alone.
  QVFSSPEC missing = Spec("x.txt");
  missing.folder = 0x7FFFFFF0;  // no such folder
  EXPECT_FALSE(TW_SAVE(w, &missing, ap.creator));
  EXPECT_TRUE(Marked(w));
}

// ---- closing a modified window ----

TEST_F(TextWindowTest, TheCloseQuestionSavesRefusesOrDiscards) {
  struct Case {
    const char* what;
    u16 answer;          // 1 save, 2 do not save, 3 cancel
    bool pick;           // the place is given
    bool closed;
    bool written;
  };
  // A cancelled place must act like a cancelled question: the window stays open and nothing is
  // lost.
  const Case cases[] = {
      {"save to a place", 1, true, true, true},
      {"save, place cancelled", 1, false, false, false},
      {"do not save", 2, false, true, false},
      {"cancel", 3, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case writes this file, so it is removed each round; otherwise the later cases
    // would find it and seem to have saved.
    std::filesystem::remove(home + "/closing.txt");
    QVWIND* w = NewText();
    Type(w, "unsaved");
    const QVFSSPEC spec = Spec("closing.txt");
    FT_PICKER_TEST_QUEUE(c.pick ? &spec : nullptr);
    int asked = 0;
    // dialog 2003: 1 yes, 2 cancel, 3 no
    const u16 element = c.answer == 1 ? 1 : c.answer == 2 ? 3 : 2;
    Drive(kQVSTDDLG_DOC_CLOSE, [&](QVWIND* d, u32) {
      ++asked;
      QV_WIND_HIT_ELEMENT(d, i16(element));
    });
    QV_WIND_HIT_CLOSEBOX(w);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(!QV_WIND_EXISTS(w), c.closed);
    EXPECT_EQ(std::filesystem::exists(home + "/closing.txt"), c.written);
    if (QV_WIND_EXISTS(w)) {
      EXPECT_TRUE(Marked(w)) << "a window kept open keeps its mark";
      EXPECT_EQ(Text(w), "unsaved");
      // Removes the kept window without going through its close box, so the next case starts
      // without it.
      QV_WIND_KILL(w);
    }
    // The last two cases never ask for a place, so their queued answer would otherwise be left for
    // the next case.
    FT_PICKER_TEST_RESET();
  }
}

TEST_F(TextWindowTest, AFailedSaveOnCloseKeepsTheWindowShowsAndLogsTheError) {
  QVWIND* w = NewText();
  Type(w, "precious");
  QVFSSPEC bad = Spec("gone.txt");
  bad.folder = 0x7FFFFFF0;
  // With a file already recorded, the save goes straight there without a file question, and so
  // runs into the missing folder.
  R(w)->file = bad;  // saved before to a folder that is gone now
  Drive(kQVSTDDLG_DOC_CLOSE, [&](QVWIND* d, u32) { QV_WIND_HIT_ELEMENT(d, 1); });
  // Static because the alert's callback must convert to a plain function pointer and so cannot
  // capture. The alert has its own callback because the single step slot is taken by the close
  // question.
  static int alerts;
  alerts = 0;
  QV_DLG_ON_MODAL(kQVSTDDLG_ALERT, [](QVWIND* d, u32, void*) -> u8 {
    ++alerts;
    QV_DLG_DONE(d, 1);
    return 1;
  });
  QV_WIND_HIT_CLOSEBOX(w);
  ASSERT_TRUE(QV_WIND_EXISTS(w));
  EXPECT_TRUE(Marked(w));
  EXPECT_EQ(Text(w), "precious");
  EXPECT_EQ(alerts, 1) << "the failure is shown";
  Drain();
  EXPECT_TRUE(LoggedLine({"[Text Window]", "could not be written"}));
}

// ---- style and size menus ----

TEST_F(TextWindowTest, TheSizeMenuAndDialogSetTheSelectionsSizeWithinThreeAndOneThousandTwentyFour) {
  QVWIND* w = NewText();
  TW_ADD_STRING(w, P("sized text"));
  QV_WIND_SELECT(w);
  QV_TEXTED_SET_SELECTION(R(w)->texted, 0, 5);
  // Reads the size at character 0, which lies inside the selection 0 to 5 that the menu acts on.
  auto size = [&] {
    QVTEXTSTYLE s{};
    QV_TEXTED_GET_STYLE(R(w)->texted, 0, &s);
    return s.size;
  };
  Drive(6001, [&](QVWIND* d, u32) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(d->elements, 3);
    // A failed ASSERT returns from this lambda only, not from the test; the dialog then runs on
    // until Turn ends it at turn 200.
    ASSERT_TRUE(e && e->kind == kQVELEM_TEXTFIELD);
    N_TN_SETTEXT(static_cast<NTEXTFIELD*>(e->controlState), P("20"));
    QV_WIND_HIT_ELEMENT(d, 1);
  });
  // Item 10 opens the size dialog, where element 3 is the field, 1 confirms and 2 cancels.
  TW_SIZEMENU(10);
  EXPECT_EQ(size(), 20);
  Drive(6001, [&](QVWIND* d, u32) { QV_WIND_HIT_ELEMENT(d, 2); });
  TW_SIZEMENU(10);
  EXPECT_EQ(size(), 20) << "a cancelled dialog changes nothing";
  struct Step {
    u16 item;
    u16 want;
  };
  // The steps build on each other: item 9 sets 96, item 13 makes that one larger, 97, and item 1
  // sets 9 whatever came before.
  for (const Step& s : {Step{9, 96}, Step{13, 97}, Step{1, 9}}) {
    TW_SIZEMENU(s.item);
    EXPECT_EQ(size(), s.want) << "item " << s.item;
  }
  QVTEXTSTYLE big{};
  big.size = 1024;
  QV_TEXTED_SET_STYLE(R(w)->texted, 0, 5, big, kQVTEXTED_STYLE_SIZE);
  TW_SIZEMENU(13);
  EXPECT_EQ(size(), 1024) << "larger stops at 1024";
  big.size = 3;
  QV_TEXTED_SET_STYLE(R(w)->texted, 0, 5, big, kQVTEXTED_STYLE_SIZE);
  TW_SIZEMENU(12);
  EXPECT_EQ(size(), 3) << "smaller stops at 3";
  // the style menu sets faces; the framework's menu dispatch reaches both
  QV_UI()->handleFrameworkMenu(200, 3);
  QVTEXTSTYLE s{};
  QV_TEXTED_GET_STYLE(R(w)->texted, 0, &s);
  EXPECT_EQ(s.face, 2);
  QV_UI()->handleFrameworkMenu(200, 1);
  QV_TEXTED_GET_STYLE(R(w)->texted, 0, &s);
  EXPECT_EQ(s.face, 0);
}

TEST_F(TextWindowTest, TheEditMenuFollowsTheSelection) {
  QVMENU* edit = QV_MENU_GET_REF(130);
  // The menu may not be there in a test run. It is then made, and filled up to eight items, so
  // that each item number checked below exists.
  if (!edit) edit = QV_MENU_NEW(130, P("Edit"));
  ASSERT_NE(edit, nullptr);
  while (QV_MENU_COUNT_ITEMS(edit) < 8) QV_MENU_APPEND_ITEM(edit, P("item"), 0, 0);
  QVWIND* w = NewText();
  TW_ADD_STRING(w, P("some text"));
  QV_WIND_SELECT(w);
  // A caret with nothing selected: items 3, 4 and 6 need a range and go off, while 5 and 8 do not
  // depend on one.
  QV_TEXTED_SET_SELECTION(R(w)->texted, 2, 2);
  QV_UI()->menuSetup();
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(edit, 1), 0);
  for (i16 item : {3, 4, 6}) EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(edit, item), 0) << item;
  for (i16 item : {5, 8}) EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(edit, item), 1) << item;
  // Selects four characters. Text and window stay the same, so the change in items 3, 4 and 6
  // comes from the selection alone.
  QV_TEXTED_SET_SELECTION(R(w)->texted, 2, 6);
  QV_UI()->menuSetup();
  for (i16 item : {3, 4, 6}) EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(edit, item), 1) << item;
}

// ---- layout ----

TEST_F(TextWindowTest, TheLayoutKeepsTheMinimumSizeAndPlacesTheTextAndBars) {
  QVWIND* w = NewText();
  // Both values are too small, and the layout writes the raised ones back through the pointers: 50
  // becomes 100, and 30 becomes the top margin plus 60.
  u16 width = 50, height = 30;
  ASSERT_EQ(_TW_CLEANUP(w, &width, &height), 1);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, R(w)->topMargin + 60);
  width = 500, height = 400;
  _TW_CLEANUP(w, &width, &height);
  EXPECT_EQ(width, 500) << "without a printer the page width is the window's";
  EXPECT_EQ(R(w)->pageWidth, 500);
  const QVELEMENT* text = QV_ELEMENT_FIND_BY_INDEX(w->elements, kTW_TEXT);
  const QVELEMENT* vbar = QV_ELEMENT_FIND_BY_INDEX(w->elements, kTW_VBAR);
  const QVELEMENT* hbar = QV_ELEMENT_FIND_BY_INDEX(w->elements, kTW_HBAR);
  const i16 m = i16(R(w)->topMargin);
  // For 500 by 400 the text element ends 19 pixels short of the right and bottom edges, at 481 and
  // 381, which leaves room for the bars.
  EXPECT_EQ(Rt(text->rect), Rt(QVRECT{i16(m + 2), 3, 381, 481}));
  // the bars keep their own thickness across; along they span what the layout gives them
  EXPECT_EQ(vbar->rect.top, m + 1);
  // The vertical bar starts two pixels right of the text element's edge (481 to 483), and the
  // horizontal one two pixels below it (381 to 383).
  EXPECT_EQ(vbar->rect.left, 483);
  EXPECT_EQ(vbar->rect.bottom, 382);
  EXPECT_EQ(hbar->rect.top, 383);
  EXPECT_EQ(hbar->rect.left, 2);
  EXPECT_EQ(hbar->rect.right, 482);
  // The text itself is inset by two pixels on each side of its element: left 3 becomes 5, right
  // 481 becomes 479.
  EXPECT_EQ(Rt(R(w)->textRect), Rt(QVRECT{i16(m + 4), 5, 379, 479}));
  EXPECT_TRUE(text->flags & kQVELEM_FOCUSABLE);
}

// ---- modal text windows ----

TEST_F(TextWindowTest, AModalEditOfABlockThatMayNotGrowGivesBackItsLength) {
  u8* block = static_cast<u8*>(MEM_NEW_PTR(10, kMEM_CLEAR));
  std::memcpy(block, "0123456789", 10);
  u32 length = 10;
  Drive(6000, [&](QVWIND* d, u32) {
    TWINDREC* r = TW_GET_RECORD(d);
    // Makes the text 25 characters long in the window. The block holds 10 and may not grow, so
    // only the first 10 come back.
    QV_TEXTED_SET_INSERT_TEXT(r->texted, "abcdefghijklmno", 15, 10);
    QV_WIND_HIT_ELEMENT(d, i16(r->doneButton));
  });
  // The seventh argument says whether the block may grow: 0 here, 1 in the next call. The block
  // goes in by address, so that the editor can hand back a different one.
  ASSERT_EQ(TW_DO_MODALTEXTEDIT_EXTENDED(&block, &length, nullptr, nullptr, 0, 1, 0, P("Notes")), 1);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 10), "0123456789");
  EXPECT_EQ(MEM_GET_SIZE_PTR(block), 10u);
  // a block that may grow takes the whole text, and the selection comes back
  u32 start = 2, end = 4;
  u32 seen[2] = {};
  Drive(6000, [&](QVWIND* d, u32) {
    TWINDREC* r = TW_GET_RECORD(d);
    QV_TEXTED_GET_SELECTION(r->texted, &seen[0], &seen[1]);
    // Added at offset 10, the two characters bring the length to 12.
    QV_TEXTED_SET_INSERT_TEXT(r->texted, "++", 2, 10);
    QV_TEXTED_SET_SELECTION(r->texted, 1, 3);
    QV_WIND_HIT_ELEMENT(d, i16(r->doneButton));
  });
  ASSERT_EQ(TW_DO_MODALTEXTEDIT_EXTENDED(&block, &length, &start, &end, 0, 1, 1, nullptr), 1);
  EXPECT_EQ(seen[0], 2u);
  EXPECT_EQ(seen[1], 4u);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 12), "0123456789++");
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 3u);
  // closing the window is no confirmation, and leaves the block alone
  Drive(6000, [&](QVWIND* d, u32) {
    // Inserted at the start, so the block's first byte would turn to "x" if the closed window's
    // text were copied back.
    QV_TEXTED_SET_INSERT_TEXT(TW_GET_RECORD(d)->texted, "x", 1, 0);
    QV_WIND_HIT_CLOSEBOX(d);
  });
  EXPECT_EQ(TW_DO_MODALTEXTEDIT_EXTENDED(&block, &length, nullptr, nullptr, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(block[0], '0');
  // The block stays the caller's throughout, whatever the dialog's outcome, so it is freed here
  // through the pointer as the editor left it.
  MEM_DISPOSE_PTR(&block);
}

TEST_F(TextWindowTest, TheModalEditorsButtonsSitAboveTheText) {
  // A null block of length zero is accepted as an empty text.
  u8* block = nullptr;
  u32 length = 0;
  std::vector<std::string> titles;
  std::vector<QVRECT> rects;
  QVRECT textRect{};
  Drive(6000, [&](QVWIND* d, u32) {
    TWINDREC* r = TW_GET_RECORD(d);
    // Everything is copied during the turn, because the window no longer exists once the modal
    // call returns.
    textRect = r->textRect;
    for (u16 i : {r->doneButton, r->printButton, r->saveButton}) {
      QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(d->elements, i);
      ASSERT_NE(e, nullptr);
      titles.emplace_back(reinterpret_cast<char*>(e->title + 1), e->title[0]);
      rects.push_back(e->rect);
    }
    QV_DLG_DONE(d, 0);
  });
  TW_DO_MODALTEXTEDIT_EXTENDED(&block, &length, nullptr, nullptr, 1, 1, 1, nullptr);
  EXPECT_EQ(titles, (std::vector<std::string>{"Done", "Print", "Save"}));
  ASSERT_EQ(rects.size(), 3u);
  // The margin is 23 in this layout, and the text starts four pixels below it, at 27.
  EXPECT_EQ(textRect.top, 23 + 4);
  const i16 l = textRect.left, t = textRect.top;
  // With t at 27 the buttons run from 2 to 22. Each of the two checked is 75 wide, and their left
  // edges lie 160 apart, which leaves five-pixel gaps around a middle button of the same width.
  EXPECT_EQ(Rt(rects[0]), Rt(QVRECT{i16(t - 25), i16(l - 3), i16(t - 5), i16(l + 72)}));
  EXPECT_EQ(Rt(rects[2]), Rt(QVRECT{i16(t - 25), i16(l + 157), i16(t - 5), i16(l + 232)}));
}

// ---- the about box ----

class AboutBoxTest : public TextWindowTest {
 protected:
  OS_RESFILE extra = 0;
  void TearDown() override {
    // Closes the file if a failed assertion ended the test before it could do so itself; zero
    // means none is open.
    if (extra) OS_RES_CLOSE(extra);
    TextWindowTest::TearDown();
  }
  // A picture resource of the width and height in front of the program's file.
  void AddPicture(i16 id, i16 width, i16 height) {
    _RES_INIT();
    // A bare picture header: a two-byte size of 10, then top, left, bottom and right, high byte
    // first, with no drawing after it. A width of 400 is stored as 1, 144.
    std::vector<u8> pict = {0, 10, 0, 0, 0, 0, u8(height >> 8), u8(height), u8(width >> 8), u8(width)};
    const std::vector<u8> file = OS_RES_BUILD({OS_RESOURCE{FOURCC("PICT"), id, pict}});
    extra = OS_RES_OPEN_MEMORY(file.data(), file.size(), "about test");
    ASSERT_NE(extra, 0);
  }
  // What the box looked like while it was open, copied out because the window is gone when the
  // test checks it.
  struct Seen {
    u16 width = 0, height = 0;
    u16 margin = 0;
    std::string text;
    u8 readOnly = 0;
    u32 classId = 0;
    std::string title;
    bool pictureElement = false;
  };
  Seen Show(i16 pictureId) {
    Seen seen;
    Drive(6000, [&](QVWIND* d, u32) {
      TWINDREC* r = TW_GET_RECORD(d);
      QV_VIEW_GET_SIZE(d->view, &seen.width, &seen.height);
      seen.margin = r->topMargin;
      seen.text = r->texted->te->text;
      seen.readOnly = r->readOnly;
      seen.classId = d->classId;
      Str255 t{};
      QV_VIEW_GET_PROPERTY(d->view, 6, t);
      seen.title.assign(reinterpret_cast<char*>(t + 1), t[0]);
      // Walks the whole element list, so a picture counts wherever it stands.
      for (QVELEMENT* e = d->elements; e; e = e->next) seen.pictureElement |= e->kind == kQVELEM_PICTURE;
      // Leaves through the Done button, so the same run also shows that the button closes the box.
      QV_WIND_HIT_ELEMENT(d, i16(r->doneButton));
    });
    Str255 title{};
    GET_IND_STRING(title, 2050, 1);
    TW_SHOW_HANDY_ABOUT(pictureId, 2000, title);
    return seen;
  }
};

TEST_F(AboutBoxTest, TheAboutBoxShowsTheStyledTextReadOnlyUnderItsTitle) {
  const Seen seen = Show(0);
  EXPECT_EQ(seen.classId, kTW_CLASS);
  EXPECT_EQ(seen.readOnly, 1);
  EXPECT_EQ(seen.title, "About TAVIK Device Server");
  // Finding the text at position 0 with rfind is a starts-with test; the rest of the text is left
  // open.
  EXPECT_EQ(seen.text.rfind("TAVIK Device Server\r", 0), 0u) << seen.text;
  EXPECT_EQ(seen.margin, 25);
  EXPECT_EQ(seen.width, 480) << "without a picture the window keeps its resource's width";
  EXPECT_FALSE(seen.pictureElement);
  EXPECT_EQ(QV_WIND_GET_TOP_MOST_VISIBLE_BY_ID(kTW_CLASS, -1, 0), nullptr) << "done closes it";
}

TEST_F(AboutBoxTest, APictureWidensTheBoxAndRaisesTheMargin) {
  struct Case {
    i16 width, height;
    u16 wantWidth, wantMargin;
  };
  // A 400-pixel picture gives a box four pixels wider. One of 120 gives 300, not 124, so there is
  // a least width. The low picture also leaves the margin at the 25 it has without any picture.
  for (const Case& c : {Case{400, 60, 404, 86}, Case{120, 20, 300, 25}}) {
    SCOPED_TRACE(c.width);
    AddPicture(2999, c.width, c.height);
    const Seen seen = Show(2999);
    EXPECT_EQ(seen.width, c.wantWidth);
    EXPECT_EQ(seen.margin, c.wantMargin);
    EXPECT_TRUE(seen.pictureElement);
    // Both rounds use the same resource id, so the first file is closed before the second is
    // opened. Zeroing the handle keeps TearDown from closing it twice.
    OS_RES_CLOSE(extra);
    extra = 0;
  }
}

TEST_F(AboutBoxTest, TheAboutMenuItemReachesTheAboutBox) {
  bool shown = false;
  Drive(6000, [&](QVWIND* d, u32) {
    shown = true;
    QV_DLG_DONE(d, 1);
  });
  // Goes in through the services table, as the menu item does, instead of calling the about
  // function directly.
  QV_UI()->showAboutText();
  EXPECT_TRUE(shown);
}

}  // namespace
