// HTML output of a cursor: exact header, record and spacer rows, tables with and without border
// and header, escaping of names and values, failures that leave nothing behind, and whole pages.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/ztb_curs.h"
#include "db/ztb_html.h"
#include "framework/mem.h"
#include "ztb_exec_fixture.h"

namespace {

// Holds one cursor and one output block for each test. The writers under test append to the block
// through its address, so a test either disposes of it between calls or expects the outputs
// joined, and Out turns it into a string to compare.
class HtmlTest : public ExecTest {
 protected:
  ZTBCURSOR* c = nullptr;
  void* block = nullptr;

  void SetUp() override {
    ExecTest::SetUp();
    c = ZTB_CURS_NEW(FOURCC("MDDB"), kMEDIA, 0, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
  }
  // Undoes SetUp in reverse: the cursor was made after the base class had set up, so it goes
  // before the base class tears down.
  void TearDown() override {
    MEM_DISPOSE_PTR(&block);
    ZTB_CURS_DISPOSE(&c);
    ExecTest::TearDown();
  }
  // Records straight into a set, with header flags of their own.
  void Set(u8 set, std::vector<std::vector<u8>> records, std::vector<u32> flags = {}) {
    std::vector<u8> all;
    for (size_t i = 0; i < records.size(); i++) {
      // Records past the end of flags get 0. The value goes over bytes 4 to 7 of the record, so it
      // replaces whatever flags the record was built with.
      u32 f = i < flags.size() ? flags[i] : 0;
      std::memcpy(records[i].data() + 4, &f, 4);
      all.insert(all.end(), records[i].begin(), records[i].end());
    }
    const u32 n = u32(records.size());
    if (set == 0) {
      ZTB_CURS_FOUND_SET(c, all.data(), n, 1);
    } else {
      // The selection is given a memory block of its own, which this method hands to the cursor
      // and does not free.
      void* copy = MEM_COPY_MEM(all.data(), u32(all.size()), kMEM_PTR);
      ZTB_CURS_SELECTION_SET(c, copy, n);
    }
  }
  std::string Out() const {
    // The length comes from the block's size and not from a terminator, so one stray byte at the
    // end fails a comparison. A null block reads as an empty string.
    return block ? std::string(static_cast<const char*>(block), MEM_GET_SIZE_PTR(block)) : std::string();
  }
};

// With a count of 1, kIDS picks the name column alone and kIDS + 1 the code column alone.
const u32 kIDS[] = {kNAME, kCODE};

TEST_F(HtmlTest, HeaderAndRecordRowsAreWrittenExactlyWithAndWithoutFont) {
  Set(0, {Media(1, "Clip", 2, 7, 0)});
  ASSERT_TRUE(ZTB_HTML_DESC_TO_HTML_TABLE(c, nullptr, &block, kIDS, 2, 2));
  EXPECT_EQ(Out(),
            "<TR><TH ALIGN = \"LEFT\"><FONT size = \"2\">Name</FONT></TH>"
            "<TH ALIGN = \"LEFT\"><FONT size = \"2\">Code</FONT></TH></TR>\r");
  // Without this the record row would be appended behind the header row, and the exact comparison
  // below would fail.
  MEM_DISPOSE_PTR(&block);
  ASSERT_TRUE(ZTB_HTML_RECORD_TO_HTML_TABLE(c, nullptr, &block, 0, 0, kIDS, 2, 0));
  EXPECT_EQ(Out(), "<TR><TD>Clip</TD><TD>7</TD></TR>\r");
}

TEST_F(HtmlTest, NamesAndValuesAreEscaped) {
  ZTBFIELD* name = ZTB_CURS_GET_FIELD(c, kNAME);
  ASSERT_NE(name, nullptr);
  QV_PSTR_FROM_C(name->name, "<b>\"N\"&", 31);
  Set(0, {Media(1, "</TD><script>", 2, 7, 0)});
  ASSERT_TRUE(ZTB_HTML_DESC_TO_HTML_TABLE(c, nullptr, &block, kIDS, 1, 0));
  // Appends to the block that the header call made, so the expected text is both rows in call
  // order.
  ASSERT_TRUE(ZTB_HTML_RECORD_TO_HTML_TABLE(c, nullptr, &block, 0, 0, kIDS, 1, 0));
  EXPECT_EQ(Out(),
            "<TR><TH ALIGN = \"LEFT\">&lt;b&gt;&quot;N&quot;&amp;</TH></TR>\r"
            "<TR><TD>&lt;/TD&gt;&lt;script&gt;</TD></TR>\r");
}

TEST_F(HtmlTest, TableHasSpacerRowsAboveFlaggedRecordsOfEitherSet) {
  for (u8 set : {u8(0), u8(1)}) {
    SCOPED_TRACE(set);
    MEM_DISPOSE_PTR(&block);
    // Flags 0 give no spacer, 0x10000000 gives one above its record, and the extra 0x400 on the
    // third record does not suppress it. Spacer rows end in \r\n, the other rows in \r.
    Set(set, {Media(1, "a", 0, 1, 0), Media(2, "b", 0, 2, 0), Media(3, "c", 0, 3, 0)}, {0, 0x10000000, 0x10000400});
    ASSERT_TRUE(ZTB_HTML_CURSOR_TO_HTML_TABLE(c, nullptr, &block, set, kIDS + 1, 1, 0, kZTB_HTML_BORDER));
    EXPECT_EQ(Out(),
              "<TABLE BORDER=\"1\" CELLPADDING = \"5\">\r"
              "<TR><TD>1</TD></TR>\r"
              "<TR><TD HEIGHT=\"15\"></TD></TR>\r\n"
              "<TR><TD>2</TD></TR>\r"
              "<TR><TD HEIGHT=\"15\"></TD></TR>\r\n"
              "<TR><TD>3</TD></TR>\r"
              "</TABLE>\r");
  }
}

TEST_F(HtmlTest, TableWithHeaderAndWithoutBorder) {
  Set(0, {Media(1, "a", 0, 1, 0)});
  ASSERT_TRUE(ZTB_HTML_CURSOR_TO_HTML_TABLE(c, nullptr, &block, 0, kIDS + 1, 1, 0, kZTB_HTML_HEADER));
  EXPECT_EQ(Out(),
            "<TABLE CELLPADDING = \"5\">\r"
            "<TR><TH ALIGN = \"LEFT\">Code</TH></TR>\r"
            "<TR><TD>1</TD></TR>\r"
            "</TABLE>\r");
}

TEST_F(HtmlTest, FailuresLeaveNothingBehindAndAnEmptySetWritesNothing) {
  const u32 unknown[] = {kNAME, FOURCC("Nope")};
  // An empty set counts as success even though the second field is unknown and a header is asked
  // for.
  ASSERT_TRUE(ZTB_HTML_CURSOR_TO_HTML_TABLE(c, nullptr, &block, 0, unknown, 2, 2, 7));  // no records
  EXPECT_EQ(block, nullptr);
  Set(0, {Media(1, "a", 0, 1, 0)});
  // The first field is known and the second is not, so a cell written for the first must not
  // survive the failure.
  EXPECT_FALSE(ZTB_HTML_DESC_TO_HTML_TABLE(c, nullptr, &block, unknown, 2, 2));
  EXPECT_FALSE(ZTB_HTML_CURSOR_TO_HTML_TABLE(c, nullptr, &block, 0, unknown, 2, 2, kZTB_HTML_HEADER));
  EXPECT_FALSE(ZTB_HTML_RECORD_TO_HTML_TABLE(c, nullptr, &block, 1, 0, kIDS, 2, 0));  // no record 1
  EXPECT_EQ(block, nullptr);
  EXPECT_FALSE(ZTB_HTML_DESC_TO_HTML_TABLE(c, nullptr, nullptr, kIDS, 2, 2));  // no target
  EXPECT_FALSE(ZTB_HTML_DESC_TO_HTML_TABLE(nullptr, nullptr, &block, kIDS, 2, 2));
  // A page needs a title: null is refused, and the block stays null.
  EXPECT_FALSE(ZTB_HTML_CURSOR_TO_HTML_PAGE(c, nullptr, &block, nullptr, 0, kIDS, 2, 0, 0));
  EXPECT_EQ(block, nullptr);
}

TEST_F(HtmlTest, PageHasTitleHeadingTableAndFootAndGoesToAFile) {
  Set(0, {Media(1, "a", 0, 1, 0)});
  Str255 title;
  QV_PSTR_FROM_C(title, "Report <1>");
  ASSERT_TRUE(ZTB_HTML_CURSOR_TO_HTML_PAGE(c, nullptr, &block, title, 0, kIDS + 1, 1, 0, kZTB_HTML_H3_NAME));
  // Keeps the text of the memory page, because the file written below must match it byte for byte.
  const std::string page = Out();
  EXPECT_EQ(page,
            "<HTML>\r<HEAD>\r<TITLE>Report &lt;1&gt;</TITLE>\r</HEAD>\r<BODY>\r"
            "<H3>Media</H3>"
            "<TABLE CELLPADDING = \"5\">\r<TR><TD>1</TD></TR>\r</TABLE>\r"
            "</BODY>\r</HTML>");

  QVFSSPEC spec{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/page.html", &spec, 0));
  FTREF* file = nullptr;
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&spec, FOURCC("MSIE"), FOURCC("TEXT"), &file, 0, 0));
  // The same call with a file and no block: the target is chosen by which of the two is given.
  ASSERT_TRUE(ZTB_HTML_CURSOR_TO_HTML_PAGE(c, file, nullptr, title, 0, kIDS + 1, 1, 0, kZTB_HTML_H3_NAME));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&file, 0));
  // Binary mode keeps the \r line ends as they were written.
  std::ifstream in(home + "/page.html", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), page);
}

}  // namespace
