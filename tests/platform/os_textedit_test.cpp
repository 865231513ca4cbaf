// The styled text engine in the box font (family 0: every character 6 pixels wide at size 12, a
// line 12 high with ascent 9): wrapping, the incremental layout against a full one, keys, clicks,
// runs under editing, the style scrap, the clipboard, the caret and the pixels it draws.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/os_clipboard.h"
#include "platform/os_clock.h"
#include "platform/os_textedit.h"

namespace {

constexpr std::uint32_t kTEXT = 0x54455854;
constexpr std::uint32_t kSTYL = 0x7374796C;
constexpr OS_RGB kBLACK{0, 0, 0}, kWHITE{65535, 65535, 65535}, kRED{65535, 0, 0};

OS_TE_STYLE Plain(std::uint16_t size = 12) { return {0, 0, size, kBLACK}; }

class TextEdit : public ::testing::Test {
 protected:
  OS_TEXTEDIT* te = nullptr;
  OS_SURFACE* port = nullptr;

  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    OS_CLOCK_SET_TICKS(1000);
    OS_CLIP_CLEAR();
  }
  void TearDown() override {
    OS_TE_DISPOSE(te);
    OS_SURF_SET_PORT(nullptr, nullptr);
    OS_SURF_DISPOSE(port);
    OS_CLIP_CLEAR();
    OS_CLOCK_SET_MANUAL(false);
  }
  // A record whose destination is `width` pixels wide, shown in a view 48 high.
  void Make(int width, const std::string& text = "") {
    const OS_RECT r{0, 0, 48, std::int16_t(width)};
    te = OS_TE_NEW(r, r, Plain());
    ASSERT_NE(te, nullptr);
    Set(text);
  }
  void Set(const std::string& text) {
    OS_TE_SET_TEXT(te, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  void Port() {
    port = OS_SURF_NEW(80, 48, 32);
    ASSERT_NE(port, nullptr);
    OS_SURF_SET_FORE(port, kBLACK);
    OS_SURF_SET_BACK(port, kWHITE);
    OS_SURF_ERASE_RECT(port, {0, 0, 48, 80});
    OS_SURF_SET_PORT(port, nullptr);
  }
  std::vector<std::int32_t> Starts() const {
    std::vector<std::int32_t> out;
    for (const OS_TE_LINE& l : te->lines) out.push_back(l.start);
    return out;
  }
  void Type(const std::string& keys) {
    for (char c : keys) OS_TE_KEY(te, std::uint8_t(c));
  }
  OS_RGB At(int x, int y) const {
    OS_RGB c{};
    OS_SURF_GET_RGB(port, x, y, &c);
    return c;
  }
};

bool Same(OS_RGB a, OS_RGB b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

TEST_F(TextEdit, WrapsAtTheDestinationWidth) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::int32_t> starts;
  } cases[] = {
      // a space that no longer fits hangs; the next word starts the line
      {"hello world foo barbazquxquux end", 60, {0, 6, 16, 26}},
      {"abcdefghij", 60, {0}},
      {"abcdefghijk", 60, {0, 10}},
      {"ab\rcd", 60, {0, 3}},
      {"ab\ncd", 60, {0, 3}},
      {"ab\r", 60, {0, 3}},      // the empty last line holds the caret
      {"\r\r", 60, {0, 1, 2}},
      {"", 60, {0}},
      {"abc", 0, {0, 1, 2}},      // no width: one character a line
  };
  for (const Case& c : cases) {
    Make(c.width, c.text);
    EXPECT_EQ(Starts(), c.starts) << c.text;
    EXPECT_EQ(OS_TE_TOTAL_HEIGHT(te), 12 * std::int32_t(c.starts.size())) << c.text;
    OS_TE_DISPOSE(te);
    te = nullptr;
  }
}

TEST_F(TextEdit, EditingLaysOutAsAFullRewrapWould) {
  Make(90, "The quick brown fox jumps over the lazy dog.\rA second paragraph of words follows here.");
  OS_TE_STYLE big = Plain(24);
  OS_TE_SET_STYLE(te, 10, 19, kOS_TE_SIZE, &big, false);
  std::mt19937 rng(62);
  const char alphabet[] = "ab cd\re";
  for (int step = 0; step < 600; ++step) {
    const std::int32_t len = std::int32_t(te->text.size());
    const std::int32_t at = std::int32_t(rng() % std::uint32_t(len + 1));
    OS_TE_SET_SELECT(te, at, at + std::int32_t(rng() % 3 == 0 ? rng() % 4 : 0));
    switch (rng() % 3) {
      case 0: OS_TE_KEY(te, 8); break;
      case 1: OS_TE_KEY(te, 6); break;
      default: OS_TE_KEY(te, std::uint8_t(alphabet[rng() % (sizeof alphabet - 1)])); break;
    }
    const std::vector<OS_TE_LINE> incremental = te->lines;
    OS_TE_CAL_TEXT(te);
    ASSERT_EQ(incremental.size(), te->lines.size()) << "step " << step;
    for (std::size_t i = 0; i < incremental.size(); ++i) {
      ASSERT_EQ(incremental[i].start, te->lines[i].start) << "step " << step << " line " << i;
      ASSERT_EQ(incremental[i].top, te->lines[i].top) << "step " << step << " line " << i;
      ASSERT_EQ(incremental[i].height, te->lines[i].height) << "step " << step << " line " << i;
    }
  }
}

TEST_F(TextEdit, KeysInsertDeleteAndMoveTheCaret) {
  Make(60);
  Type("hello");
  EXPECT_EQ(te->text, "hello");
  OS_TE_KEY(te, 28);
  OS_TE_KEY(te, 28);
  EXPECT_EQ(te->selStart, 3);
  OS_TE_KEY(te, 8);  // backspace takes the 'l' before the caret
  EXPECT_EQ(te->text, "helo");
  OS_TE_KEY(te, 6);  // forward delete the 'l' after it
  EXPECT_EQ(te->text, "heo");
  OS_TE_KEY(te, 13);
  Type("xy");
  EXPECT_EQ(te->text, "he\rxyo");
  EXPECT_EQ(te->selStart, 5);
  // up keeps the column: from offset 5 (x 12 on the second line) to offset 2 on the first
  OS_TE_KEY(te, 30);
  EXPECT_EQ(te->selStart, 2);
  OS_TE_KEY(te, 31);
  EXPECT_EQ(te->selStart, 5);
  OS_TE_KEY(te, 31);  // down on the last line goes to the end
  EXPECT_EQ(te->selStart, 6);
  // a selection: the arrows collapse it to its ends, typing replaces it
  OS_TE_SET_SELECT(te, 1, 4);
  OS_TE_KEY(te, 29);
  EXPECT_EQ(te->selStart, 4);
  EXPECT_EQ(te->selEnd, 4);
  OS_TE_SET_SELECT(te, 1, 4);
  OS_TE_KEY(te, 'Z');
  EXPECT_EQ(te->text, "hZyo");
  // keys with no meaning to the text change nothing
  for (std::uint16_t k : {std::uint16_t(27), std::uint16_t(3), std::uint16_t(0xFFF5), std::uint16_t(300)})
    OS_TE_KEY(te, k);
  EXPECT_EQ(te->text, "hZyo");
}

struct Mouse {
  std::vector<OS_POINT> points;  // the button is down for all but the last
  std::size_t next = 0;
  static bool Read(void* refcon, OS_POINT* p) {
    Mouse* m = static_cast<Mouse*>(refcon);
    if (m->next >= m->points.size()) return false;
    *p = m->points[m->next++];
    return m->next < m->points.size();
  }
};

TEST_F(TextEdit, ClicksPlaceTheCaretDragAndShiftExtend) {
  Make(90, "hello world\rsecond");
  // a click on the right half of 'e' (x 9..11) puts the caret after it
  OS_TE_CLICK(te, {5, 10}, false, nullptr, nullptr);
  EXPECT_EQ(te->selStart, 2);
  EXPECT_EQ(te->selEnd, 2);
  // a click past a line's end stops before its break; below the text on the last line's end
  OS_TE_CLICK(te, {5, 200}, false, nullptr, nullptr);
  EXPECT_EQ(te->selStart, 11);
  OS_TE_CLICK(te, {100, 5}, false, nullptr, nullptr);
  EXPECT_EQ(te->selStart, 13);
  // drag from offset 1 to the second line
  Mouse drag{{{4, 20}, {16, 20}, {16, 13}}};
  OS_TE_CLICK(te, {4, 7}, false, Mouse::Read, &drag);
  EXPECT_EQ(te->selStart, 1);
  EXPECT_EQ(te->selEnd, 14);
  // shift: the anchor stays at 1, the other end follows the click, either side
  OS_TE_CLICK(te, {4, 30}, true, nullptr, nullptr);
  EXPECT_EQ(te->selStart, 1);
  EXPECT_EQ(te->selEnd, 5);
  OS_TE_SET_SELECT(te, 4, 8);
  OS_TE_CLICK(te, {4, 1}, true, nullptr, nullptr);
  EXPECT_EQ(te->selStart, 0);
  EXPECT_EQ(te->selEnd, 8);
}

TEST_F(TextEdit, RunsSurviveInsertionsBeforeInsideAndAfter) {
  Make(200, "abcdefghi");
  OS_TE_STYLE bold = Plain();
  bold.face = 1;
  OS_TE_SET_STYLE(te, 3, 6, kOS_TE_FACE, &bold, false);
  auto faces = [&] {
    std::string out;
    for (std::size_t i = 0; i < te->text.size(); ++i) {
      OS_TE_STYLE s{};
      OS_TE_GET_STYLE(te, std::int32_t(i), &s, nullptr, nullptr);
      out += s.face ? 'B' : '.';
    }
    return out;
  };
  EXPECT_EQ(faces(), "...BBB...");
  OS_TE_SET_SELECT(te, 0, 0);
  Type("x");  // before
  EXPECT_EQ(faces(), "....BBB...");
  OS_TE_SET_SELECT(te, 6, 6);
  Type("yy");  // inside: typed text takes the style of the character before
  EXPECT_EQ(faces(), "....BBBBB...");
  OS_TE_SET_SELECT(te, 12, 12);
  Type("z");  // after
  EXPECT_EQ(faces(), "....BBBBB....");
  OS_TE_SET_SELECT(te, 4, 4);
  Type("w");  // right after a plain character at the run's start
  EXPECT_EQ(faces(), ".....BBBBB....");
  // deleting the run entirely leaves plain text with one run
  OS_TE_SET_SELECT(te, 5, 10);
  OS_TE_DELETE(te);
  EXPECT_EQ(faces(), ".........");
  EXPECT_EQ(te->runs.size(), 1u);
  // an empty selection styles what is typed next
  OS_TE_SET_STYLE(te, 2, 2, kOS_TE_FACE, &bold, false);
  OS_TE_SET_SELECT(te, 2, 2);
  OS_TE_SET_STYLE(te, 2, 2, kOS_TE_FACE, &bold, false);
  Type("q");
  EXPECT_EQ(faces(), "..B.......");
}

std::vector<std::uint8_t> TwoRunScrap() {
  return {0x00, 0x02,
          // start 0, height 12, ascent 9, font 0, face 0, pad, size 12, black
          0, 0, 0, 0, 0, 12, 0, 9, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0,
          // start 3, height 24, ascent 18, font 0, bold, pad, size 24, red
          0, 0, 0, 3, 0, 24, 0, 18, 0, 0, 1, 0, 0, 24, 0xFF, 0xFF, 0, 0, 0, 0};
}

TEST_F(TextEdit, TheStyleScrapOfTwoRunsIsExact) {
  Make(200, "abcdef");
  const OS_TE_STYLE bigRed{0, 1, 24, kRED};
  OS_TE_SET_STYLE(te, 3, 6, kOS_TE_ALL, &bigRed, false);
  EXPECT_EQ(OS_TE_STYLE_SCRAP(te, 0, 6), TwoRunScrap());
  // a part of the text: the starts count from its first character
  const std::vector<std::uint8_t> part = OS_TE_STYLE_SCRAP(te, 2, 4);
  ASSERT_EQ(part.size(), 42u);
  EXPECT_EQ(part[2 + 20 + 3], 1);
  std::vector<OS_TE_RUN> runs;
  ASSERT_TRUE(OS_TE_READ_STYLE_SCRAP(part.data(), part.size(), 2, &runs));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].start, 1);
  EXPECT_EQ(runs[1].style.size, 24);
  EXPECT_EQ(runs[1].style.face, 1);
  EXPECT_TRUE(Same(runs[1].style.colour, kRED));
}

TEST_F(TextEdit, TheScrapReaderChecksCountStartsAndSizes) {
  struct Case {
    const char* what;
    std::size_t cut;        // bytes taken off the end
    int entry, offset, value;  // one byte changed (entry -1: the count's low byte)
    std::size_t textLength;
    bool ok;
  } cases[] = {
      {"well formed", 0, 0, 0, 0, 6, true},
      {"trailing bytes ignored", 0, 0, 0, 0, 6, true},
      {"count past the bytes", 1, 0, 0, 0, 6, false},
      {"count zero", 0, -1, 1, 0, 6, false},
      {"count larger", 0, -1, 1, 3, 6, false},
      {"first start not 0", 0, 0, 3, 1, 6, false},
      {"second start before the first", 0, 1, 0, 0xFF, 6, false},
      {"second start at the text's end", 0, 1, 3, 6, 6, false},
      {"second start past a short text", 0, 0, 0, 0, 3, false},
      {"size 0", 0, 1, 13, 0, 6, false},
      {"size over 1024", 0, 1, 12, 4, 6, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b = TwoRunScrap();
    if (std::strcmp(c.what, "trailing bytes ignored") == 0) b.push_back(7);
    b.resize(b.size() - c.cut);
    if (c.entry < 0) b[std::size_t(c.offset)] = std::uint8_t(c.value);
    else if (c.value || c.entry || c.offset) b[2 + 20 * std::size_t(c.entry) + std::size_t(c.offset)] = std::uint8_t(c.value);
    std::vector<OS_TE_RUN> runs{{9, Plain()}};
    EXPECT_EQ(OS_TE_READ_STYLE_SCRAP(b.data(), b.size(), c.textLength, &runs), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(runs.size(), 1u) << c.what << ": runs left as they were";
    }
  }
  std::vector<OS_TE_RUN> runs;
  EXPECT_FALSE(OS_TE_READ_STYLE_SCRAP(nullptr, 0, 6, &runs));
  const std::uint8_t one[] = {0};
  EXPECT_FALSE(OS_TE_READ_STYLE_SCRAP(one, 1, 6, &runs));
}

TEST_F(TextEdit, CopyCutAndPastePlainAndStyled) {
  Make(200, "abcdef");
  const OS_TE_STYLE bigRed{0, 1, 24, kRED};
  OS_TE_SET_STYLE(te, 3, 6, kOS_TE_ALL, &bigRed, false);
  OS_TE_SET_SELECT(te, 2, 5);
  OS_TE_COPY(te);
  std::vector<std::uint8_t> text, scrap;
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &text));
  EXPECT_EQ(std::string(text.begin(), text.end()), "cde");
  ASSERT_TRUE(OS_CLIP_GET(kSTYL, &scrap));
  EXPECT_EQ(scrap, OS_TE_STYLE_SCRAP(te, 2, 5));
  OS_TE_SET_SELECT(te, 0, 0);
  OS_TE_PASTE(te);  // plain: the style at the insertion point
  EXPECT_EQ(te->text, "cdeabcdef");
  OS_TE_STYLE s{};
  OS_TE_GET_STYLE(te, 1, &s, nullptr, nullptr);
  EXPECT_EQ(s.size, 12);
  OS_TE_SET_SELECT(te, 9, 9);
  OS_TE_STYLE_PASTE(te);  // styled: "c" plain, "de" big and red
  EXPECT_EQ(te->text, "cdeabcdefcde");
  OS_TE_GET_STYLE(te, 9, &s, nullptr, nullptr);
  EXPECT_EQ(s.size, 12);
  OS_TE_GET_STYLE(te, 10, &s, nullptr, nullptr);
  EXPECT_EQ(s.size, 24);
  EXPECT_EQ(s.face, 1);
  EXPECT_TRUE(Same(s.colour, kRED));
  // a malformed scrap pastes the text plain rather than losing it
  const std::uint8_t bad[] = {0, 9};
  OS_CLIP_PUT(kSTYL, bad, sizeof bad);
  OS_TE_SET_SELECT(te, 0, 0);
  OS_TE_STYLE_PASTE(te);
  EXPECT_EQ(te->text, "cdecdeabcdefcde");
  // cut: the clipboard holds it and the text has lost it
  OS_TE_SET_SELECT(te, 0, 3);
  OS_TE_CUT(te);
  EXPECT_EQ(te->text, "cdeabcdefcde");
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &text));
  EXPECT_EQ(std::string(text.begin(), text.end()), "cde");
}

TEST_F(TextEdit, DrawsGlyphsInverseSelectionAndABlinkingCaret) {
  Port();
  Make(60, "ab cd");
  OS_TE_UPDATE(te, te->view);
  EXPECT_TRUE(Same(At(2, 5), kBLACK));   // 'a'
  EXPECT_TRUE(Same(At(5, 5), kWHITE));   // the gap after it
  EXPECT_TRUE(Same(At(14, 5), kWHITE));  // the space
  // active with a selection over "b c": inverted
  OS_TE_ACTIVATE(te);
  OS_TE_SET_SELECT(te, 1, 4);
  EXPECT_TRUE(Same(At(8, 5), kWHITE));
  EXPECT_TRUE(Same(At(14, 5), kBLACK));
  EXPECT_TRUE(Same(At(2, 5), kBLACK));
  // the caret: one column at the insertion point, on for the interval, then off, then on
  OS_TE_SET_SELECT(te, 5, 5);
  EXPECT_TRUE(Same(At(30, 5), kBLACK));
  OS_CLOCK_SET_TICKS(1029);
  OS_TE_IDLE(te);
  EXPECT_TRUE(Same(At(30, 5), kBLACK));
  OS_CLOCK_SET_TICKS(1030);
  OS_TE_IDLE(te);
  EXPECT_TRUE(Same(At(30, 5), kWHITE));
  OS_TE_IDLE(te);
  EXPECT_TRUE(Same(At(30, 5), kWHITE));
  OS_CLOCK_SET_TICKS(1060);
  OS_TE_IDLE(te);
  EXPECT_TRUE(Same(At(30, 5), kBLACK));
  // inactive: no caret, and idling blinks nothing
  OS_TE_DEACTIVATE(te);
  EXPECT_TRUE(Same(At(30, 5), kWHITE));
  OS_CLOCK_SET_TICKS(1200);
  OS_TE_IDLE(te);
  EXPECT_TRUE(Same(At(30, 5), kWHITE));
  // the port's state is as it was
  EXPECT_TRUE(Same(port->fore, kBLACK));
  EXPECT_EQ(port->clip.bottom, 0);
}

TEST_F(TextEdit, DrawsOnlyInsideTheViewAndThePortsClip) {
  Port();
  const OS_RECT dest{0, 0, 48, 60}, view{0, 0, 12, 30};
  te = OS_TE_NEW(dest, view, Plain());
  Set("abcdefghij\rklm");
  OS_TE_UPDATE(te, dest);
  EXPECT_TRUE(Same(At(2, 5), kBLACK));
  EXPECT_TRUE(Same(At(38, 5), kWHITE));   // past the view's right
  EXPECT_TRUE(Same(At(2, 17), kWHITE));   // below the view
  const OS_RECT away{-1, -1, -1, -1};
  OS_SURF_SET_CLIP(port, &away);
  OS_TE_SET_SELECT(te, 0, 0);
  Type("  ");
  OS_TE_UPDATE(te, view);
  EXPECT_TRUE(Same(At(2, 5), kBLACK));  // 'a' from before, untouched
  // scrolling moves the text under the view: "  " / "abcdefghij" / "klm"
  OS_SURF_SET_CLIP(port, nullptr);
  OS_TE_SCROLL(te, 0, -24);
  EXPECT_TRUE(Same(At(2, 5), kBLACK));   // 'k'
  EXPECT_TRUE(Same(At(20, 5), kWHITE));  // past "klm"
}

TEST_F(TextEdit, AutoViewScrollsTheCaretIn) {
  Make(60);
  te->view.bottom = 24;
  OS_TE_AUTO_VIEW(te, true);
  Type("a\rb\rc\rd");
  EXPECT_EQ(te->dest.top, -24);  // four lines, two show: the caret's is the lower one
  OS_TE_SET_SELECT(te, 0, 0);
  EXPECT_EQ(te->dest.top, 0);
  OS_TE_AUTO_VIEW(te, false);
  OS_TE_SET_SELECT(te, 7, 7);
  EXPECT_EQ(te->dest.top, 0);
}

TEST(Clipboard, KeepsTypedFlavoursUntilCleared) {
  OS_CLIP_CLEAR();
  EXPECT_FALSE(OS_CLIP_HAS(kTEXT));
  EXPECT_TRUE(OS_CLIP_PUT(kTEXT, "abc", 3));
  EXPECT_TRUE(OS_CLIP_PUT(0x52474243, "\1\2\3\4\5\6", 6));  // 'RGBC'
  EXPECT_TRUE(OS_CLIP_PUT(kTEXT, "xy", 2));                  // replaces that flavour only
  std::vector<std::uint8_t> b;
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &b));
  EXPECT_EQ(std::string(b.begin(), b.end()), "xy");
  EXPECT_EQ(OS_CLIP_TYPES(), (std::vector<std::uint32_t>{kTEXT, 0x52474243}));
  EXPECT_FALSE(OS_CLIP_PUT(kSTYL, nullptr, 4));
  EXPECT_TRUE(OS_CLIP_PUT(kSTYL, nullptr, 0));
  ASSERT_TRUE(OS_CLIP_GET(kSTYL, &b));
  EXPECT_TRUE(b.empty());
  OS_CLIP_CLEAR();
  EXPECT_FALSE(OS_CLIP_GET(kTEXT, &b));
  EXPECT_TRUE(OS_CLIP_TYPES().empty());
}

}  // namespace
