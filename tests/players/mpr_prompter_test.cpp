// The prompter player over a recording prompter put in place of the back end: scripts load from
// buffers and client files and their Open Clip ends only on the prompter's report for that script,
// the transport commands reach the prompter with their arguments, and the idle pass shows its
// position, length and state.
#include <fstream>
#include <string>
#include <vector>

#include "framework/mem_buf.h"
#include "mpr_fixture.h"
#include "peripherals/prompt.h"
#include "players/mpr_streams.h"

namespace {

constexpr u32 kPR = 26;
// A made-up address that is compared but not dereferenced here. The output callback prints
// "window" when this exact pointer comes back, which shows that the player turned the window's
// handle into its pointer.
struct QVWIND* const kWINDOW = reinterpret_cast<struct QVWIND*>(std::uintptr_t(0x6000));

// What the prompter was asked and what it answers. The callbacks in kTABLE are lambdas without
// captures, so they reach this record through gFake.
struct FakePrompter {
  std::vector<std::string> calls;
  PROMPT_HOOK hook = nullptr;
  void* refcon = nullptr;
  std::string settingsFont;
  std::string loaded;         // the last buffer's bytes
  u8 accept = 1;              // what every request answers
  u8 reportWhileLoading = 0;  // the hook reports the layout inside the load
  SMPTERec position{}, length{};
  u32 state = kPROMPT_IDLE;
  int alive = 0;
};
// Set in SetUp before the table is installed and cleared in TearDown after it is removed, so the
// callbacks do not run on a null record.
FakePrompter* gFake = nullptr;
PROMPT* const kPROMPTER = reinterpret_cast<PROMPT*>(std::uintptr_t(0x7000));

// Reads a float through the pointer and cuts it to a whole number, so -50.0 becomes "-50". The
// pointer must not be null: even a command sent without data, such as the rewind, has to reach the
// prompter with a speed, which the tests expect to be 0.
std::string Speed(const void* a) { return std::to_string(int(*static_cast<const f32*>(a))); }

// The entries are matched to the table's fields by position, so their order must follow the
// declaration of PROMPT_TABLE.
const PROMPT_TABLE kTABLE = {
    [](ConstStringPtr name, const PromptSettings* prefs, PROMPT_HOOK hook, void* refcon) -> PROMPT* {
      // The hook and its refcon are kept so that Report can later call the player back as the
      // prompter would, at a moment the test chooses.
      gFake->hook = hook;
      gFake->refcon = refcon;
      // These are Pascal strings: byte 0 holds the length and the text starts at byte 1, with no
      // terminator to rely on.
      gFake->settingsFont.assign(reinterpret_cast<const char*>(prefs->font + 1), prefs->font[0]);
      gFake->calls.push_back("new " + std::string(reinterpret_cast<const char*>(name + 1), name[0]));
      ++gFake->alive;
      return kPROMPTER;
    },
    [](PROMPT** p) {
      // Balances the count raised on creation; TearDown expects it back at zero.
      --gFake->alive;
      *p = nullptr;
    },
    [](PROMPT*) -> u32 { return 0; },
    [](PROMPT*, QVWIND* w, i16 index) -> u8 {
      gFake->calls.push_back(std::string("output ") + (w == kWINDOW ? "window " : "none ") + std::to_string(index));
      return 1;
    },
    [](PROMPT* p, u32 ref, const QVFSSPEC* file) -> u8 {
      gFake->calls.push_back("load " + std::string(reinterpret_cast<const char*>(file->name + 1), file->name[0]));
      // Here the report arrives before the load has returned, so the player must be ready to match
      // the reference while it is still inside its own call.
      if (gFake->accept && gFake->reportWhileLoading) gFake->hook(p, kPROMPT_EV_LOADED, ref, gFake->refcon);
      return gFake->accept;
    },
    [](PROMPT*, u32, const void* data, u32 size) -> u8 {
      // The bytes are copied because OpenBuffer disposes of its buffer before a test looks at
      // them.
      gFake->loaded.assign(static_cast<const char*>(data), size);
      gFake->calls.push_back("buffer " + std::to_string(size));
      return gFake->accept;
    },
    [](PROMPT*, u32 ref) -> u8 {
      gFake->calls.push_back("select " + std::to_string(ref));
      return gFake->accept;
    },
    [](PROMPT*, u32 ref) -> u8 {
      gFake->calls.push_back("unload " + std::to_string(ref));
      return gFake->accept;
    },
    [](PROMPT*, u16 cmd, const void* a) -> u8 {
      // The argument's type depends on the command: a step passes an i16, a goto a time code, and
      // the rest a float speed. Reading it as the wrong type would record nonsense.
      std::string arg;
      if (cmd == kMPR_STEP) arg = std::to_string(*static_cast<const i16*>(a));
      else if (cmd == kMPR_GOTO) arg = std::to_string(SMPTE_WORD(*static_cast<const SMPTERec*>(a)));
      else arg = Speed(a);
      gFake->calls.push_back("control " + std::to_string(cmd) + " " + arg);
      return gFake->accept;
    },
    [](PROMPT*, SMPTERec* position, SMPTERec* length, u32* state) -> u8 {
      *position = gFake->position;
      *length = gFake->length;
      *state = gFake->state;
      return 1;
    },
};

class PrompterTest : public PlayerTest {
 protected:
  FakePrompter fake;
  void SetUp() override {
    PlayerTest::SetUp();
    gFake = &fake;
    PROMPT_SET_TABLE(&kTABLE);
  }
  // The order matters. The base class shuts the player down first, while the table and gFake are
  // still in place, so the kill callback can lower the count. Only then is the count checked and
  // the table removed.
  void TearDown() override {
    PlayerTest::TearDown();
    EXPECT_EQ(fake.alive, 0) << "the player kills its prompter";
    PROMPT_SET_TABLE(nullptr);
    gFake = nullptr;
  }
  // Lets the player fill in its own default settings, then starts it with them. The calls made
  // while starting are cleared, so the lists compared later hold just what the test's own commands
  // caused.
  void Start() {
    DEVSETUP s = Setup(kMPR_PROMPTER, "Studio Prompter", kPR);
    EXPECT_EQ(_MPR_DEV_MAIN_PROMPTER(nullptr, kMPR_SEL_DEFAULTS, &s), 1u);
    StartWith({s});
    fake.calls.clear();
  }
  // Sends one command, runs two idle passes and gives its error. 99 means that no completion came,
  // so the command is still waiting. The list is cleared first, so an older completion cannot be
  // taken for this one's.
  i32 Command(u16 cmd, const void* data = nullptr, u32 clipRef = 0) {
    done.clear();
    EXPECT_TRUE(Send(kPR, cmd, data, nullptr, 0, clipRef));
    Idle(2);
    return done.empty() ? 99 : done.back().error;
  }
  // Plays the prompter's side: reports the script with this reference as laid out.
  void Report(u32 ref) { fake.hook(kPROMPTER, kPROMPT_EV_LOADED, ref, fake.refcon); }
  // Opens a script sent as a buffer and lets the prompter report it: its clip reference.
  u32 OpenBuffer(const char* text) {
    MEMBUF* buffer = MEM_BUF_NEW(0, 64);
    MEM_BUF_ADD_MEM(buffer, text, u32(std::strlen(text)));
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_BUFFER;
    c.clipId = MPR_HANDLE_NEW(kMPR_HANDLE_BUFFER, buffer);
    EXPECT_EQ(Command(kMPR_OPEN_PLAY, &c), 99) << "the open waits for the prompter";
    // The handle goes before the buffer it names, so it does not refer to a disposed buffer. Both
    // go while the open is still waiting for its report.
    MPR_HANDLE_FREE(c.clipId);
    MEM_BUF_DISPOSE(&buffer);
    // Takes the head of the open list, so this helper is right only when no other clip is open; a
    // later clip is found behind it through next.
    const u32 ref = _MPR_DEV_FIND(nullptr, kPR, 0)->openClips->clipRef;
    Report(ref);
    Idle();
    EXPECT_EQ(done.size(), 1u);
    return done.empty() ? 0 : done.back().clipRef;
  }
};

TEST_F(PrompterTest, OnTheBackEndsOwnPrompterThePlayerOpens) {
  // Takes out the table that SetUp installed, so the fake's count must stay at zero while the
  // player still opens.
  PROMPT_SET_TABLE(nullptr);
  Start();
  const MPR_DEV* p = _MPR_DEV_FIND(nullptr, kPR, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->opened, 0);
  EXPECT_EQ(fake.alive, 0);
  DEVDESC d{};
  ASSERT_TRUE(MPR_DESCRIBE(kPR, &d));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.label + 1), d.label[0]), "Prompter");
  EXPECT_EQ(d.playTypes[0], FOURCC("PRMP"));
  EXPECT_EQ(d.caps2, 0x7E7u);
}

TEST_F(PrompterTest, AnOpenEndsOnlyOnTheReportForItsOwnScript) {
  Start();
  EXPECT_EQ(fake.settingsFont, "Arial");
  EXPECT_EQ(SMPTE_WORD(_MPR_DEV_FIND(nullptr, kPR, 0)->setup.timing[kMPR_T_PLAY]), SMPTE_MAKE(0, 0, 2, 0));
  const u32 a = OpenBuffer("Good evening.");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(fake.loaded, "Good evening.");
  EXPECT_EQ(done.back().error, 0);

  // A second open waits; a late report for the first script and one for no script end nothing.
  std::ofstream(home + "/news.prm") << "Headlines";
  CLIPSPEC c{};
  c.flags = kCLIPSPEC_NAME_FILE | kCLIPSPEC_PATH;
  QV_PSTR_FROM_C(c.name, "news.prm", 63);
  EXPECT_EQ(Command(kMPR_OPEN_PLAY, &c), 99);
  Report(a);
  Report(0);
  Idle();
  EXPECT_TRUE(done.empty());
  // The second clip is linked behind the first, so its reference is read from the next entry.
  const u32 b = _MPR_DEV_FIND(nullptr, kPR, 0)->openClips->next->clipRef;
  Report(b);
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, 0);
  EXPECT_EQ(done[0].clipRef, b);
  // Once ended, the same report again ends the next command nothing either.
  EXPECT_EQ(Command(kMPR_SELECT, nullptr, a), 0);
  // The one completion counted is the select's, because Command cleared the list before sending
  // it. A second entry would mean that the repeated report had ended something.
  Report(b);
  EXPECT_EQ(done.size(), 1u);

  // A prompter that reports while it loads ends the open at once.
  fake.reportWhileLoading = 1;
  // The result is 0 and not 99 although the test calls no Report: the hook ran inside the load.
  EXPECT_EQ(Command(kMPR_OPEN_PLAY, &c), 0);
}

TEST_F(PrompterTest, OpensThatCannotLoadAreRefusedOrNotTaken) {
  std::ofstream(home + "/script.prm") << "text";
  Start();
  struct Case {
    const char* name;
    u32 flags;
    u8 accept;
    i32 error;
  };
  const Case cases[] = {
      {"script.prm", kCLIPSPEC_NAME_FILE, 1, kMPR_ERR_FAILED},             // no URL, path or buffer
      {"script.prm", kCLIPSPEC_PATH, 0, kMPR_ERR_FAILED},                  // the prompter refuses it
      {"../script.prm", kCLIPSPEC_PATH, 1, kMPR_ERR_NOT_FOUND},            // outside the home folder
      {"missing.prm", kCLIPSPEC_PATH, 1, kMPR_ERR_NOT_FOUND},
      {"buffer", kCLIPSPEC_BUFFER, 1, kMPR_ERR_NOT_FOUND},                 // no such buffer
  };
  for (const Case& k : cases) {
    fake.accept = k.accept;
    fake.calls.clear();
    CLIPSPEC c{};
    c.flags = k.flags;
    // No handle with this number was created, which is what makes the buffer case fail.
    c.clipId = 4242;
    QV_PSTR_FROM_C(c.name, k.name, 63);
    EXPECT_EQ(Command(kMPR_OPEN_PLAY, &c), k.error) << k.name;
    EXPECT_EQ(_MPR_DEV_FIND(nullptr, kPR, 0)->openClips, nullptr) << k.name;
    // A clip that cannot be found has to be refused before the prompter hears of it, so its call
    // list stays empty.
    if (k.error == kMPR_ERR_NOT_FOUND) {
      EXPECT_TRUE(fake.calls.empty()) << k.name;
    }
  }
}

TEST_F(PrompterTest, CommandsReachThePrompterWithTheirArguments) {
  Start();
  const u32 a = OpenBuffer("script");
  const std::string r = std::to_string(a);
  const f32 ffd = 0, play = 1, shuttle = -50;
  const i16 steps = -3;
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = SMPTERec{0, 0, 10, 0};
  struct Case {
    u16 cmd;
    const void* data;
    std::vector<std::string> calls;
  };
  // The lists must match exactly, in number and order. Play and still select the script before
  // they send their control; still has no data and sends speed 0. The shuttle's -50 goes through
  // unscaled. Stop and eject succeed without a call to the prompter.
  const Case cases[] = {
      {kMPR_FFD, &ffd, {"control 3 0"}},
      {kMPR_REW, nullptr, {"control 4 0"}},
      {kMPR_SHUTTLE, &shuttle, {"control 9 -50"}},
      {kMPR_PLAY, &play, {"select " + r, "control 5 1"}},
      {kMPR_STILL_CMD, nullptr, {"select " + r, "control 7 0"}},
      {kMPR_STEP, &steps, {"control 10 -3"}},
      {kMPR_GOTO, &sel, {"control 11 " + std::to_string(SMPTE_MAKE(0, 0, 10, 0))}},
      {kMPR_SELECT, nullptr, {"select " + r}},
      {kMPR_STOP, nullptr, {}},
      {kMPR_EJECT, nullptr, {}},
  };
  for (const Case& k : cases) {
    fake.calls.clear();
    EXPECT_EQ(Command(k.cmd, k.data, a), 0) << k.cmd;
    EXPECT_EQ(fake.calls, k.calls) << k.cmd;
  }
  // A refused request fails the command; without an open clip nothing reaches the prompter.
  fake.accept = 0;
  EXPECT_EQ(Command(kMPR_PLAY, &play, a), kMPR_ERR_SOUND);
  fake.accept = 1;
  fake.calls.clear();
  EXPECT_EQ(Command(kMPR_PLAY, &play, 9999), kMPR_ERR_NOT_OPEN);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(Command(kMPR_CLOSE_PLAY, nullptr, a), 0);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"unload " + r}));
  // The closed clip's reference is dead, so using it again gives the same error as the number
  // 9999, which was never given out.
  EXPECT_EQ(Command(kMPR_PLAY, &play, a), kMPR_ERR_NOT_OPEN);
}

TEST_F(PrompterTest, TheWindPropertyChoosesTheOutput) {
  Start();
  const u32 window = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, kWINDOW);
  // Two cleared entries of which only the first is filled, so a zeroed one follows it in the list.
  auto* prop = static_cast<PROP*>(MEM_NEW_PTR(2 * sizeof(PROP), kMEM_CLEAR));
  prop[0].code = FOURCC("WIND");
  prop[0].value = 4;
  prop[0].object = window;
  EXPECT_EQ(Command(kMPR_SET_PROPS, prop), 0) << "needs no open clip";
  // A property with another code is accepted without error and causes no output call, which is why
  // three commands leave two entries in the list.
  prop[0].code = FOURCC("VOLU");
  EXPECT_EQ(Command(kMPR_SET_PROPS, prop), 0);
  prop[0].code = FOURCC("WIND");
  // No window has this handle, so the player passes on no window and the fake records "none".
  prop[0].object = 4242;
  prop[0].value = 0;
  EXPECT_EQ(Command(kMPR_SET_PROPS, prop), 0);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"output window 4", "output none 0"}));
  MEM_DISPOSE_PTR(&prop);
  MPR_HANDLE_FREE(window);
}

TEST_F(PrompterTest, TheIdlePassShowsPositionLengthAndState) {
  Start();
  Idle();
  EXPECT_EQ(Status(kPR).state, kMPR_STATE_IDLE);
  // The fake's figures change here, but the device's status follows only with the next idle pass.
  // The length is shown in the status's out field.
  fake.position = SMPTERec{0, 0, 4, 12};
  fake.length = SMPTERec{0, 2, 0, 0};
  fake.state = kPROMPT_PLAYING;
  Idle();
  DEVSTATUS s = Status(kPR);
  EXPECT_EQ(s.state, kMPR_STATE_PLAY);
  EXPECT_EQ(Tc(s.tc), "00:00:04:12");
  EXPECT_EQ(Tc(s.out), "00:02:00:00");
  fake.state = kPROMPT_STILL;
  Idle();
  EXPECT_EQ(Status(kPR).state, kMPR_STATE_STILL);
}

}  // namespace
