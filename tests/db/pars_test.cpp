// Tab-delimited text parser: lines and columns as delivered, limits on columns and texts, pieces,
// start positions, stops and failures; and the two string helpers.
#include "db/pars.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/core_fixture.h"
#include "platform/os_folders.h"
#include "support/temp_home.h"

namespace {

// A file spec for a name in a directory.
QVFSSPEC _SPEC(const std::string& dir, const char* name) {
  QVFSSPEC spec{};
  i16 volume = 0;
  u32 folder = 0;
  OS_FOLDER_ID(dir, &volume, &folder);
  spec.volume = volume;
  spec.folder = folder;
  QV_PSTR_FROM_C(spec.name, name);
  return spec;
}

typedef std::vector<std::vector<std::string>> Lines;

// The length comes from the first byte, so a NUL inside the text survives the copy; the NUL case
// of LinesAndColumns depends on that.
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// What one parse delivered.
struct Seen {
  Lines lines;
  std::vector<std::vector<u32>> lineIndexes;  // per line, each delivered column's line index
  int stopAfter = -1;                         // the callback answers false after this many lines
  // Runs once the line is recorded and before the answer is worked out, so a test can change
  // conditions in the middle of a parse, as the user abort test does.
  std::function<void()> onLine;
};

// Copies texts and line marks out during the call, because the column array is filled again for
// the next line. The refcon must be the Seen that was handed to the parse.
u8 _COLLECT(PARS*, PARS_COLUMN* columns, u16 count, void* refcon) {
  Seen* seen = static_cast<Seen*>(refcon);
  std::vector<std::string> line;
  std::vector<u32> indexes;
  for (u16 i = 0; i < count; ++i) {
    line.push_back(Text(columns[i].text));
    indexes.push_back(columns[i].line);
  }
  seen->lines.push_back(line);
  seen->lineIndexes.push_back(indexes);
  if (seen->onLine) seen->onLine();
  // With stopAfter 1 the first line brings the size to 1, 1 < 1 is false, and that 0 stops the
  // parse. A negative value lets it run to the end.
  return seen->stopAfter < 0 || int(seen->lines.size()) < seen->stopAfter;
}

class Pars : public ::testing::Test {
 protected:
  std::string dir;
  QVFSSPEC spec{};

  void SetUp() override {
    char tmpl[] = "/tmp/tavik-pars-XXXXXX";
    dir = MakeTempHome(tmpl);
    spec = _SPEC(dir, "import.txt");
  }
  void TearDown() override {
    RemoveTempHome(dir);
  }
  std::string Path() const { return dir + "/import.txt"; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // PARS_NEW opens it.
  void Write(const std::string& bytes) { std::ofstream(Path(), std::ios::binary) << bytes; }

  // Writes the bytes, parses them from the start with the 40-column array.
  bool Parse(const std::string& bytes, Seen* seen, u64 start = 0) {
    Write(bytes);
    // The 64-bit start goes in as its low and high halves: (1 << 32) + 1 becomes 1 and 1.
    PARS* p = PARS_NEW(&spec, u32(start), u32(start >> 32), nullptr);
    EXPECT_NE(p, nullptr);
    if (!p) return false;
    bool ok = PARS_FILE_TAB_DELIMITED(p, _COLLECT, seen);
    PARS_DISPOSE(p);
    return ok;
  }
};

TEST_F(Pars, LinesAndColumns) {
  // An LF straight after a CR or LF belongs to the same line end, while a CR after a CR ends
  // another, empty line. The file's last byte counts as text unless it is a line end, which is why
  // "a\tb\t" gives "b\t" but "a\tb\t\r" gives a third, empty column.
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"trailing tab gives an empty column", "a\tb\t\r", {{"a", "b", ""}}},
      {"CR LF is one line end", "x\r\ny", {{"x"}, {"y"}}},
      {"LF LF is one line end", "x\n\ny", {{"x"}, {"y"}}},
      {"CR CR makes an empty line", "x\r\ry", {{"x"}, {""}, {"y"}}},
      {"last line without line end", "a\r\nlast", {{"a"}, {"last"}}},
      {"last byte is text even as a tab", "a\tb\t", {{"a", "b\t"}}},
      {"single byte file", "z", {{"z"}}},
      {"line end only", "\n", {{""}}},
      {"empty file", "", {}},
      {"NUL and high bytes are text", std::string("a\0\xE9", 3) + "\r", {{std::string("a\0\xE9", 3)}}},
  };
  for (const Case& c : cases) {
    Seen seen;
    EXPECT_TRUE(Parse(c.bytes, &seen)) << c.name;
    EXPECT_EQ(seen.lines, c.lines) << c.name;
  }
}

TEST_F(Pars, SurplusColumnsMergeIntoTheLastAndLongTextsAreCut) {
  std::string line;
  // Five columns more than the 40 the default array holds.
  for (int i = 1; i <= 45; ++i) line += std::to_string(i) + (i < 45 ? "\t" : "\r");
  std::string longColumn(300, 'q');
  Seen seen;
  // The tab after the 300 characters still ends that column, so the cut must drop the surplus
  // without losing the separator.
  ASSERT_TRUE(Parse(line + longColumn + "\tend\r", &seen));
  ASSERT_EQ(seen.lines.size(), 2u);
  ASSERT_EQ(seen.lines[0].size(), 40u);
  EXPECT_EQ(seen.lines[0][38], "39");
  // Columns 40 to 45 run together in the last place, and the tabs between them are dropped.
  EXPECT_EQ(seen.lines[0][39], "404142434445");
  EXPECT_EQ(seen.lines[1], (std::vector<std::string>{std::string(255, 'q'), "end"}));
}

TEST_F(Pars, ColumnsRememberTheLineThatLastFilledThem) {
  Seen seen;
  ASSERT_TRUE(Parse("a\tb\rc\t\r", &seen));
  ASSERT_EQ(seen.lineIndexes.size(), 2u);
  EXPECT_EQ(seen.lineIndexes[0], (std::vector<u32>{0, 0}));
  EXPECT_EQ(seen.lineIndexes[1], (std::vector<u32>{1, 0}));  // the empty column kept line 0's mark
}

TEST_F(Pars, LinesSpanPiecesAndACrLfSplitBetweenPiecesIsOneLineEnd) {
  // Many lines, so that several cross a piece boundary.
  std::string bytes;
  Lines expect;
  // Lines are added until they fill at least three pieces.
  for (int i = 0; bytes.size() < 3 * kPARS_PIECE; ++i) {
    // Value lengths run from 0 to 96 and start over, so the piece boundaries fall at differing
    // places within the lines; a length of 0 must arrive as an empty second column.
    std::string key = "key" + std::to_string(i), value = std::string(size_t(i % 97), 'v');
    bytes += key + "\t" + value + "\r\n";
    expect.push_back({key, value});
  }
  Seen seen;
  ASSERT_TRUE(Parse(bytes, &seen));
  EXPECT_EQ(seen.lines, expect);

  // A line end as the last byte of the first piece: the LF opening the next one is part of it,
  // anything else starts the next line.
  struct Split {
    const char* across;
    std::vector<std::vector<std::string>> after;  // the lines after the first
  };
  const Split cases[] = {
      {"\r\nb", {{"b"}}},
      {"\n\nb", {{"b"}}},
      {"\r\rb", {{""}, {"b"}}},
      {"\rb", {{"b"}}},
  };
  for (const Split& c : cases) {
    // The filler puts the first byte of `across` at offset kPARS_PIECE - 1, the last of the first
    // piece, and the rest at the start of the second.
    std::string split = std::string(kPARS_PIECE - 1, 'a') + c.across;
    Seen s2;
    ASSERT_TRUE(Parse(split, &s2));
    ASSERT_EQ(s2.lines.size(), c.after.size() + 1) << c.across;
    EXPECT_EQ(s2.lines[0][0].size(), 255u);
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(s2.lines[i + 1], c.after[i]) << c.across;
  }
}

TEST_F(Pars, StartsAtTheGivenPositionEveryPass) {
  Write("skip me\rone\ttwo\rthree");
  // "skip me\r" is 8 bytes long, so position 8 is the "o" of "one".
  PARS* p = PARS_NEW(&spec, 8, 0, nullptr);
  ASSERT_NE(p, nullptr);
  // The second pass uses the same parser and must go back to position 8, not to 0 or to where the
  // first pass ended.
  for (int pass = 0; pass < 2; ++pass) {
    Seen seen;
    EXPECT_TRUE(PARS_FILE_TAB_DELIMITED(p, _COLLECT, &seen));
    EXPECT_EQ(seen.lines, (Lines{{"one", "two"}, {"three"}})) << pass;
  }
  PARS_DISPOSE(p);

  Seen atEnd;
  // A start equal to the file's size is an empty parse, not a failure.
  EXPECT_TRUE(Parse("abc", &atEnd, 3));
  EXPECT_TRUE(atEnd.lines.empty());
  Seen beyond;
  // Were the high half ignored, the start would be 1, inside "abc", and the parse would succeed.
  // PARS_NEW still has to give a parser here, since Parse expects one; the parse itself refuses.
  EXPECT_FALSE(Parse("abc", &beyond, (u64(1) << 32) + 1));
  EXPECT_TRUE(beyond.lines.empty());
}

TEST_F(Pars, ACallbackStopsTheParseWithSuccess) {
  Seen seen;
  seen.stopAfter = 1;
  EXPECT_TRUE(Parse("a\rb\rc\r", &seen));
  EXPECT_EQ(seen.lines, (Lines{{"a"}}));
}

TEST_F(Pars, ProgressRunsToTheTotal) {
  // Static because the progress lambda captures nothing; it is cleared first since it outlives one
  // run of the test.
  static std::vector<std::pair<f32, f32>> calls;
  calls.clear();
  Write("ab\r\ncd");
  PARS* p = PARS_NEW(&spec, 0, 0, [](f32 total, f32 consumed) { calls.emplace_back(total, consumed); });
  ASSERT_NE(p, nullptr);
  Seen seen;
  ASSERT_TRUE(PARS_FILE_TAB_DELIMITED(p, _COLLECT, &seen));
  PARS_DISPOSE(p);
  ASSERT_FALSE(calls.empty());
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LT(calls[i - 1].second, calls[i].second);
  // "ab\r\ncd" is 6 bytes, and the line end counts as consumed too.
  EXPECT_EQ(calls.back(), (std::pair<f32, f32>{6.0f, 6.0f}));
}

TEST_F(Pars, CallersArrayWithItsOwnSeparator) {
  Write("a,b,c\rd");
  PARS* p = PARS_NEW(&spec, 0, 0, nullptr);
  ASSERT_NE(p, nullptr);
  PARS_COLUMN columns[2]{};
  columns[0].separator = columns[1].separator = ',';
  Seen seen;
  EXPECT_TRUE(PARS_FILE_TAB_DELIMITED_X(p, _COLLECT, &seen, columns, 2));
  // Two columns hold "a" and then "b" and "c" joined, the same merging as with 40 columns; the
  // comma between them is dropped.
  EXPECT_EQ(seen.lines, (Lines{{"a", "bc"}, {"d"}}));
  EXPECT_FALSE(PARS_FILE_TAB_DELIMITED_X(p, _COLLECT, &seen, columns, 0));
  EXPECT_FALSE(PARS_FILE_TAB_DELIMITED_X(p, _COLLECT, &seen, nullptr, 2));
  EXPECT_FALSE(PARS_FILE_TAB_DELIMITED_X(p, nullptr, &seen, columns, 2));
  PARS_DISPOSE(p);
}

TEST_F(Pars, FailuresAnswerFalseOrNull) {
  EXPECT_EQ(PARS_NEW(&spec, 0, 0, nullptr), nullptr);  // no such file

  // A null spec still gives a parser; the failure shows at the parse.
  PARS* none = PARS_NEW(nullptr, 0, 0, nullptr);
  ASSERT_NE(none, nullptr);
  Seen seen;
  EXPECT_FALSE(PARS_FILE_TAB_DELIMITED(none, _COLLECT, &seen));
  PARS_DISPOSE(none);
  PARS_DISPOSE(nullptr);

  // The file shrinks under an open parser: the read of the second piece fails, and the lines of
  // the first stay delivered.
  std::string bytes;
  while (bytes.size() < 2 * kPARS_PIECE) bytes += "line\r";
  Write(bytes);
  PARS* p = PARS_NEW(&spec, 0, 0, nullptr);
  ASSERT_NE(p, nullptr);
  // The first piece stays whole and 10 bytes remain of the second.
  ASSERT_EQ(truncate(Path().c_str(), off_t(kPARS_PIECE + 10)), 0);
  EXPECT_FALSE(PARS_FILE_TAB_DELIMITED(p, _COLLECT, &seen));
  // Each line is 5 bytes, and the division drops a line cut by the piece boundary. The count also
  // shows that the failed parse of `none` added nothing to the same Seen.
  EXPECT_EQ(seen.lines.size(), kPARS_PIECE / 5);
  PARS_DISPOSE(p);
}

class ParsAbort : public CoreFixture {};

TEST_F(ParsAbort, AUserAbortEndsBeforeTheNextPieceWithSuccess) {
  Start();
  std::string path = home + "/abort.txt";
  std::string bytes;
  while (bytes.size() < 3 * kPARS_PIECE) bytes += "row\r";
  std::ofstream(path, std::ios::binary) << bytes;
  QVFSSPEC spec = _SPEC(home, "abort.txt");
  PARS* p = PARS_NEW(&spec, 0, 0, nullptr);
  ASSERT_NE(p, nullptr);
  Seen seen;
  // The flag goes up with the first line already, yet the rest of that piece is still delivered.
  seen.onLine = [] { gMACOS->userCancel = 1; };
  EXPECT_TRUE(PARS_FILE_TAB_DELIMITED(p, _COLLECT, &seen));
  EXPECT_EQ(seen.lines.size(), kPARS_PIECE / 4);  // the whole first piece, nothing after it
  // The flag is global state and would abort later work if left set.
  gMACOS->userCancel = 0;
  PARS_DISPOSE(p);
}

TEST(ParsStrings, StripSpaces) {
  // NULs at the ends go along with the spaces, while the space inside "a b" stays. The 255-byte
  // case has its one letter in the last place a length byte can reach.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  ab  ", "ab"},
      {std::string(32, ' '), ""},
      {std::string("\0 a b\0", 6), "a b"},
      {"ab", "ab"},
      {"", ""},
      {std::string(255, ' ').replace(254, 1, "z"), "z"},
  };
  for (const Case& c : cases) {
    Str255 s;
    s[0] = u8(c.in.size());
    c.in.copy(reinterpret_cast<char*>(s + 1), c.in.size());
    PARS_STRIP_SPACES(s);
    EXPECT_EQ(Text(s), c.out) << '[' << c.in << ']';
  }
  PARS_STRIP_SPACES(nullptr);
}

TEST(ParsStrings, GetWord) {
  // Words count from 1 and each single space separates, so "ab  cd" has an empty second word and
  // "cd" as its third. A number past the end gives the last word, and 0 gives the first.
  struct Case {
    std::string in;
    u16 n;
    std::string word;
  } cases[] = {
      {"ab cd", 1, "ab"}, {"ab cd", 2, "cd"}, {"ab cd", 5, "cd"}, {"ab  cd", 2, ""},
      {"ab  cd", 3, "cd"}, {"ab ", 2, ""},    {" ab", 1, ""},     {" ab", 2, "ab"},
      {"", 1, ""},        {"solo", 0, "solo"}, {std::string(255, 'w'), 1, std::string(255, 'w')},
  };
  for (const Case& c : cases) {
    Str255 s, word;
    s[0] = u8(c.in.size());
    c.in.copy(reinterpret_cast<char*>(s + 1), c.in.size());
    // The answer tells whether the word has text, so an empty word between two spaces answers
    // false.
    EXPECT_EQ(PARS_GET_WORD(s, c.n, word), !c.word.empty()) << c.in << " #" << c.n;
    EXPECT_EQ(Text(word), c.word) << c.in << " #" << c.n;
  }
  // The word may be taken into the string's own buffer.
  Str255 s;
  QV_PSTR_FROM_C(s, "one two three");
  EXPECT_TRUE(PARS_GET_WORD(s, 2, s));
  EXPECT_EQ(Text(s), "two");
  Str255 w;
  EXPECT_FALSE(PARS_GET_WORD(nullptr, 1, w));
  EXPECT_EQ(w[0], 0);
}

}  // namespace
