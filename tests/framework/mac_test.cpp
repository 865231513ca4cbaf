// The application shell: start-up checks, the idle rate, key translation, event dispatch and the
// loop itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "framework/qv_apbe.h"
#include "framework/qv_async.h"
#include "platform/os_folders.h"
#include "platform/os_thread.h"

namespace {

// A window layer that records what the shell hands it.
struct FakeUi {
  static inline std::vector<u16> editCommands;
  static inline std::vector<i16> windowMessages;
  static inline u32 windowsTakeEverything = 0;
  static inline int keyAllCalls = 0;
  static void Reset() {
    editCommands.clear();
    windowMessages.clear();
    windowsTakeEverything = 0;
    keyAllCalls = 0;
  }
  static QVUISERVICES Table() {
    QVUISERVICES t{};
    t.handleEditMenu = [](u16 c) { editCommands.push_back(c); };
    t.sendEvent = [](i16 message, i16, i16, u32, u8, u32) -> u32 {
      windowMessages.push_back(message);
      return windowsTakeEverything;
    };
    t.keyAll = [](u16) { ++keyAllCalls; };
    return t;
  }
};

OSEVENT KeyDown(u8 ch, u8 keyCode = 0, u32 mods = 0) {
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_KEYBOARD;
  e.kind = 1;
  e.charCode = ch;
  e.keyCode = keyCode;
  e.modifiers = mods;
  return e;
}

OSEVENT QuitAppleEvent(i32* reply) {
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_APPLEEVENT;
  e.kind = 1;
  e.aeClass = FOURCC("aevt");
  e.aeId = FOURCC("quit");
  e.replyError = reply;
  return e;
}

}  // namespace

class MacTest : public CoreFixture {
 protected:
  QVUISERVICES ui = FakeUi::Table();
  void SetUp() override {
    CoreFixture::SetUp();
    FakeUi::Reset();
  }
};

TEST(MacLimits, OpenFilesLimitIsCapped) {
  EXPECT_EQ(_Mac_FILE_LIMIT_FOR(100000), 10240u);
  EXPECT_EQ(_Mac_FILE_LIMIT_FOR(10240), 10240u);
  EXPECT_EQ(_Mac_FILE_LIMIT_FOR(4096), 4096u);
}

TEST(MacIdleRate, FormulaTable) {
  struct Case {
    u16 setting;
    u32 burst;
    u32 rate;
  } cases[] = {{86, 0, 225}, {100, 0, 1}, {0, 0, 40000}, {0, 5, 40000}, {50, 5, 11025}, {1, 0, 10000}, {99, 1, 10201}};
  for (const Case& c : cases) EXPECT_EQ(QV_APBE_IDLE_RATE(c.setting, c.burst), c.rate) << c.setting << "/" << c.burst;
}

TEST_F(MacTest, OldSystemEndsBeforeTheApplicationIsAsked) {
  OS_GESTALT_SET(FOURCC("sysv"), 0x0FFF);
  EXPECT_FALSE(_Mac_STARTUP(home.c_str()));
  EXPECT_EQ(gTestApp.setAppParams, 0);
  EXPECT_EQ(gMACOS, nullptr);
  OS_GESTALT_SET(FOURCC("sysv"), 0x1000);
  Start();
  EXPECT_EQ(gTestApp.setAppParams, 1);
  EXPECT_EQ(MAC_MAIN_OS_VERSION_GET(), 0x1000u);
  EXPECT_TRUE(SYSTEM8UP());
  EXPECT_TRUE(DRAGANDROP());
}

TEST_F(MacTest, StartupFillsTheApplicationRecord) {
  Start();
  EXPECT_EQ(ap.version, 5u);
  EXPECT_EQ(ap.running, 1);
  EXPECT_EQ(ap.inFront, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ap.makerFolder + 1), ap.makerFolder[0]), "NUVRA");
  EXPECT_EQ(ap.screenRect.top, 22);
  EXPECT_EQ(ap.screenWidth, 1024);
  EXPECT_EQ(ap.usableHeight, 768 - 22);
  EXPECT_EQ(std::memcmp(&ap.desktopRect, &ap.screenRect, sizeof ap.screenRect), 0);
  std::string homePath;
  ASSERT_TRUE(OS_FOLDER_PATH(ap.homeFolder.volume, ap.homeFolder.folder, &homePath));
  EXPECT_EQ(std::filesystem::canonical(homePath), std::filesystem::canonical(home));
}

TEST(MacKeys, TranslationTable) {
  struct Case {
    u8 ch, vk;
    u16 key;
  } cases[] = {{16, 122, 0xFFFF}, {16, 120, 0xFFFE}, {16, 113, 0xFFF1}, {16, 111, 0xFFF4},
               {16, 0, 16},       {127, 0, 6},       {5, 0, 43},         {'a', 0, 'a'}};
  for (const Case& c : cases) EXPECT_EQ(_MacTranslateKeyEvent(KeyDown(c.ch, c.vk)), c.key) << int(c.vk);
}

TEST_F(MacTest, CommandZIsUndoEvenWhenAWindowWouldTakeTheKey) {
  QV_UI_INSTALL(&ui);
  Start();
  FakeUi::windowsTakeEverything = 1;
  OSEVENT e = KeyDown('z', 6, kOSMOD_COMMAND);
  _Mac_DISPATCH_EVENT(e);
  EXPECT_EQ(FakeUi::editCommands, (std::vector<u16>{58}));
  for (i16 m : FakeUi::windowMessages) EXPECT_NE(m, 71);
  EXPECT_TRUE(gTestApp.keys.empty());
  // another command key goes to the windows first, and a window that takes it ends it there
  OSEVENT q = KeyDown('q', 12, kOSMOD_COMMAND);
  _Mac_DISPATCH_EVENT(q);
  EXPECT_EQ(FakeUi::windowMessages.back(), 71);
  EXPECT_TRUE(gTestApp.keys.empty());
}

TEST_F(MacTest, PlainKeysReachTheApplicationUnlessTheKeyboardIsOff) {
  QV_UI_INSTALL(&ui);
  Start();
  OSEVENT e = KeyDown('k');
  _Mac_DISPATCH_EVENT(e);
  EXPECT_EQ(gTestApp.keys, (std::vector<u16>{'k'}));
  EXPECT_EQ(FakeUi::keyAllCalls, 1);
  OSEVENT up = KeyDown('k');
  up.kind = 3;
  _Mac_DISPATCH_EVENT(up);
  EXPECT_EQ(gTestApp.keys.size(), 1u);  // key up goes only to the OS hooks
  QV_CORE_GET_BEHAVIOR()->inputFlags = kQVBEHA_INPUT_KEYBOARD_OFF;
  _Mac_DISPATCH_EVENT(e);
  EXPECT_EQ(gTestApp.keys.size(), 1u);
  EXPECT_EQ(FakeUi::keyAllCalls, 1);
}

TEST_F(MacTest, OsHookConsumesKeysBeforeTheKeyProcedure) {
  Start();
  static int seen;
  seen = 0;
  u32 id = QV_CORE_HOOK_REGISTER_OSHOOK(
      [](QVEVENTREC** e, void*) -> u8 {
        ++seen;
        return (*e)->what == 3 && ((*e)->message & 0xFF) == 'x';
      },
      nullptr, nullptr);
  OSEVENT x = KeyDown('x'), y = KeyDown('y');
  _Mac_DISPATCH_EVENT(x);
  _Mac_DISPATCH_EVENT(y);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(gTestApp.keys, (std::vector<u16>{'y'}));
  // modifier changes reach the OS hooks as kind 100, once per change
  _Mac_Carbon_KeyModifiers(kOSMOD_SHIFT);
  _Mac_Carbon_KeyModifiers(kOSMOD_SHIFT);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(ap.event.what, 100);
  QV_CORE_HOOK_UNREGISTER(id);
}

TEST_F(MacTest, RefusedQuitAppleEventAnswersUserCancelledAndTheLoopGoesOn) {
  Start();
  gTestApp.allowQuit = 0;
  i32 reply = 1;
  OSEVENT e = QuitAppleEvent(&reply);
  OS_EVENT_POST(e);
  int before = gTestApp.nullAp;
  OS_TIMER_REMOVE();  // the loop then runs idle itself after each turn
  gMACOS->timerInstalled = 0;
  _Mac_EventCycle(0);
  EXPECT_EQ(reply, -128);
  EXPECT_EQ(ap.running, 1);
  EXPECT_FALSE(_Mac_QUIT_REQUESTED());
  EXPECT_GT(gTestApp.nullAp, before);
  gTestApp.allowQuit = 1;
  OS_EVENT_POST(QuitAppleEvent(&reply));
  _Mac_MAIN();  // ends once the quit is accepted
  EXPECT_EQ(reply, 0);
  EXPECT_EQ(ap.running, 0);
}

TEST_F(MacTest, TimerDrivesIdleAndQuitEndsTheLoop) {
  Start();
  ASSERT_TRUE(OS_TIMER_INSTALLED());
  gTestApp.onNull = [] {
    if (gTestApp.nullAp == 5) QV_CORE_PROC_QUIT();
  };
  _Mac_MAIN();
  EXPECT_EQ(gTestApp.nullAp, 5);
  EXPECT_EQ(gTestApp.killAp, 1);
}

TEST_F(MacTest, WakeUpFromAnotherThreadFiresTheTimerAtOnce) {
  Start();
  // Would not fire again on its own for an hour; each firing ends the wait below.
  OS_TIMER_INSTALL(
      3600,
      [](void*) {
        ++gTestApp.aboutMe;
        OS_EVENT_INTERRUPT();
      },
      nullptr);
  OSEVENT none{};
  OS_EVENT_RECEIVE(0, &none);  // the first firing comes at once
  int fired = gTestApp.aboutMe;
  std::thread t([] { _OS_APP_WAKEUP(); });
  t.join();
  EXPECT_EQ(ap.noSleep, 1);
  EXPECT_FALSE(OS_EVENT_RECEIVE(60.0, &none));  // returns as soon as the timer has fired
  EXPECT_EQ(gTestApp.aboutMe, fired + 1);
}

// A stream of wake-ups (a pipe asking for no sleep while a burst of messages goes out) gives extra
// firings; the regular ones stay on their schedule, so idle goes on at its rate afterwards.
TEST_F(MacTest, FiringsAskedForAtOnceLeaveTheTimersScheduleAlone) {
  Start();
  OS_TIMER_INSTALL(3600, [](void*) { ++gTestApp.aboutMe; }, nullptr);
  OSEVENT none{};
  OS_EVENT_RECEIVE(0, &none);  // the first firing comes at once
  const int first = gTestApp.aboutMe;
  for (int i = 0; i < 300; ++i) {
    OS_TIMER_FIRE_NOW();
    OS_EVENT_RECEIVE(0, &none);
  }
  EXPECT_EQ(gTestApp.aboutMe, first + 300);
  EXPECT_GT(OS_TIMER_NEXT_IN(), 3500);
  EXPECT_LE(OS_TIMER_NEXT_IN(), 3600) << "the next regular firing is still one interval away";
}

TEST_F(MacTest, FailedTimerMakesTheLoopRunIdleItself) {
  Start();
  OS_TIMER_FAIL_NEXT_INSTALL(true);
  _Mac_SetIdleResolution(1000);
  EXPECT_FALSE(OS_TIMER_INSTALLED());
  int before = gTestApp.nullAp;
  _Mac_EventCycle(0);  // waits at most one idle interval, then runs idle
  EXPECT_EQ(gTestApp.nullAp, before + 1);
}

TEST_F(MacTest, MenuChoicesAndCommands) {
  QV_UI_INSTALL(&ui);
  Start();
  EXPECT_EQ(_QV_CORE_DISPATCH_MENU_HIT(128, 3), 1);
  EXPECT_EQ(gTestApp.lastMenu, 128);
  EXPECT_EQ(gTestApp.lastItem, 2);
  _QV_CORE_DISPATCH_MENU_HIT(129, 4);
  EXPECT_EQ(gTestApp.lastMenu, 129);
  EXPECT_EQ(gTestApp.lastItem, 4);
  OSEVENT about{};
  about.eventClass = kOSEV_CLASS_COMMAND;
  about.kind = 1;
  about.commandId = FOURCC("abou");
  EXPECT_EQ(_Mac_DISPATCH_EVENT(about), 0);
  EXPECT_EQ(gTestApp.aboutMe, 1);
  OSEVENT paste = about;
  paste.commandId = FOURCC("past");
  EXPECT_EQ(_Mac_DISPATCH_EVENT(paste), 0);
  EXPECT_EQ(FakeUi::editCommands.back(), 54);
  OSEVENT other = about;
  other.commandId = FOURCC("zzzz");
  EXPECT_EQ(_Mac_DISPATCH_EVENT(other), -9874);
}

TEST_F(MacTest, ClickCountsAndButtons) {
  Start();
  OSEVENT down{};
  down.eventClass = kOSEV_CLASS_MOUSE;
  down.kind = 1;
  down.windowPart = 3;
  down.windowIsOurs = true;
  down.button = 1;
  OSEVENT up = down;
  up.kind = 2;
  _Mac_DISPATCH_EVENT(down);
  EXPECT_EQ(_Mac_MouseButtonDown(1), 1);
  _Mac_DISPATCH_EVENT(up);
  EXPECT_EQ(_Mac_MouseButtonDown(1), 0);
  _Mac_DISPATCH_EVENT(down);
  EXPECT_EQ(ap.clickCount, 2);
  EXPECT_TRUE(TestDoubleClick());
  _Mac_DISPATCH_EVENT(up);
  OSEVENT down2 = down;
  down2.button = 2;
  _Mac_DISPATCH_EVENT(down2);
  _Mac_DISPATCH_EVENT(down2);
  EXPECT_EQ(ap.clickCount, 1);  // button 2 always starts a new sequence
  OSEVENT foreign = down;
  foreign.windowIsOurs = false;
  EXPECT_EQ(_Mac_DISPATCH_EVENT(foreign), -9874);
  OSEVENT past = down;
  past.windowPart = 9;
  EXPECT_EQ(_Mac_DISPATCH_EVENT(past), -9874);
}

TEST_F(MacTest, ActivationEventsSwitchFrontAndBackground) {
  Start();
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_APPLICATION;
  e.kind = 2;
  EXPECT_EQ(_Mac_DISPATCH_EVENT(e), 0);
  EXPECT_EQ(ap.inFront, 0);
  _Mac_DISPATCH_EVENT(e);  // already behind: nothing more
  e.kind = 1;
  _Mac_DISPATCH_EVENT(e);
  EXPECT_EQ(gTestApp.suspendResume, (std::vector<u8>{0, 1}));
}

TEST_F(MacTest, OpenDocumentsStopsWhenTheApplicationSaysSo) {
  Start();
  gTestApp.openDocAnswer = 1;
  i32 reply = 0;
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_APPLEEVENT;
  e.kind = 1;
  e.aeClass = FOURCC("aevt");
  e.aeId = FOURCC("odoc");
  e.files = {home + "/a.txt", home + "/b.txt"};
  e.replyError = &reply;
  _Mac_DISPATCH_EVENT(e);
  EXPECT_EQ(gTestApp.openDocs, 1);
  EXPECT_EQ(reply, -128);
}

// ---- shutdown and the workers left running ----

namespace {

// A worker of the async list with what it did, as the test can read it once the worker is done.
struct Worker {
  std::atomic<bool> ran{false};
  std::atomic<bool> ended{false};
  std::atomic<int> wakes{0};
  int completions = 0;
  OS_LOCK gate = 0;  // what the blocked one waits for
};

// Wakes the shell over and over until it is asked to stop.
u32 BusyWorker(QVASYNC* self, void* arg) {
  auto* w = static_cast<Worker*>(arg);
  w->ran = true;
  while (!QV_ASYNC_THREAD_TASK_IS_ABORTED(self)) {
    QV_ASYNC_THREAD_TASK_WAKE_MAIN();
    ++w->wakes;
    std::this_thread::yield();
  }
  w->ended = true;
  return 0;
}
u32 QuickWorker(QVASYNC*, void* arg) {
  auto* w = static_cast<Worker*>(arg);
  w->ran = true;
  w->ended = true;
  return 0;
}
// Blocked on work that does not come while the shell shuts down; wakes the shell once let go.
u32 BlockedWorker(QVASYNC*, void* arg) {
  auto* w = static_cast<Worker*>(arg);
  w->ran = true;
  OS_SEMA_WAIT(w->gate, kOS_WAIT_FOREVER);
  QV_ASYNC_THREAD_TASK_WAKE_MAIN();
  w->ended = true;
  return 0;
}
void WorkerCompleted(QVASYNC*, u32, u32, void* refcon) { ++static_cast<Worker*>(refcon)->completions; }

bool WaitFor(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return cond();
}

}  // namespace

TEST_F(MacTest, ShutdownStopsTheWorkersBeforeTheShellsRecordGoes) {
  Start();
  Worker busy, quick, waiting, blocked;
  blocked.gate = OS_SEMA_NEW(0, 1);
  QVASYNC* t = nullptr;
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t, 0, BusyWorker, &busy, WorkerCompleted, &busy), 1);
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t, 0, QuickWorker, &quick, WorkerCompleted, &quick), 1);
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t, 0, BlockedWorker, &blocked, WorkerCompleted, &blocked), 1);
  _QV_ASYNC_IDLE(nullptr);  // starts those three
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t, kQVASYNC_START_PAUSED, QuickWorker, &waiting, WorkerCompleted, &waiting), 1);
  // one waking the shell, one returned but not yet completed, one blocked, one never started
  ASSERT_TRUE(WaitFor([&] { return busy.wakes > 0 && quick.ended && blocked.ran; }));
  _Mac_SHUTDOWN();
  EXPECT_EQ(gMACOS, nullptr);
  EXPECT_TRUE(busy.ended) << "asked to stop and awaited";
  EXPECT_FALSE(waiting.ran) << "a worker never started does not start at shutdown";
  EXPECT_FALSE(blocked.ended) << "left running once the wait is over";
  // The worker left behind ends later: its wake-up finds no shell.
  OS_SEMA_SIGNAL(blocked.gate);
  EXPECT_TRUE(WaitFor([&] { return blocked.ended.load(); }));
  // No completion runs after the exit hooks, and none in the next framework of this process.
  Start();
  for (int i = 0; i < 3; ++i) _QV_ASYNC_IDLE(nullptr);
  for (const Worker* w : {&busy, &quick, &waiting, &blocked}) EXPECT_EQ(w->completions, 0);
  OS_LOCK_DELETE(blocked.gate);
}
