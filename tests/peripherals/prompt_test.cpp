// The prompter back end on its own (no window layer: the page is the settings' size, scale 1):
// scripts laid out one line per pass, the header's font, size and speed, the scroll position
// moved by the clock and the player's commands, and the page drawn in each line's colours.
#include "peripherals/prompt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/smpte.h"
#include "framework/str.h"
#include "platform/os_clock.h"
#include "platform/os_surface.h"
#include "platform/os_text.h"

namespace {

// Runs scripts through a prompter with time under the test's control, so positions and pixels can
// be given as exact numbers. Load hands over a text and idles until Hook adds the script's id to
// the shared Loaded list; Run then moves the clock and idles in step. Commands change the position
// at once, but the drawn page follows in later idle passes, so tests call Run before they read
// pixels or the scroll offset. Options in prefs must be set before the prompter is made.
struct Loaded {
  std::vector<u32> ids;
};

void Hook(PROMPT*, u32 event, u32 reference, void* refcon) {
  if (event == kPROMPT_EV_LOADED) static_cast<Loaded*>(refcon)->ids.push_back(reference);
}

class PromptTest : public ::testing::Test {
 protected:
  PromptSettings prefs{};
  PROMPT* p = nullptr;
  Loaded loaded;

  // The manual clock, the fixed box font and 25 frames a second make each expected number
  // repeatable. The clock and font settings reach beyond this fixture, so TearDown switches them
  // back.
  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    OS_TEXT_PIN_BOX_FONT(true);
    SMPTE_SET_FORMAT(kSMPTE_25);
    PROMPT_INIT_PREF(&prefs);
  }
  void TearDown() override {
    PROMPT_KILL(&p);
    EXPECT_EQ(p, nullptr);
    OS_TEXT_PIN_BOX_FONT(false);
    OS_CLOCK_SET_MANUAL(false);
  }
  void Make() {
    Str255 name;
    QV_PSTR_FROM_C(name, "Studio Prompter", 255);
    p = PROMPT_NEW(name, &prefs, Hook, &loaded);
    ASSERT_NE(p, nullptr);
  }
  // Loads a script and runs the idle passes until its layout is reported.
  void Load(const std::string& text, u32 id = 7) {
    // Makes the prompter on first use only, so later loads in one test add scripts to the same
    // prompter.
    if (!p) Make();
    ASSERT_EQ(PROMPT_FILE_LOAD_FROM_BUF(p, id, text.data(), u32(text.size())), 1);
    const size_t before = loaded.ids.size();
    // The pass limit turns a layout that never reports into a failed check instead of an endless
    // loop.
    for (int i = 0; i < 100000 && loaded.ids.size() == before; i++) PROMPT_IDLE(p);
    ASSERT_EQ(loaded.ids.size(), before + 1);
    EXPECT_EQ(loaded.ids.back(), id);
  }
  static std::string Lines(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "Line " + std::to_string(i) + "\n";
    return s;
  }
  // Runs for ms milliseconds in passes of 20 ms.
  void Run(int ms) {
    // Run(0) makes no pass at all, and a time that is not a multiple of 20 is rounded up: Run(50)
    // makes three passes, 60 ms.
    for (int t = 0; t < ms; t += 20) {
      OS_CLOCK_ADVANCE_US(20000);
      PROMPT_IDLE(p);
    }
  }
  u32 Position() { return PROMPT_POSITION(p, nullptr); }
  u32 Length() {
    u32 length = 0;
    PROMPT_POSITION(p, &length);
    return length;
  }
  OS_RGB Pixel(int h, int v) {
    OS_RGB c{1, 1, 1};
    EXPECT_TRUE(OS_SURF_GET_RGB(PROMPT_PAGE(p), h, v, &c)) << h << "," << v;
    return c;
  }
};

// Colour channels hold 16 bits; the high byte is kept, so a half-bright 0x7FFF reads as 127.
std::string Rgb(OS_RGB c) {
  return std::to_string(c.red >> 8) + "/" + std::to_string(c.green >> 8) + "/" + std::to_string(c.blue >> 8);
}

TEST_F(PromptTest, ANewPrompterHasNoScriptAndAnUnknownTypeNone) {
  prefs.type = 2;
  EXPECT_EQ(PROMPT_NEW(nullptr, &prefs, nullptr, nullptr), nullptr);
  prefs.type = 1;
  Make();
  u32 state = 0;
  // Starts from non-zero fields, so the zeros below show that the status call wrote them.
  SMPTERec position{1, 1, 1, 1}, length{1, 1, 1, 1};
  EXPECT_EQ(PROMPT_GET_STATUS(p, &position, &length, &state), 1);
  EXPECT_EQ(state, kPROMPT_IDLE);
  EXPECT_EQ(SMPTE_WORD(position), 0u);
  EXPECT_EQ(SMPTE_WORD(length), 0u);
  EXPECT_EQ(PROMPT_SCALE(p), 1);
  EXPECT_EQ(PROMPT_FILE_SELECT(p, 9), 0) << "no script has the id";
  EXPECT_EQ(PROMPT_FILE_UNLOAD(p, 9), 0);
}

TEST_F(PromptTest, TheFirstScriptLaidOutBecomesCurrentAndLengthCountsItsLines) {
  Load(Lines(200));
  EXPECT_EQ(PROMPT_LINE_COUNT(p, 7), 200u);
  // line height 80 x 1.2 = 96; the page shows 576 pixels: (96 x 200 - 96) units
  EXPECT_EQ(Length(), 96u * 199);
  u32 state = 0;
  PROMPT_GET_STATUS(p, nullptr, nullptr, &state);
  EXPECT_EQ(state, kPROMPT_STILL);
  Load(Lines(10), 8);
  EXPECT_EQ(Length(), 96u * 199) << "a second script does not replace the current one";
  ASSERT_EQ(PROMPT_FILE_SELECT(p, 8), 1);
  EXPECT_EQ(Length(), 96u * 9);
  ASSERT_EQ(PROMPT_FILE_UNLOAD(p, 8), 1);
  // Script 7 is still loaded here, yet unloading the current script leaves none current: the state
  // is idle and the length 0.
  PROMPT_GET_STATUS(p, nullptr, nullptr, &state);
  EXPECT_EQ(state, kPROMPT_IDLE);
  EXPECT_EQ(Length(), 0u);
}

TEST_F(PromptTest, PositionFollowsTheClockAndTheCommands) {
  Load(Lines(200));
  ASSERT_EQ(PROMPT_CONTROL(p, 5, nullptr), 1);
  // Fifty passes of 2.4 units each. Cutting every pass to whole units would reach only 100, so the
  // fraction has to carry over.
  Run(1000);
  EXPECT_EQ(Position(), 120u) << "speed 100: 120 units a second";
  SMPTERec position{};
  u32 state = 0;
  PROMPT_GET_STATUS(p, &position, nullptr, &state);
  EXPECT_EQ(SMPTE_WORD(position), SMPTE_MAKE(0, 0, 1, 0)) << "25 frames at 25 frames a second";
  EXPECT_EQ(state, kPROMPT_PLAYING);

  // from is the start position and expected the one after runMs. Shuttle 50 moves 240 units in a
  // second; shuttle -25 goes from 600 to 480. A step is one page height, so three steps are 3 x
  // 576 = 1728, and two steps back from 600 would pass the top and stop at 0.
  struct Case {
    const char* what;
    u16 command;
    f32 speed;
    i16 steps;
    u32 goTo;
    int runMs;
    u32 from, expected;
  } cases[] = {
      {"shuttle 50 runs at 200", 9, 50.f, 0, 0, 1000, 0, 240},
      {"shuttle -25 runs back at 100", 9, -25.f, 0, 0, 1000, 600, 480},
      {"three steps", 10, 0, 3, 0, 0, 0, 1728},
      {"two steps back stop at the top", 10, 0, -2, 0, 0, 600, 0},
      {"goto 00:00:02:00", 11, 0, 0, SMPTE_MAKE(0, 0, 2, 0), 0, 0, 240},
      {"fast forward goes to the end", 3, 0, 0, 0, 0, 0, 96u * 199},
      {"rewind goes to the top", 4, 0, 0, 0, 0, 4800, 0},
      {"running back past the top stops there", 9, -100.f, 0, 0, 500, 120, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Turns units into frames, 25 frames for 120 units: 600 becomes frame 125. The starts used are
    // multiples of 24, which convert without a remainder.
    SMPTERec tc = SMPTE_REC(SMPTE_FRAMES2TIME(c.from * 25 / 120));
    PROMPT_CONTROL(p, 11, &tc);
    // The cases share one prompter, so a run left over from the case before must end before the
    // start position is checked.
    PROMPT_CONTROL(p, 7, nullptr);
    ASSERT_EQ(Position(), c.from);
    const void* argument = nullptr;
    SMPTERec to = SMPTE_REC(c.goTo);
    // The type behind the argument pointer depends on the command: an f32 speed for 9, an i16
    // count for 10, an SMPTERec for 11. The other commands here get null.
    if (c.command == 9) argument = &c.speed;
    if (c.command == 10) argument = &c.steps;
    if (c.command == 11) argument = &to;
    EXPECT_EQ(PROMPT_CONTROL(p, c.command, argument), 1);
    Run(c.runMs);
    EXPECT_EQ(Position(), c.expected);
  }
  Run(2000);
  PROMPT_GET_STATUS(p, nullptr, nullptr, &state);
  EXPECT_EQ(state, kPROMPT_STILL) << "reaching the top stopped it";
}

TEST_F(PromptTest, StepsStopAtTheLengthOfAShortScript) {
  Load(Lines(10));
  const i16 steps = 3;
  // Three steps would be 1728 units, but ten lines give a length of 864, where the position stops.
  PROMPT_CONTROL(p, 10, &steps);
  EXPECT_EQ(Position(), Length());
  EXPECT_EQ(Length(), 96u * 9);
}

TEST_F(PromptTest, AHeaderSetsFontSizeAndSpeed) {
  Load("[FONT=\"Times\" SIZE=\"150\" SPEED=\"50\"]\n" + Lines(100));
  EXPECT_EQ(PROMPT_LINE_COUNT(p, 7), 100u) << "the header makes no line";
  EXPECT_EQ(PROMPT_FONT_SIZE(p), 120) << "1.5 times the text size";
  // Each line still counts 96 units, from the text size of 80, although the header raises the font
  // to 120: 96 x 99 x 2 = 19008.
  EXPECT_EQ(Length(), 96u * 99 * 2) << "half the speed: twice the length";
  SMPTERec to = SMPTE_REC(SMPTE_MAKE(0, 0, 2, 0));
  PROMPT_CONTROL(p, 11, &to);
  Run(40);
  EXPECT_EQ(Position(), 240u);
  EXPECT_EQ(PROMPT_SCROLL_OFFSET(p), 120u) << "the page scrolls at half the rate of the position";
}

TEST_F(PromptTest, HeadersAndTheirFaultyValues) {
  struct Case {
    const char* text;
    u32 lines, length;
    u16 fontSize;
  } cases[] = {
      {"[ FONT = \"Times\"   SIZE = \"200\" ]\nA\nB\n", 2, 96, 160},  // spaces allowed
      {"[SPEED=\"0\" SIZE=\"0\"]\nA\nB\n", 2, 96, 80},               // 0 counts as 100
      {"[SPEED=\"-40\" SIZE=\"-3\"]\nA\nB\n", 2, 96, 80},            // so does below 0
      {"[SPEED=\"200\"]\nA\nB\nC\n", 3, 96, 80},                      // (192 - 96) / 2
      {"[0A]Green\nB\n", 2, 96, 80},                                    // a colour code is no header
      {"[SIZE=\"150\"\nA\n", 2, 96, 80},                               // no "]" before the line end
      {"", 0, 0, 80},                                                    // no lines: length 0
      {"\n\n\r\n  \n", 0, 0, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh prompter for each case makes its script the first one, and so the current one that
    // Length and PROMPT_FONT_SIZE describe. On the first round p is still null.
    PROMPT_KILL(&p);
    Load(c.text);
    EXPECT_EQ(PROMPT_LINE_COUNT(p, 7), c.lines);
    EXPECT_EQ(Length(), c.length);
    EXPECT_EQ(PROMPT_FONT_SIZE(p), c.fontSize);
  }
}

TEST_F(PromptTest, EmptyLinesMakeNoEntryAndLongLinesWrapAtSpaces) {
  Load("One\n\n\nTwo\r\n\r\nThree\n");
  EXPECT_EQ(PROMPT_LINE_COUNT(p, 7), 3u);
  // the box font at 80 advances 40 a character; the text band is 720 - 80 = 640: 16 characters
  Load("aaaa bbbb cccc dddd eeee ffff gggg\n", 8);
  // Three words and their spaces take 14 characters and a fourth would need 19, so seven words
  // fall into lines of 3, 3 and 1. The 40 letters below are cut into 16, 16 and 8.
  EXPECT_EQ(PROMPT_LINE_COUNT(p, 8), 3u);
  Load(std::string(40, 'x') + "\n", 9);
  EXPECT_EQ(PROMPT_LINE_COUNT(p, 9), 3u) << "a word wider than the band is cut where it fits";
}

TEST_F(PromptTest, AnOutputWidthOfZeroGivesScaleOne) {
  prefs.width = 0;
  Make();
  EXPECT_EQ(PROMPT_SCALE(p), 1);
  Load("A\nB\n");
  // Nothing is compared after this; the passes only have to lay out and draw with a zero width
  // without failing.
  Run(100);
}

TEST_F(PromptTest, ColourCodesColourTextAndBackground) {
  Load("[9F]White on red\n[02]Half green\n[0A]Full green\nPlain\n");
  Run(40);
  // line v: band 96 v .. 96 v + 96, baseline 96 v + 80; box glyphs 40 wide from x 40
  struct Case {
    int line;
    const char* text;
    const char* background;
  } cases[] = {
      {0, "255/255/255", "255/0/0"},
      {1, "0/127/0", "0/0/0"},
      {2, "0/255/0", "0/0/0"},
      {3, "0/255/0", "0/0/0"},  // the attribute stays for the lines after
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // x 50 lies in the first glyph, while x 670 is right of even the longest line, which ends at
    // 40 + 12 x 40 = 520.
    EXPECT_EQ(Rgb(Pixel(50, 96 * c.line + 60)), c.text);
    EXPECT_EQ(Rgb(Pixel(670, 96 * c.line + 60)), c.background);
  }
  EXPECT_EQ(Rgb(Pixel(5, 96 + 48)), "255/255/255") << "the reading mark";
  EXPECT_EQ(Rgb(Pixel(5, 20)), "0/0/0");
}

TEST_F(PromptTest, ScrollingMovesThePageAsAFullDrawWouldDrawIt) {
  std::string text;
  // Neighbouring lines differ in colour and number, so a strip moved to the wrong place changes
  // the pixels.
  for (int i = 0; i < 60; i++) text += "[" + std::string(i % 2 ? "0A" : "9F") + "]Line " + std::to_string(i) + "\n";
  Load(text);
  PROMPT_CONTROL(p, 5, nullptr);
  Run(800);  // 96 units, drawn in steps
  PROMPT_CONTROL(p, 7, nullptr);
  ASSERT_EQ(Position(), 96u);
  ASSERT_EQ(PROMPT_SCROLL_OFFSET(p), 96u);
  // Takes a copy, because the page is drawn again below.
  std::vector<u8> scrolled = PROMPT_PAGE(p)->pixels;
  // the same place drawn whole: a goto far away and back to frame 20 (96 units)
  SMPTERec far = SMPTE_REC(SMPTE_MAKE(0, 0, 20, 0));
  PROMPT_CONTROL(p, 11, &far);
  Run(40);
  ASSERT_NE(PROMPT_SCROLL_OFFSET(p), 96u);
  SMPTERec back = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 20));
  PROMPT_CONTROL(p, 11, &back);
  ASSERT_EQ(Position(), 96u);
  Run(40);
  ASSERT_EQ(PROMPT_SCROLL_OFFSET(p), 96u);
  EXPECT_TRUE(PROMPT_PAGE(p)->pixels == scrolled);
}

}  // namespace
