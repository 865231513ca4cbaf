// The framework core: hook passes, exit phases, core variables, quit, dispatch and the crash marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"

namespace {

// Starts and stops the whole core inside the test process and watches it through recording hooks.
// Each HookCtx is the context of one registered hook: RecordingHook counts the call there, adds
// the name to the shared Recorder, then yields, quits or unregisters as the context asks. Counts
// therefore come from the contexts and the order across hooks from the Recorder. Contexts are
// locals of a test, so a hook must not be called once the test body has ended.
struct Recorder {
  std::vector<std::string> calls;
  int passes = 0;
};

struct HookCtx {
  Recorder* rec;
  std::string name;
  // Filled by Register; a hook needs it to unregister itself.
  u32 id = 0;
  // The default -1 matches no call count, so the hook stays registered.
  int unregisterAfter = -1;  // unregister itself on this call
  int calls = 0;
  bool noSleep = false;
  bool quit = false;
};

// Counts before acting, so unregisterAfter = 1 means during the first call.
void RecordingHook(void* refcon) {
  auto* c = static_cast<HookCtx*>(refcon);
  ++c->calls;
  c->rec->calls.push_back(c->name);
  if (c->noSleep) QV_CORE_YIELD_NO_SLEEP();
  if (c->quit) QV_CORE_PROC_QUIT();
  if (c->calls == c->unregisterAfter) QV_CORE_HOOK_UNREGISTER(c->id);
}

u32 Register(HookCtx& c, u32 kind = kQVHOOK_IDLE, u16 divider = 1) {
  c.id = QV_CORE_HOOK_REGISTER_EXTENDED_C(RecordingHook, &c, kind, c.name.c_str(), divider);
  return c.id;
}

}  // namespace

class CoreTest : public CoreFixture {};

TEST_F(CoreTest, DividerThreeRunsOnEveryThirdPass) {
  Start();
  Recorder r;
  HookCtx d3{&r, "d3"}, d0{&r, "d0"};
  Register(d3, kQVHOOK_IDLE, 3);
  Register(d0, kQVHOOK_IDLE, 0);
  std::vector<int> calledOn;
  for (int pass = 1; pass <= 9; ++pass) {
    int before = d3.calls;
    // A front pass also reaches hooks registered as idle. d3 is called on passes 3, 6 and 9, and
    // divider 0 acts like 1.
    QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
    if (d3.calls != before) calledOn.push_back(pass);
  }
  EXPECT_EQ(calledOn, (std::vector<int>{3, 6, 9}));
  EXPECT_EQ(d0.calls, 9);
}

TEST_F(CoreTest, HookThatUnregistersItselfIsNotCalledAgainAndItsSuccessorWaits) {
  Start();
  Recorder r;
  HookCtx a{&r, "a"}, b{&r, "b"}, c{&r, "c"};
  a.unregisterAfter = 1;
  Register(a);
  Register(b);
  Register(c);
  QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  // b moved into a's index during a's call: it waits for the next pass.
  EXPECT_EQ(a.calls, 1);
  // With a at index i, its removal puts b at i and c at i + 1. The pass goes on to i + 1, so c is
  // called and b is passed over once.
  EXPECT_EQ(b.calls, 0);
  EXPECT_EQ(c.calls, 1);
  QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(c.calls, 2);
}

TEST_F(CoreTest, MaskAndKindsSelectHooks) {
  Start();
  Recorder r;
  HookCtx front{&r, "front"}, back{&r, "back"}, exitHook{&r, "exit"};
  Register(front, kQVHOOK_FRONT);
  Register(back, kQVHOOK_BACK);
  Register(exitHook, kQVHOOK_EXIT_AFTER_UI);
  QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  QV_CORE_HOOK_CALL(kQVHOOK_BACK);
  // The second back pass makes the two counts differ, so a mix-up of the kinds would show.
  QV_CORE_HOOK_CALL(kQVHOOK_BACK);
  EXPECT_EQ(front.calls, 1);
  EXPECT_EQ(back.calls, 2);
  EXPECT_EQ(exitHook.calls, 0);
  // A later shutdown would call this hook with a context that no longer exists.
  QV_CORE_HOOK_UNREGISTER(exitHook.id);
}

TEST_F(CoreTest, OnlyNoSleepHooksRunOnTheYieldPasses) {
  Start();
  Recorder r;
  HookCtx eager{&r, "eager"}, plain{&r, "plain"};
  eager.noSleep = true;
  Register(eager);
  Register(plain);
  // One normal pass calls both hooks and three yield passes call eager again, which gives 4 and 1.
  _OS_NULL_EVENTS();  // first pass: eager asks for no sleep; three yield passes follow
  EXPECT_EQ(eager.calls, 4);
  EXPECT_EQ(plain.calls, 1);
  EXPECT_EQ(ap.noSleep, 1);
}

TEST_F(CoreTest, BurstCountTwoGivesReloadExtraExtra) {
  Start();
  ap.burstCount = 2;
  // A counter of 0 makes the first cycle a reload, so the pattern starts at a known place.
  gMACOS->burstCounter = 0;
  Recorder r;
  HookCtx plain{&r, "plain"};
  Register(plain);
  // A cycle with extra yields leaves the burst counter lowered; a reload sets it to the count.
  std::vector<std::string> pattern;
  for (int i = 0; i < 6; ++i) {
    // Read before the cycle, because the cycle changes it: the values seen are 0, 2, 1, 0, 2, 1.
    u32 before = gMACOS->burstCounter;
    _OS_NULL_EVENTS();
    pattern.push_back(before ? "extra" : "reload");
    EXPECT_EQ(gMACOS->burstCounter, before ? before - 1 : 2u);
  }
  EXPECT_EQ(pattern, (std::vector<std::string>{"reload", "extra", "extra", "reload", "extra", "extra"}));
}

TEST_F(CoreTest, QuitAcceptedInsideAHookEndsThePass) {
  Start();
  Recorder r;
  HookCtx a{&r, "a"}, quitter{&r, "quitter"}, after{&r, "after"};
  quitter.quit = true;
  Register(a);
  Register(quitter);
  Register(after);
  // The pass checks for the quit after each hook, so a has run and the hook behind quitter is left
  // out.
  QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(quitter.calls, 1);
  EXPECT_EQ(after.calls, 0);
  EXPECT_EQ(ap.running, 0);
  EXPECT_TRUE(_Mac_QUIT_REQUESTED());
  EXPECT_EQ(gTestApp.killAp, 1);
  // Still registered and told to quit on every call, so it is removed before its context goes.
  QV_CORE_HOOK_UNREGISTER(quitter.id);
}

TEST_F(CoreTest, RefusedQuitKeepsRunning) {
  Start();
  // The application has the last word: when it refuses, the call returns 0 and no state changes.
  gTestApp.allowQuit = 0;
  EXPECT_EQ(QV_CORE_PROC_QUIT(), 0);
  EXPECT_EQ(ap.running, 1);
  EXPECT_FALSE(_Mac_QUIT_REQUESTED());
  gTestApp.allowQuit = 1;
}

TEST_F(CoreTest, ExitHooksRunOnceNewestFirstAndCountedHooksDrain) {
  Start();
  Recorder r;
  HookCtx e1{&r, "e1"}, e2{&r, "e2"}, e3{&r, "e3"}, before{&r, "before"}, counted{&r, "counted"};
  for (HookCtx* e : {&e1, &e2, &e3}) {
    // Each exit hook leaves the list during its own call, and the remaining ones must still get
    // their turn.
    e->unregisterAfter = 1;
    Register(*e, kQVHOOK_EXIT_AFTER_UI);
  }
  before.unregisterAfter = 1;
  Register(before, kQVHOOK_EXIT_BEFORE_UI);
  // Stays for three calls; the quit holds the shutdown back until a counted hook has unregistered,
  // so one that never does would block it.
  counted.unregisterAfter = 3;
  Register(counted, kQVHOOK_COUNTED | kQVHOOK_IDLE);
  ASSERT_EQ(QV_CORE_PROC_QUIT(), 1);
  _Mac_SHUTDOWN();
  EXPECT_EQ(counted.calls, 3);  // quit waited until the counted hook unregistered
  EXPECT_EQ(r.calls.back(), "e1");
  std::vector<std::string> exits;
  // Keeps the exit hooks, whose names begin with e, and "before"; the calls of counted are left
  // out.
  for (auto& c : r.calls)
    if (c[0] == 'e' || c == "before") exits.push_back(c);
  EXPECT_EQ(exits, (std::vector<std::string>{"before", "e3", "e2", "e1"}));
}

TEST_F(CoreTest, ExitHookUnregisteredBeforeItsTurnIsNotCalled) {
  Start();
  Recorder r;
  HookCtx older{&r, "older"}, newer{&r, "newer"};
  Register(older, kQVHOOK_EXIT_AFTER_UI);
  Register(newer, kQVHOOK_EXIT_AFTER_UI);
  struct Killer {
    static void Run(void* refcon) { QV_CORE_HOOK_UNREGISTER(*static_cast<u32*>(refcon)); }
  };
  u32 olderId = older.id;
  // Registered last and so called first, since exit hooks run from the newest to the oldest. It
  // removes older before its turn, and newer still runs.
  QV_CORE_HOOK_REGISTER_EXTENDED_C(Killer::Run, &olderId, kQVHOOK_EXIT_AFTER_UI, "killer", 0);
  _Mac_SHUTDOWN();
  EXPECT_EQ(newer.calls, 1);
  EXPECT_EQ(older.calls, 0);
}

TEST_F(CoreTest, HookIdsStartAtOneAndUnknownIdsChangeNothing) {
  // Creates the bare core without Start, so no start-up hook has taken the first id.
  ASSERT_NE(_QV_CORE_CREATE(), nullptr);
  Recorder r;
  HookCtx a{&r, "a"};
  EXPECT_EQ(Register(a), 1u);
  u16 count = gCORE->hookCount;
  QV_CORE_HOOK_UNREGISTER(999);
  QV_CORE_HOOK_UNREGISTER(0);
  EXPECT_EQ(gCORE->hookCount, count);
  QV_CORE_HOOK_UNREGISTER(a.id);
  EXPECT_EQ(gCORE->hookCount, count - 1);
  // 0 is the answer to a missing function, which is why ids begin at 1.
  EXPECT_EQ(QV_CORE_HOOK_REGISTER_EXTENDED(nullptr, nullptr, 3, nullptr, 0), 0u);
  _QV_CORE_DESTROY();
}

TEST_F(CoreTest, UnnamedHookIsUnknownHook) {
  Start();
  u32 id = QV_CORE_HOOK_REGISTER_EXTENDED([](void*) {}, nullptr, 3, nullptr, 0);
  // New hooks are added at the end of the array.
  const QVHOOK& h = gCORE->hooks[gCORE->hookCount - 1];
  EXPECT_EQ(h.id, id);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name + 1), h.name[0]), "unknown hook");
  // Divider 0 is stored as 1, that is, a call on every pass.
  EXPECT_EQ(h.divider, 1);
}

TEST_F(CoreTest, CoreVariables) {
  Start();
  Str33 name;
  QV_PSTR_FROM_C(name, "Thing", 33);
  ASSERT_TRUE(QV_CORE_VAR_REGISTER(name, 40, 1));
  // Registering an id again replaces its value; the loop below counts a single entry with id 40.
  ASSERT_TRUE(QV_CORE_VAR_REGISTER(name, 40, 2));
  u32 v = 0, n = 0;
  ASSERT_TRUE(QV_CORE_VAR_GET(40, &v));
  EXPECT_EQ(v, 2u);
  for (u32 i = 0; i < gCORE->varCount; ++i) n += gCORE->vars[i].id == 40;
  EXPECT_EQ(n, 1u);
  // the maker's code is there from start-up, with its name from the string list
  ASSERT_TRUE(QV_CORE_VAR_GET(8, &v));
  EXPECT_EQ(v, FOURCC("NVR "));
  Str255 s;
  QV_PSTR_FROM_C(s, "10.0.0.7");
  EXPECT_FALSE(QV_CORE_VAR_REGISTER_STRING(name, 7, nullptr));
  EXPECT_FALSE(QV_CORE_VAR_REGISTER_STRING(name, 0, s));
  ASSERT_TRUE(QV_CORE_VAR_REGISTER_STRING(name, 7, s));
  Str255 back;
  ASSERT_TRUE(QV_CORE_VAR_GET_STRING(7, back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 1), back[0]), "10.0.0.7");
  // With a null output the call just tells whether the variable exists.
  EXPECT_FALSE(QV_CORE_VAR_GET(5, nullptr));
  QV_CORE_VAR_UNREGISTER(40);
  EXPECT_FALSE(QV_CORE_VAR_GET(40, nullptr));
}

TEST_F(CoreTest, CrashMarkerSurvivesAnUncleanEndOnly) {
  Start();
  // Variable 9 reports that the previous run ended badly, so it is missing here although this run
  // has already written its own marker.
  EXPECT_FALSE(QV_CORE_VAR_GET(9, nullptr));
  EXPECT_TRUE(SettingsFileExists("Crashcheck"));
  // A one-byte settings file of the program's own: type 'pref' and the program's creator.
  QVFSSPEC marker{};
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(2, &marker, ap.settingsFolder));
  QV_PSTR_FROM_C(marker.name, "Crashcheck");
  FTFINFO info{};
  u64 size = 0;
  ASSERT_TRUE(FT_GET_FINFO(&marker, nullptr, nullptr, &info, &size, nullptr));
  EXPECT_EQ(info.type, FOURCC("pref"));
  EXPECT_EQ(info.creator, ap.creator);
  EXPECT_EQ(size, 1u);
  _Mac_SHUTDOWN();
  EXPECT_FALSE(SettingsFileExists("Crashcheck"));
  EXPECT_TRUE(SettingsFileExists("Behavior.intel"));
  EXPECT_TRUE(SettingsFileExists("Appearance.intel"));
  EXPECT_EQ(std::filesystem::file_size(SettingsDir() + "/Behavior.intel"), 1416u);

  // A run that dies without its shutdown leaves the marker behind.
  Start();
  // Imitates a crash: the core and the shell's state are taken down by hand without _Mac_SHUTDOWN,
  // which would have deleted the marker. The next Start finds the file and sets variable 9 to 1.
  _QV_CORE_DESTROY();
  MEM_DISPOSE_PTR(&gMACOS);
  Start();
  u32 v = 0;
  EXPECT_TRUE(QV_CORE_VAR_GET(9, &v));
  EXPECT_EQ(v, 1u);
}

TEST_F(CoreTest, StoredBehaviourSetsTheIdleTimer) {
  Start();
  EXPECT_NEAR(OS_TIMER_INTERVAL(), 1.0 / 225, 1e-12);
  // Changes the value in memory; the shutdown stores it and the next Start loads it and sets the
  // timer, from 1/225 s to a full second.
  gCORE->behavior.idleSetting = 100;
  _Mac_SHUTDOWN();
  Start();
  EXPECT_EQ(gCORE->behavior.idleSetting, 100);
  EXPECT_EQ(ap.idleSetting, 100);
  EXPECT_NEAR(OS_TIMER_INTERVAL(), 1.0, 1e-12);
}

TEST_F(CoreTest, AppEventsAroundStartAndStop) {
  static std::vector<u32> events;
  events.clear();
  gTestApp.hook = [](u32 event, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, void*) -> u32 {
    // Event 15 comes with log entries, as the message log's hook test shows, and would clutter the
    // order.
    if (event != 8 && event != 15) events.push_back(event);
    return 0;
  };
  Start();
  _OS_NULL_EVENTS();
  _OS_NULL_EVENTS();
  ASSERT_EQ(QV_CORE_PROC_QUIT(), 1);
  _Mac_SHUTDOWN();
  // 13 and 14 come with each filling of the defaults; 6 ends the core start, 24 the shell's
  int starts = 0;
  for (u32 e : events) starts += e == 24;
  EXPECT_EQ(starts, 1);
  // Gives the first place of an event, which matters for 14 as it can come more than once.
  auto pos = [&](u32 e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(pos(14), pos(6));
  EXPECT_LT(pos(6), pos(24));
  EXPECT_LT(pos(24), pos(7));
  EXPECT_EQ(gTestApp.initLibs, 1);
  EXPECT_EQ(gTestApp.initAp, 1);
  EXPECT_GE(gTestApp.nullAp, 2);
}

TEST_F(CoreTest, ModifierKeys) {
  Start();
  // The special bits appear only when nothing else is held. Command alone gives 32 + 64, but with
  // shift 32 + 1. A control-click alone gives 16 in place of 4, but with shift 4 + 1; the
  // secondary button alone gives 16, and with shift just 1.
  struct Case {
    u32 word;
    u8 button1, button2;
    u32 expected;
  } cases[] = {
      {kOSMOD_SHIFT, 0, 0, 1},
      {kOSMOD_COMMAND, 0, 0, 32 | 64},
      {kOSMOD_COMMAND | kOSMOD_SHIFT, 0, 0, 33},
      {kOSMOD_OPTION | kOSMOD_CAPSLOCK, 0, 0, 2 | 8},
      {kOSMOD_CONTROL, 0, 0, 4},
      {kOSMOD_CONTROL, 1, 0, 16},             // control-click
      {kOSMOD_CONTROL | kOSMOD_SHIFT, 1, 0, 5},
      {0, 0, 1, 16},                          // secondary button
      {kOSMOD_SHIFT, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // The state is written directly, so no real keyboard or mouse events are needed.
    gMACOS->modifierWord = c.word;
    gMACOS->buttons[0] = c.button1;
    gMACOS->buttons[1] = c.button2;
    EXPECT_EQ(QV_CORE_GET_MODKEYS(), c.expected) << std::hex << c.word;
  }
  // Released again, so that no button seems held during the teardown.
  gMACOS->buttons[0] = gMACOS->buttons[1] = 0;
}
