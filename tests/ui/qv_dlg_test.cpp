// Modal dialogs: results, the option-key close-all, the menu bar while a dialog runs, nesting, the
// idle hooks inside the loop, and the answers given when there is no display.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/qv_core.h"
#include "menu_fixture.h"
#include "ui/qv_dlg.h"
#include "wind_fixture.h"

namespace {

// Runs modal dialogs from resources written here as big-endian bytes and checks what QV_DLG_DO
// returns and leaves behind. A callback set with QV_DLG_ON_MODAL plays the user: it returns 0 to
// wait another turn, or calls QV_DLG_DONE and returns 1. For an id with no callback, the answers
// file, a built-in answer or a cancel ends the dialog. The callbacks are plain function pointers,
// so values pass through statics. The last result, gCLOSEALL and ap outlive a single dialog, so
// the order of runs inside a test matters.
void Put16(std::vector<u8>* b, u16 v) {
  b->push_back(u8(v >> 8));
  b->push_back(u8(v));
}
void PutRect(std::vector<u8>* b, i16 t, i16 l, i16 bo, i16 r) {
  for (i16 v : {t, l, bo, r}) Put16(b, u16(v));
}

// A dialog template and its item list: OK (1), Cancel (2) and a static text (3).
std::vector<OS_RESOURCE> Dialog(i16 id, const std::string& text) {
  std::vector<u8> dlog;
  PutRect(&dlog, 0, 0, 120, 300);
  Put16(&dlog, 5);
  dlog.insert(dlog.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  Put16(&dlog, u16(id));
  dlog.insert(dlog.end(), {6, 'D', 'i', 'a', 'l', 'o', 'g'});
  std::vector<u8> ditl;
  // The count is stored less one, so 2 stands for the three items.
  Put16(&ditl, 2);
  auto item = [&](u8 type, i16 t, i16 l, i16 b, i16 r, const std::string& s) {
    ditl.insert(ditl.end(), {0, 0, 0, 0});
    PutRect(&ditl, t, l, b, r);
    ditl.push_back(type);
    ditl.push_back(u8(s.size()));
    ditl.insert(ditl.end(), s.begin(), s.end());
    // An odd text gets a pad byte to keep the next item on an even offset: Hello has 5 bytes and
    // takes 6.
    if (s.size() % 2) ditl.push_back(0);
  };
  item(4, 90, 220, 110, 290, "");  // untitled: the default and cancel buttons
  item(4, 90, 130, 110, 200, "");
  item(8, 10, 10, 30, 290, text);
  return {{FOURCC("DLOG"), id, dlog}, {FOURCC("DITL"), id, ditl}};
}

u32 StdHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

struct Seen {
  // The enabled fields start at 2, which is neither off nor on, so a callback that did not run
  // can't pass for a menu that was checked.
  u16 settingsOn = 2, windowOn = 2, appleItem1 = 2, disables = 0;
  u32 hookRuns = 0;
};

class DlgTest : public WindFixture {
 protected:
  MenuShell shell;
  MenuResources* res = nullptr;
  void SetUp() override {
    WindFixture::SetUp();
    std::vector<OS_RESOURCE> list;
    for (auto& r : Dialog(700, "Hello")) list.push_back(r);
    for (auto& r : Dialog(2099, "Pick")) list.push_back(r);
    for (auto& r : Dialog(701, "Nested")) list.push_back(r);
    for (auto& r : Dialog(2004, "Slave is Running as Master, Switch to Slave Mode?")) list.push_back(r);
    res = new MenuResources(list);
    ap.menuBarId = 128;
    _QV_MENU_INIT();
  }
  void TearDown() override {
    // Callbacks and the answers file would outlast the test and answer the next one's dialogs.
    // Removing a file that isn't there just fails, so no test has to say whether it wrote one.
    QV_DLG_ON_MODAL(0, nullptr);
    std::remove(QV_DLG_ANSWERS_PATH().c_str());
    delete res;
    WindFixture::TearDown();
  }
  // The temporary stream closes at the end of the statement, so the whole text is written before a
  // dialog looks for it; a second call replaces the first text.
  static void Answers(const std::string& text) { std::ofstream(QV_DLG_ANSWERS_PATH()) << text; }
};

TEST_F(DlgTest, ResultsKeepSixteenBitsWhileDoAnswersTheLowEight) {
  struct Case {
    u16 result;
    u8 answer;
    i16 read;
  } cases[] = {{256, 0, 256}, {0xFFFF, 0xFF, -1}, {1, 1, 1}};
  // 256 is 0x0100: its low byte gives 0 while the full result stays 256. 0xFFFF gives 255 as a
  // byte and -1 when read as a signed 16-bit number.
  for (const Case& c : cases) {
    static u16 want;
    want = c.result;
    QV_DLG_ON_MODAL(700, [](QVWIND* w, u32, void*) -> u8 {
      QV_DLG_DONE(w, want);
      return 1;
    });
    EXPECT_EQ(QV_DLG_DO(700, 0, StdHook, nullptr), c.answer);
    EXPECT_EQ(QV_DLG_GETRESULT(), c.read);
  }
  EXPECT_EQ(QV_DLG_DRAG(), 0);
}

TEST_F(DlgTest, TheOptionKeySetsCloseAllAndItsAbsenceClearsIt) {
  QV_DLG_ON_MODAL(700, [](QVWIND* w, u32, void*) -> u8 {
    // Option is down just around QV_DLG_DONE, so it is that call that reads the key, not the loop
    // after the callback.
    MenuShell::Modifiers(kOSMOD_OPTION);
    QV_DLG_DONE(w, 1);
    MenuShell::Modifiers(0);
    return 1;
  });
  QV_DLG_DO(700, 0, StdHook, nullptr);
  EXPECT_EQ(gCLOSEALL, 1);
  QV_DLG_ON_MODAL(700, [](QVWIND* w, u32, void*) -> u8 {
    QV_DLG_DONE(w, 1);
    return 1;
  });
  QV_DLG_DO(700, 0, StdHook, nullptr);
  EXPECT_EQ(gCLOSEALL, 0);
}

TEST_F(DlgTest, TheBarIsDisabledWhileDialogsNestAndComesBackAfter) {
  static Seen seen;
  seen = Seen{};
  QV_DLG_ON_MODAL(701, [](QVWIND* w, u32, void*) -> u8 {
    // Read inside the inner dialog: one disable from the outer dialog and one from the inner, so
    // 2.
    seen.disables = ap.menuBar->disableCount;
    QV_DLG_DONE(w, 5);
    return 1;
  });
  QV_DLG_ON_MODAL(700, [](QVWIND* w, u32, void*) -> u8 {
    seen.settingsOn = QV_MENU_GET_REF(kQVMENU_SETTINGS)->osMenu->enabled;
    seen.windowOn = QV_MENU_GET_REF(kQVMENU_WINDOW)->osMenu->enabled;
    seen.appleItem1 = QV_MENU_GET_REF(kQVMENU_APPLE)->osMenu->items[0].enabled;
    EXPECT_EQ(QV_DLG_DO(701, 0, StdHook, nullptr), 5);
    EXPECT_TRUE(w->flags & kQVWIND_MODAL);  // the inner dialog ended only its own loop
    QV_DLG_DONE(w, 7);
    return 1;
  });
  EXPECT_EQ(QV_DLG_DO(700, 0, StdHook, nullptr), 7);
  EXPECT_EQ(seen.settingsOn, 0);
  EXPECT_EQ(seen.windowOn, 1);
  EXPECT_EQ(seen.appleItem1, 0);
  EXPECT_EQ(seen.disables, 2);
  EXPECT_EQ(ap.menuBar->disableCount, 0);
  EXPECT_TRUE(QV_MENU_GET_REF(kQVMENU_SETTINGS)->osMenu->enabled);
  EXPECT_TRUE(QV_MENU_GET_REF(kQVMENU_APPLE)->osMenu->items[0].enabled);
  EXPECT_EQ(gWINDLIST, nullptr);  // the dialogs are killed
}

TEST_F(DlgTest, IdleHooksTurnInsideTheLoop) {
  static u32 runs;
  runs = 0;
  const u32 hook = QV_CORE_HOOK_REGISTER_EXTENDED_C([](void*) { ++runs; }, nullptr, kQVHOOK_IDLE, "dialog test", 0);
  QV_DLG_ON_MODAL(700, [](QVWIND* w, u32 turn, void*) -> u8 {
    // Waits for three hook runs, but gives up at turn 10000 so that an idle hook that isn't called
    // fails the test instead of hanging it.
    if (runs < 3 && turn < 10000) return 0;
    QV_DLG_DONE(w, 1);
    return 1;
  });
  EXPECT_EQ(QV_DLG_DO(700, 0, StdHook, nullptr), 1);
  EXPECT_GE(runs, 3u);
  QV_CORE_HOOK_UNREGISTER(hook);
}

TEST_F(DlgTest, QuittingDuringADialogGivesZeroNotTheLastResult) {
  QV_DLG_ON_MODAL(700, [](QVWIND* w, u32, void*) -> u8 {
    QV_DLG_DONE(w, 9);
    return 1;
  });
  // Leaves 9 as the last result, so that the 0 below can't be taken from it.
  ASSERT_EQ(QV_DLG_DO(700, 0, StdHook, nullptr), 9);
  QV_DLG_ON_MODAL(700, [](QVWIND*, u32, void*) -> u8 {
    ap.running = 0;
    return 0;
  });
  EXPECT_EQ(QV_DLG_DO(700, 0, StdHook, nullptr), 0);
  EXPECT_EQ(QV_DLG_GETRESULT(), 0);
  ap.running = 1;
}

TEST_F(DlgTest, WithoutAnEntryADialogIsCancelledOnItsFirstTurn) {
  Logged();
  EXPECT_EQ(QV_DLG_DO(2099, 0, StdHook, nullptr), 0);
  EXPECT_TRUE(LoggedLine({"[UI] dialog 2099 cancelled: no display"}));
  ap.flags |= kAP_NO_UI;
  EXPECT_EQ(QV_DLG_DO(700, 0, StdHook, nullptr), 0);
  ap.flags &= ~kAP_NO_UI;
  EXPECT_TRUE(LoggedLine({"[UI] dialog 700 cancelled: no display"}));
}

TEST_F(DlgTest, AnswersHitTheirElementAndTextsPickAmongSharedIds) {
  Answers("# answers\n700 2 \"Somebody else\"\n700 1 \"Hello\"\nnonsense\n701 3\n\n701 x\n");
  Logged();
  EXPECT_EQ(QV_DLG_DO(700, 0, StdHook, nullptr), 1);  // the default button: the std handler says 1
  const std::vector<std::string> lines = Logged();
  auto has = [&](const std::string& t) {
    for (const std::string& l : lines)
      if (l.find(t) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("[UI] dialog 700 answered 1: no display"));
  EXPECT_TRUE(has("line 4 skipped"));
  EXPECT_TRUE(has("line 7 skipped"));
  // element 3 is the static text: the hit ends nothing, so the dialog ends with 0
  EXPECT_EQ(QV_DLG_DO(701, 0, StdHook, nullptr), 0);
  EXPECT_TRUE(LoggedLine({"[UI] dialog 701 answered 3: no display"}));
  QV_DLG_SET_PRESENTER(1);  // somebody can answer: the policy keeps out
  // The file still says 1 for dialog 700, so a result of 4 shows that the callback ended it.
  QV_DLG_ON_MODAL(700, [](QVWIND* w, u32 turn, void*) -> u8 {
    if (turn < 5) return 0;
    QV_DLG_DONE(w, 4);
    return 1;
  });
  EXPECT_EQ(QV_DLG_DO(700, 0, StdHook, nullptr), 4);
  QV_DLG_SET_PRESENTER(0);
}

TEST_F(DlgTest, TheReturningMastersQuestionIsAnsweredYesWithoutAFile) {
  Logged();
  EXPECT_EQ(QV_DLG_DO(2004, 0, StdHook, nullptr), 1);
  EXPECT_TRUE(LoggedLine({"[UI] dialog 2004 answered 1: no display"}));
  // the built-in answer is for that question only; the file's own line for it wins
  Answers("2004 2 \"Slave is Running as Master, Switch to Slave Mode?\"\n");
  EXPECT_EQ(QV_DLG_DO(2004, 0, StdHook, nullptr), 0);
  EXPECT_TRUE(LoggedLine({"[UI] dialog 2004 answered 2: no display"}));
}

TEST(DlgAnswersTest, LinesParseOrAreListedAsBad) {
  const std::string text =
      "2001 1000\r\n"
      "  2004 1 \"Slave is Running as Master, Switch to Slave Mode?\"  \n"
      "# a comment\n"
      "\n"
      "70000 1\n"
      "12 \n"
      "12 3 \"open\n"
      "12 3 \"x\" tail\n"
      "-1 2\n"
      "5 6 \"caf\xc3\xa9\"";
  std::vector<QVDLGANSWER> answers;
  std::vector<u32> bad;
  QV_DLG_PARSE_ANSWERS(reinterpret_cast<const u8*>(text.data()), text.size(), &answers, &bad);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].dlogId, 2001);
  EXPECT_EQ(answers[0].element, 1000);
  EXPECT_FALSE(answers[0].hasText);
  EXPECT_EQ(answers[1].text, "Slave is Running as Master, Switch to Slave Mode?");
  EXPECT_EQ(answers[2].text, "caf\xe9");  // UTF-8 becomes the code page
  // In order: an id beyond 16 bits, no element, an open quote, text after the closing quote and a
  // negative id. The carriage return, the outer spaces and the missing last newline are accepted.
  EXPECT_EQ(bad, (std::vector<u32>{5, 6, 7, 8, 9}));
}

}  // namespace
