// HTML writer: exact bytes of pages, tags and attributes, escaping of report data, and both targets.
#include "framework/qv_html.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/mem.h"
#include "platform/os_folders.h"
#include "support/temp_home.h"

namespace {

// A file spec for a name in a directory.
QVFSSPEC _SPEC(const std::string& dir, const char* name) {
  // Volume and folder come from the directory and the name is added as a Pascal string, so the
  // spec can point at a file that does not exist yet.
  QVFSSPEC spec{};
  i16 volume = 0;
  u32 folder = 0;
  OS_FOLDER_ID(dir, &volume, &folder);
  spec.volume = volume;
  spec.folder = folder;
  QV_PSTR_FROM_C(spec.name, name);
  return spec;
}

// Builds a Pascal string: one length byte, then the text, so "T" becomes the bytes 1, 'T'. The
// length must fit in that byte, so 255 characters is the limit; at 256 the prefix would wrap to 0.
std::string P(const std::string& s) { return std::string(1, char(s.size())) + s; }
// Points into p without copying. In U(P("X=1")) the temporary string lives until the end of the
// full expression, which covers the call it is passed to but nothing after it.
const u8* U(const std::string& p) { return reinterpret_cast<const u8*>(p.data()); }

// A block the writer appends to, freed at the end of each test.
struct Block {
  void* p = nullptr;
  // The writer allocates the block through the mem layer, so it must be released there and not
  // with free or delete.
  ~Block() { MEM_DISPOSE_PTR(&p); }
  // The length comes from the block size and not from a terminator, so a stray extra byte would
  // show up in the comparison. A null block also reads as "", which is why tests that care check p
  // itself.
  std::string Text() const { return p ? std::string(static_cast<const char*>(p), MEM_GET_SIZE_PTR(p)) : ""; }
};

TEST(QvHtml, PageHeadAndFootAreExact) {
  Block b;
  std::string title = P("Report");
  ASSERT_TRUE(QV_HTML_PAGE_BEGIN(nullptr, &b.p, U(title)));
  EXPECT_EQ(b.Text(), "<HTML>\r<HEAD>\r<TITLE>Report</TITLE>\r</HEAD>\r<BODY>\r");
  ASSERT_TRUE(QV_HTML_PAGE_END(nullptr, &b.p));
  // The foot is appended to the block that already holds the head. A carriage return separates the
  // lines, but none follows the closing HTML tag.
  EXPECT_EQ(b.Text(), "<HTML>\r<HEAD>\r<TITLE>Report</TITLE>\r</HEAD>\r<BODY>\r</BODY>\r</HTML>");
}

// Tags are given as plain numbers here, so a change in the order of the table fails this test even
// if the constants move along with it.
TEST(QvHtml, TagTableAndItsEnds) {
  struct Case {
    u16 tag;
    const char* text;
  } cases[] = {{0, ":-)"}, {1, "<A>"}, {5, "<BR>"}, {10, "<FONT>"}, {17, "</H3>"}, {26, "<HR>"},
               {28, "</HTML>"}, {31, "<IMG>"}, {34, "<TD>"}, {39, "</TITLE>"}, {41, "</TR>"}};
  for (const Case& c : cases) {
    Block b;
    EXPECT_TRUE(QV_HTML_ADD_TAG(nullptr, &b.p, c.tag)) << c.tag;
    EXPECT_EQ(b.Text(), c.text) << c.tag;
  }
  Block b;
  // The count is the first number past the table, and 0xFFFF is the largest u16. Both are refused
  // before anything is allocated, so the block stays null.
  EXPECT_FALSE(QV_HTML_ADD_TAG(nullptr, &b.p, kQV_HTML_TAG_COUNT));
  EXPECT_FALSE(QV_HTML_ADD_TAG_WITH_ATR(nullptr, &b.p, 0xFFFF, U(P("X=1"))));
  EXPECT_EQ(b.p, nullptr);
}

TEST(QvHtml, AttributesGoBeforeTheClosingBracketWithTheirStructureKept) {
  // Attributes go in before the last character of the tag text, after one space. An empty string
  // still leaves the space, as in "<TD >", and the smile ":-)" with X becomes ":- X)".
  struct Case {
    u16 tag;
    const char* attributes;
    const char* out;
  } cases[] = {
      // What the database's report output writes: passed through unchanged.
      {kQV_HTML_TH, "ALIGN = \"LEFT\"", "<TH ALIGN = \"LEFT\">"},
      {kQV_HTML_TABLE, "BORDER=\"1\" CELLPADDING = \"5\"", "<TABLE BORDER=\"1\" CELLPADDING = \"5\">"},
      {kQV_HTML_FONT, "SIZE=2", "<FONT SIZE=2>"},
      {kQV_HTML_TD, "", "<TD >"},
      {kQV_HTML_SMILE, "X", ":- X)"},
      // Data inside values cannot end the value or the tag.
      {kQV_HTML_TD, "TITLE=\"x\"><SCRIPT>\"", "<TD TITLE=\"x&quot;&gt;&lt;SCRIPT&gt;\">"},
      {kQV_HTML_IMG, "ALT=\"say \"hi\" now\" WIDTH=3", "<IMG ALT=\"say &quot;hi&quot; now\" WIDTH=3>"},
      {kQV_HTML_A, "HREF=\"a?b=1&c=2\"", "<A HREF=\"a?b=1&amp;c=2\">"},
      {kQV_HTML_A, "X=a>b", "<A X=a&gt;b>"},
      {kQV_HTML_A, "\"stray", "<A &quot;stray>"},
  };
  // In these cases a quote closes a value when the string ends there or another NAME= follows. In
  // ALT="say "hi" now" WIDTH=3 the quotes around hi are followed by other text and become &quot;,
  // while the one before WIDTH= stays a real quote.
  for (const Case& c : cases) {
    Block b;
    std::string a = P(c.attributes);
    EXPECT_TRUE(QV_HTML_ADD_TAG_WITH_ATR(nullptr, &b.p, c.tag, U(a))) << c.attributes;
    EXPECT_EQ(b.Text(), c.out) << c.attributes;
  }
}

TEST(QvHtml, TextAndTitleAreEscaped) {
  Block b;
  std::string text = P("a<b & \"c\">");
  ASSERT_TRUE(QV_HTML_ADD_STR(nullptr, &b.p, U(text)));
  EXPECT_EQ(b.Text(), "a&lt;b &amp; &quot;c&quot;&gt;");

  Block page;
  // The title carries a closing tag of its own. It must come out as text, while the tags the
  // writer adds around it stay real.
  std::string title = P("R&D </TITLE>");
  ASSERT_TRUE(QV_HTML_PAGE_BEGIN(nullptr, &page.p, U(title)));
  EXPECT_EQ(page.Text(), "<HTML>\r<HEAD>\r<TITLE>R&amp;D &lt;/TITLE&gt;</TITLE>\r</HEAD>\r<BODY>\r");

  // The longest text, every character escaped, comes out whole.
  Block big;
  // 255 is the most a Pascal string can hold, and & grows to the five characters of &amp;, giving
  // 1275 bytes.
  std::string amps = P(std::string(255, '&'));
  // Three characters for V=", 251 quotes and one closing quote make 255 again. The inner quotes
  // grow to six characters each, so 1506 bytes are added to the 9 of the bare tag.
  std::string quotes = P("V=\"" + std::string(251, '"') + "\"");
  ASSERT_TRUE(QV_HTML_ADD_STR(nullptr, &big.p, U(amps)));
  EXPECT_EQ(MEM_GET_SIZE_PTR(big.p), 255u * 5);
  Block tag;
  ASSERT_TRUE(QV_HTML_ADD_TAG_WITH_ATR(nullptr, &tag.p, kQV_HTML_TD, U(quotes)));
  EXPECT_EQ(tag.Text().size(), std::string("<TD V=\"\">").size() + 251u * 6);
}

TEST(QvHtml, WritesAppendAndEmptyWritesChangeNothing) {
  Block b;
  std::string hello = P("Hello");
  // Writing zero bytes succeeds without creating a block, so success does not mean that p is set.
  EXPECT_TRUE(QV_HTML_ADD_BUF(nullptr, &b.p, "", 0));
  EXPECT_EQ(b.p, nullptr);
  ASSERT_TRUE(QV_HTML_ADD_TAG(nullptr, &b.p, kQV_HTML_TD));
  ASSERT_TRUE(QV_HTML_ADD_STR(nullptr, &b.p, U(hello)));
  EXPECT_TRUE(QV_HTML_ADD_STR(nullptr, &b.p, U(P(""))));
  ASSERT_TRUE(QV_HTML_ADD_BUF(nullptr, &b.p, "<B>x</B>", 8));  // pre-built HTML goes out raw
  ASSERT_TRUE(QV_HTML_NEWLINE(nullptr, &b.p));
  EXPECT_EQ(b.Text(), "<TD>Hello<B>x</B>\r");

  // A null source with a non-zero length is an error, unlike the empty write above.
  EXPECT_FALSE(QV_HTML_ADD_BUF(nullptr, &b.p, nullptr, 3));
  EXPECT_FALSE(QV_HTML_ADD_STR(nullptr, &b.p, nullptr));
  EXPECT_FALSE(QV_HTML_PAGE_BEGIN(nullptr, &b.p, nullptr));
  EXPECT_FALSE(QV_HTML_ADD_TAG_WITH_ATR(nullptr, &b.p, kQV_HTML_TD, nullptr));
  EXPECT_FALSE(QV_HTML_NEWLINE(nullptr, nullptr));  // no target at all
  // The refused calls left no partial output. For the page head this means the title is checked
  // before the first tag is written.
  EXPECT_EQ(b.Text(), "<TD>Hello<B>x</B>\r");
}

class QvHtmlFile : public ::testing::Test {
 protected:
  std::string dir;
  QVFSSPEC spec{};

  void SetUp() override {
    char tmpl[] = "/tmp/tavik-html-XXXXXX";
    dir = MakeTempHome(tmpl);
    spec = _SPEC(dir, "page.html");
  }
  void TearDown() override {
    RemoveTempHome(dir);
  }
  // Binary mode keeps the carriage returns as they are. A file that cannot be opened reads as an
  // empty string.
  std::string Contents() const {
    std::ifstream in(dir + "/page.html", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(QvHtmlFile, AFileTargetGetsTheBytesAndTheBlockIsLeftAlone) {
  FTREF* f = nullptr;
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&spec, FOURCC("MSIE"), FOURCC("TEXT"), &f, 0, 0));
  void* block = nullptr;
  std::string title = P("T"), cell = P("1<2");
  // Both targets are passed, and the file wins: the block pointer must still be null at the end.
  EXPECT_TRUE(QV_HTML_PAGE_BEGIN(f, &block, U(title)));
  EXPECT_TRUE(QV_HTML_ADD_TAG_WITH_ATR(f, &block, kQV_HTML_TD, U(P("ALIGN = \"LEFT\""))));
  EXPECT_TRUE(QV_HTML_ADD_STR(f, &block, U(cell)));
  EXPECT_TRUE(QV_HTML_ADD_TAG(f, &block, kQV_HTML_TD_END));
  // With a file given, the block target may be null.
  EXPECT_TRUE(QV_HTML_PAGE_END(f, nullptr));
  // Closed before the contents are read back, so that no bytes are still held by the open file.
  FT_W_CLOSE_EXTENDED(&f, 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(Contents(),
            "<HTML>\r<HEAD>\r<TITLE>T</TITLE>\r</HEAD>\r<BODY>\r<TD ALIGN = \"LEFT\">1&lt;2</TD></BODY>\r</HTML>");
}

TEST_F(QvHtmlFile, AFailedWriteAnswersFalse) {
  // The temporary stream closes at the end of this statement, so the "x" is on disk before the
  // file is opened below.
  std::ofstream(dir + "/page.html") << "x";
  FTREF* f = nullptr;
  ASSERT_TRUE(FT_R_OPEN_EXTENDED(&spec, &f, 0));  // read-only: every write fails
  std::string title = P("T");
  EXPECT_FALSE(QV_HTML_PAGE_BEGIN(f, nullptr, U(title)));
  EXPECT_FALSE(QV_HTML_ADD_TAG(f, nullptr, kQV_HTML_BR));
  EXPECT_FALSE(QV_HTML_NEWLINE(f, nullptr));
  FT_R_CLOSE(&f);
  // The refused writes must not have changed or emptied the file.
  EXPECT_EQ(Contents(), "x");
}

}  // namespace
