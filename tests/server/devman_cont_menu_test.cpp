// The container menu in the running window layer with the program's resources and menu bar: the
// "Containers" menu stands in the bar with its items and the check mark of "Delete Physical Media";
// its synchronisation asks the operator with the standard question, beneath which the server runs
// on (status pushes go out), and shows its progress window while it walks the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/qv_stddlg.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/test_app.h"
#include "net/cls.h"
#include "net/qv_server.h"
#include "platform/os_clock.h"
#include "platform/os_folders.h"
#include "platform/os_menu.h"
#include "server/devman.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "server/devman_msg.h"
#include "ui/cu.h"
#include "ui/qv_dlg.h"
#include "ui/qv_menu.h"
#include "ui/qv_wind.h"

namespace {

namespace fs = std::filesystem;

// A Pascal string keeps its length in the first byte and needs no closing zero, so the text starts
// at p + 1 and p[0] says how much to copy.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

constexpr u32 kCLIPS = 77;  // the container the tests synchronise
constexpr u32 kDECK = 5;    // a device captured with a status sender

u32 Handler(DEVMAN_DEVICE*, u16 op, DEVMAN_CMD*) { return op == 1 ? 1 : 0; }

// Server data callback. A block the device manager accepts is left alone; one it declines is
// disposed here, so each block has exactly one place that deals with it.
u32 AppData(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) return 1;
  MEM_DISPOSE_PTR(&data);
  return 0;
}

int gPushes = 0;
// Only counts the push and reports success; nothing leaves the process.
bool Sender(DEVMAN_DEVICE*, u32, DEVMAN_STATUS_MSG*, u32) {
  ++gPushes;
  return true;
}

// What the progress window showed while the synchronisation let the program run: its title and
// the texts of its elements.
struct Seen {
  std::string title;
  std::vector<std::string> texts;
};
std::vector<Seen> gSeen;

// Runs once in each idle pass and adds a snapshot for each message window then open, so one window
// can appear in gSeen many times with different texts. The strings are copied because the window
// is closed before the test reads them.
void LookForProgress() {
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next) {
    if (!w->view || w->view->dlogId != kQVSTDDLG_MESSAGE) continue;
    Seen s{S(w->view->title), {}};
    for (QVELEMENT* e = w->elements; e; e = e->next) s.texts.push_back(S(e->title));
    gSeen.push_back(s);
  }
}

// Button 1 means yes; whatever else the alert returns counts as no.
bool AskThroughTheWindowLayer(ConstStringPtr question) { return QV_UI()->askQuestion(question) == 1; }

class ContMenuTest : public ControlsFixture {
 protected:
  QV_SERVER* server = nullptr;
  std::string dir;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    ap.menuBarId = 128;
    _QV_MENU_INIT();
    ASSERT_NE(ap.menuBar, nullptr);
    DEVMAN_DEVICE_TEST_BIND(kMED_TYPE_VTR, Handler, nullptr);
    ASSERT_TRUE(CLS_INIT());
    // A Pascal string literal: the leading byte 8 counts the eight letters after it.
    ASSERT_TRUE(SERVER_INIT(&server, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, AppData, nullptr, nullptr));
    DEVMAN_INIT(server, &server->dataFolder, 120, 15);
    dir = (ArtefactDir() / "Clips").string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"a.mov", "b.wav"}) std::ofstream(dir + "/" + name) << "media";
    QVFSSPEC folder{};
    i16 volume = 0;
    u32 id = 0;
    ASSERT_TRUE(OS_FOLDER_ID(dir, &volume, &id));
    folder.volume = volume;
    folder.folder = id;
    // The literal is split because a hex escape swallows every hex digit that follows: in
    // "\x05Clips" the C would become part of the number.
    ASSERT_EQ(DEVMAN_ADD_CONTAINER(&folder, 0, kCLIPS, reinterpret_cast<const u8*>("\x05" "Clips"),
                                   kDEVMAN_CONT_GENERAL),
              1u);
    // An entry without a file. Together with the two files that have no entry, it gives a
    // synchronisation two entries to add and one to remove.
    QVFSSPEC gone{};
    QV_PSTR_FROM_C(gone.name, "gone.mov");
    ASSERT_TRUE(DEVMAN_ADD_CONTAINER_ENTRY(&gone, kCLIPS, 0, 0, 0, nullptr));
    gPushes = 0;
    gSeen.clear();
  }
  // The idle hook calls DEVMAN_IDLE, so it is removed before the manager is shut down. The manager
  // is killed only if it has a server, since SetUp may have stopped at an earlier assertion.
  void TearDown() override {
    gTestApp.onNull = nullptr;
    DEVMAN_CONT_SET_ASK(nullptr);
    QV_DLG_ON_MODAL(0, nullptr);
    if (gDEVMAN.server) DEVMAN_KILL();
    SERVER_KILL(server);
    DEVMAN_DEVICE_TEST_UNBIND_ALL();
    ControlsFixture::TearDown();
    fs::remove_all(dir);
  }
  static u32 Entry(const char* name) {
    Str63 n;
    QV_PSTR_FROM_C(n, name);
    return DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(kCLIPS, n);
  }
};

TEST_F(ContMenuTest, TheContainersMenuStandsInTheMenuBarWithItsItemsAndTheDeleteMark) {
  QVMENU* menu = QV_MENU_GET_REF(6053);
  ASSERT_NE(menu, nullptr);
  bool inBar = false;
  for (QVMENU* m = ap.menuBar->menus; m; m = m->next) inBar = inBar || m == menu;
  EXPECT_TRUE(inBar);
  EXPECT_EQ(S(menu->title), "Containers");
  OS_POINT title{};
  EXPECT_TRUE(OS_MENUBAR_TITLE_POINT(6053, &title)) << "its title is shown in the bar";
  const std::vector<std::string> items = {"Add File Container...", "Add Device Container...", "-",
                                          "Synchronize Container(s)", "-", "Disks...", "Files...", "-",
                                          "Delete Physical Media", "-", "Archive File", "Restore File"};
  ASSERT_EQ(menu->itemCount, items.size());
  // Menu items count from 1 and the list from 0: item 4 is items[3], the synchronisation, and item
  // 9 is items[8], the delete mark. Separators must be disabled, everything else enabled.
  for (u16 i = 1; i <= items.size(); ++i) {
    Str255 text;
    QV_MENU_GET_ITEM_TEXT(menu, i16(i), text);
    EXPECT_EQ(S(text), items[i - 1]) << "item " << i;
    EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(menu, i16(i)) != 0, items[i - 1] != "-") << "item " << i;
  }
  // the mark follows the setting, both ways, in our record and in the host menu the bar shows
  const auto checked = [&] {
    // Index 8 in our record and item 9 in the host menu are the same line, one counted from 0 and
    // the other from 1.
    const bool ours = (menu->items[8].flags & kQVMENUITEM_CHECKED) != 0;
    const OS_MENU_ITEM* host = OS_MENU_ITEM_AT(menu->osMenu, 9);
    EXPECT_TRUE(host && host->checked == ours);
    return ours;
  };
  EXPECT_EQ(checked(), DEVMAN_CONT_DELETE_MEDIA());
  // Two toggles cover both directions whatever the starting value, and leave the setting as it was
  // found.
  for (int i = 0; i < 2; ++i) {
    const bool before = DEVMAN_CONT_DELETE_MEDIA();
    ASSERT_TRUE(DEVMAN_MENU_CONTAINERS(6053, 9));
    EXPECT_NE(DEVMAN_CONT_DELETE_MEDIA(), before);
    EXPECT_EQ(checked(), DEVMAN_CONT_DELETE_MEDIA());
  }
  EXPECT_FALSE(DEVMAN_MENU_CONTAINERS(129, 9)) << "another menu's item is not the container menu's";
}

TEST_F(ContMenuTest, ItsSynchronisationAsksWhileTheServerRunsOnAndShowsItsProgress) {
  MED_INFO deck{};
  deck.id = kDECK;
  deck.type = kMED_TYPE_VTR;
  QV_PSTR_FROM_C(deck.name, "Deck", 63);
  DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&deck);
  ASSERT_NE(d, nullptr);
  DEV_CAP* cap = DEVMAN_DEVICE_CAPTURE(reinterpret_cast<const u8*>("\x04test"), kDECK, 2, nullptr, Sender, 0);
  ASSERT_NE(cap, nullptr);
  // Only the success of the capture mattered here; it stays in force without this block, and the
  // pushes counted below depend on it.
  MEM_DISPOSE_PTR(&cap);
  gTestApp.onNull = [] {
    DEVMAN_IDLE();
    LookForProgress();
  };
  DEVMAN_CONT_SET_ASK(AskThroughTheWindowLayer);
  // "No" has to come first: it leaves the entries untouched, so "yes" still finds two files to add
  // and one entry to drop.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    // The modal handler is a lambda without captures, so it can reach only static variables. These
    // are initialised once, hence the reset in each round.
    static std::string question;
    static int pushesUnder;
    static bool answerYes;
    question.clear();
    pushesUnder = 0;
    answerYes = yes;
    gSeen.clear();
    QV_DLG_ON_MODAL(kQVSTDDLG_ALERT, [](QVWIND* w, u32 turn, void*) -> u8 {
      if (turn == 0) {
        Str255 text{};
        QV_UI()->elementGetText(w, 5, text, 255);  // the alert's text field
        question = S(text);
        // Counting starts when the question is up. Flipping bits changes the status whatever it
        // was, which gives the manager something to push.
        gPushes = 0;
        DEVMAN_FIND_BY_ID(kDECK)->status.u.clips.state ^= 0x11;
      }
      // the clock runs on under the question; the operator answers after a while
      OS_CLOCK_ADVANCE_US(1'000'000 / 60);
      // Each turn moves the clock by 16666 microseconds, so 200 turns make about 3.3 seconds, time
      // enough for periodic pushes. Returning 0 leaves the question open.
      if (turn < 200) return 0;
      pushesUnder = gPushes;
      QV_WIND_HIT_ELEMENT(w, answerYes ? 1 : 3);
      return 1;
    });
    ASSERT_TRUE(DEVMAN_MENU_CONTAINERS(6053, 4));
    EXPECT_EQ(question, "Clips") << "the question names the container";
    EXPECT_GE(pushesUnder, 2) << "the changed status and the periodic ones went out beneath the question";
    EXPECT_EQ(Entry("a.mov") != 0, yes);
    EXPECT_EQ(Entry("b.wav") != 0, yes);
    EXPECT_EQ(Entry("gone.mov") != 0, !yes) << "a file no longer in the folder loses its entry";
    if (yes) {
      bool named = false, titled = false;
      for (const Seen& s : gSeen) {
        titled = titled || s.title == "Analizing...";
        // Title and file name must come from the same snapshot, so a "b.wav" in some other message
        // window does not count.
        for (const std::string& t : s.texts) named = named || (s.title == "Analizing..." && t == "b.wav");
      }
      EXPECT_TRUE(titled) << "the progress window is titled \"Analizing...\" while the files are taken";
      EXPECT_TRUE(named) << "and shows the file it is at";
    } else {
      EXPECT_TRUE(gSeen.empty()) << "no progress window when the operator says no";
    }
    Drain();
    bool left = false;
    for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next)
      left = left || (w->view && w->view->dlogId == kQVSTDDLG_MESSAGE);
    EXPECT_FALSE(left) << "the progress window is closed";
    EXPECT_EQ(CU_GET(), 0) << "the busy cursor is gone";
  }
  // A client's synchronisation asks nothing and shows nothing.
  gSeen.clear();
  // The ask hook is still installed, so a question would arrive here. Hitting element 3 closes it,
  // and the test fails instead of hanging in the modal loop.
  QV_DLG_ON_MODAL(kQVSTDDLG_ALERT, [](QVWIND* w, u32, void*) -> u8 {
    ADD_FAILURE() << "a client's synchronisation asked the operator";
    QV_WIND_HIT_ELEMENT(w, 3);
    return 1;
  });
  EXPECT_EQ(DEVMAN_SYNC_CONTAINERS(kCLIPS), 1u);
  EXPECT_TRUE(gSeen.empty());
}

}  // namespace
