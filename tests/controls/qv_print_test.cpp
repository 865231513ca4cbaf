// Printing without a back end: the answers of the print calls, the exit hook, the two page
// procedures drawing into a page context, and documents handed to stand-ins of "lp" and "xdg-open"
// found on PATH in the test's own folder.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "controls/qv_print.h"
#include "framework/ft_file.h"
#include "platform/os_event.h"
#include "rv_fixture.h"
#include "ui/qv_texted.h"

namespace {

const u8 kBOX[] = "\003Box";
const RGBColor kWHITE{65535, 65535, 65535};
const RGBColor kBLACK{0, 0, 0};
u32 gPageCalls = 0;
// A page procedure that only counts its calls, so a count of zero shows that QV_PRINT asked for no
// page.
u32 CountingPage(QVPRINTPAGE*, QVRECT*, u16, void*) {
  ++gPageCalls;
  return 1;
}

// Finds entries by function pointer and not by name, so the name, kind and divider can be checked
// on each match. The count tells a missing registration from a duplicate one.
u32 PrinterKillHooks() {
  u32 n = 0;
  for (u16 i = 0; i < gCORE->hookCount; ++i) {
    const QVHOOK& h = gCORE->hooks[i];
    if (h.fn != _QV_PRINT_KILL) continue;
    ++n;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name + 1), h.name[0]), "Printer Kill");
    EXPECT_EQ(h.kind, 0x40000000u);
    EXPECT_EQ(h.divider, 1u);
  }
  return n;
}

// Gives the page procedures an offscreen page of 400 by 600 in place of a printer. pageRec only
// points at page, so page must stay alive as long as the record is used.
class Print : public RowViewFixture {
 protected:
  GDI page{};
  QVPRINTPAGE pageRec{};

  void SetUp() override {
    RowViewFixture::SetUp();
    gPageCalls = 0;
    ASSERT_TRUE(GDI_NEW(&page, 400, 600, kGDI_32BIT, 0));
    // A QVRECT runs top, left, bottom, right, so this is 600 high and 400 wide, while GDI_NEW
    // above takes the width first.
    pageRec.pageRect = QVRECT{0, 0, 600, 400};
    pageRec.gdi = &page;
    GDISAVE s{};
    GDI_ENTER(&page, &s);
    // The page is painted white because the tests find ink as whatever is not white. The fore
    // colour then goes to black for the drawing that follows.
    GDI_SET_FORE_RGB(&page, 65535, 65535, 65535);
    DRW_PAINT_RECT(&page, &page.bounds);
    GDI_SET_FORE_RGB(&page, 0, 0, 0);
    GDI_LEAVE(&page, &s);
  }
  void TearDown() override {
    GDI_DISPOSE(&page);
    RowViewFixture::TearDown();
  }
  OS_RGB PagePixel(i16 h, i16 v) {
    OS_RGB c{};
    OS_SURF_GET_RGB(page.world, h, v, &c);
    return c;
  }
  bool RowIsWhite(i16 v, i16 left, i16 right) {
    for (i16 h = left; h < right; ++h)
      if (!Is(PagePixel(h, v), kWHITE)) return false;
    return true;
  }
};

TEST_F(Print, NothingIsPrintedAndTheExitHookIsRegisteredOnce) {
  EXPECT_EQ(PrinterKillHooks(), 0u);
  const u8 title[] = "\005Clips";
  EXPECT_EQ(QV_PRINT(CountingPage, title, nullptr), 0u);
  EXPECT_EQ(gPageCalls, 0u);
  // The call answers false and must leave its argument alone, so two different starting values are
  // both expected back.
  u16 width = 1234;
  EXPECT_FALSE(QV_PRINT_GET_PAGE_SIZE(&width));
  EXPECT_EQ(width, 1234u);
  width = 40;
  EXPECT_FALSE(QV_PRINT_GET_PAGE_SIZE(&width));
  EXPECT_EQ(width, 40u);
  QV_PRINT_SHOW_PAGESETUP();
  EXPECT_EQ(QV_PRINT(CountingPage, title, nullptr), 0u);
  // Two print calls and the page setup in between still leave a single hook.
  EXPECT_EQ(PrinterKillHooks(), 1u);
}

TEST_F(Print, RowViewSizeCountsEveryRowWithHeaderAndFooter) {
  QVWIND* w = Window(320, 240);
  // The height is rows times row height plus header and footer, and the width is the page's less
  // one. The first case gives 5 * 14 + 16 = 86 by 399, the third 120 * 12 + 18 = 1458 by 249.
  struct Case {
    u32 rows;
    u16 rowHeight, header, footer;
    i16 pageWidth;
  } cases[] = {{5, 14, 16, 0, 400}, {0, 14, 16, 12, 400}, {120, 12, 0, 18, 250}, {40, 14, 16, 16, 1000}};
  for (const Case& c : cases) {
    NROWVIEW t = Template(7, 2, 60, c.rowHeight, c.header);
    t.footerHeight = c.footer;
    NROWVIEW* rv = Make(w, t, {10, 10, 200, 300});
    ASSERT_NE(rv, nullptr);
    SetRows(rv, c.rows);
    pageRec.pageRect = QVRECT{20, 30, 700, i16(30 + c.pageWidth)};
    // Starting from 5 shows that top and left are really set to 0 and not just left as they were.
    QVRECT r{5, 5, 5, 5};
    EXPECT_EQ(QV_PRINT_ROWVIEW_PROC(&pageRec, &r, kQVPRINT_MSG_SIZE, rv), 1u);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, i16(c.rows * c.rowHeight + c.header + c.footer)) << c.rows;
    EXPECT_EQ(r.right, i16(c.pageWidth - 1));
  }
}

TEST_F(Print, RowViewDrawingShowsEveryRowAtTheCornerAndRestoresTheRowView) {
  QVWIND* w = Window(320, 240);
  NROWVIEW t = Template(7, 2, 60, 14, 16);
  t.footerHeight = 12;
  NROWVIEW* rv = Make(w, t, {10, 10, 120, 300}, kNRV_INIT_BACKGROUNDS | kNRV_INIT_OFFSCREEN);
  ASSERT_NE(rv, nullptr);
  SetRows(rv, 30);
  // The list is scrolled to row 4 and shows fewer than its 30 rows, so printing all of them from
  // row 0 must not depend on the scroll position. The byte copy below reveals any field not put
  // back.
  N_RV_SET_LIST_START(rv, 4);
  ASSERT_LT(rv->shownRows, 30u);
  NROWVIEW before;
  std::memcpy(&before, rv, sizeof before);
  ClearDraws();

  QVRECT r{};
  QV_PRINT_ROWVIEW_PROC(&pageRec, &r, kQVPRINT_MSG_SIZE, rv);
  // Moves the measured size to top 40 and left 20, so drawing that ignored the given corner would
  // show.
  r = QVRECT{40, 20, i16(40 + r.bottom), i16(20 + r.right)};
  EXPECT_EQ(QV_PRINT_ROWVIEW_PROC(&pageRec, &r, kQVPRINT_MSG_DRAW, rv), 1u);

  EXPECT_EQ(std::memcmp(&before, rv, sizeof before), 0);
  const std::vector<RvDraw> cells = Draws(kNRV_PART_CELL);
  // 30 rows of 2 columns make 60 cells, drawn row by row, so index row * 2 is the first column.
  // Row 3, for example, has its top at 40 + 16 + 42 = 98.
  ASSERT_EQ(cells.size(), 60u);
  for (u32 row = 0; row < 30; ++row) {
    EXPECT_EQ(cells[row * 2].row, row);
    EXPECT_EQ(cells[row * 2].cell.top, i16(40 + 16 + row * 14));
  }
  EXPECT_EQ(cells[0].cell.left, 20);
  // header and footer twice: once before the rows and once after, as there is a footer
  EXPECT_EQ(Draws(kNRV_PART_HEADER).size(), 4u);
  EXPECT_EQ(Draws(kNRV_PART_FOOTER).size(), 4u);
  // the black rules in the gaps under the header and over the footer
  const i16 headerBottom = i16(40 + 16 - 3), footerTop = i16(40 + 16 + 30 * 14 + 3);
  // The rule under the header is expected at 40 + 16 - 3 = 53, the one over the footer at 478, one
  // above 40 + 16 + 420 + 3 = 479.
  EXPECT_TRUE(Is(PagePixel(100, headerBottom), kBLACK));
  EXPECT_TRUE(Is(PagePixel(100, i16(footerTop - 1)), kBLACK));
  // nothing outside the document
  EXPECT_TRUE(RowIsWhite(39, 0, 400));
  EXPECT_TRUE(Is(PagePixel(10, 100), kWHITE));
}

TEST_F(Print, TextIsMeasuredByItsBoxAndDrawnOneLineIn) {
  QVWIND* w = Window(320, 240);
  QVTEXTED* t = QV_TEXTED_NEW(w->view, nullptr, {10, 10, 60, 200}, kBOX, 0, 12, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  const char text[] = "Playlist one\rPlaylist two";
  QV_TEXTED_SET_TEXT(t, text, std::strlen(text));
  u16 bw = 0, bh = 0;
  QV_TEXTED_GET_BOX_SIZE(t, &bw, &bh);
  QVRECT r{};
  EXPECT_EQ(QV_PRINT_TEXTED_PROC(&pageRec, &r, kQVPRINT_MSG_SIZE, t), 1u);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.bottom, i16(bh));
  EXPECT_EQ(r.right, i16(bw));
  ASSERT_GT(bh, 0u);

  r = QVRECT{50, 30, i16(50 + bh), i16(30 + bw)};
  QV_PRINT_TEXTED_PROC(&pageRec, &r, kQVPRINT_MSG_DRAW, t);
  // The text begins one line height in from the rectangle's left edge, and everything before that
  // column must stay white over the whole page.
  const i16 left = i16(30 + t->lineHeight);
  bool inked = false;
  for (i16 v = 50; v < 50 + bh && !inked; ++v) inked = !RowIsWhite(v, left, 400);
  EXPECT_TRUE(inked);
  for (i16 v = 0; v < 600; ++v) ASSERT_TRUE(RowIsWhite(v, 0, left)) << v;
  EXPECT_TRUE(RowIsWhite(49, 0, 400));
  QV_TEXTED_KILL(t);
}

// Stand-ins for the desktop's printer and opener: each writes its argument count and arguments,
// one a line, to a file named after itself.
class PrintDoc : public Print {
 protected:
  std::string bin, savedPath;
  void SetUp() override {
    Print::SetUp();
    bin = home + "/bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"lp", "xdg-open"}) {
      const std::string script = bin + "/" + name;
      // Each temporary stream closes at the end of its statement, so the script is complete before
      // it is made executable.
      std::ofstream(script) << "#!/bin/sh\nout=\"" << bin << "/" << name
                            << ".args\"\necho \"$#\" > \"$out\"\nfor a in \"$@\"; do echo \"$a\" >> \"$out\"; done\n";
      chmod(script.c_str(), 0755);
    }
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    OS_EVENT_SET_MODIFIERS(0);
    Print::TearDown();
  }
  std::string Args(const char* name) {
    std::ifstream in(bin + "/" + name + ".args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(PrintDoc, PrintsWithLpAndOpensWithOptionThePathAsOneArgument) {
  // The spaces, the semicolon and the $( ) would split or run if the path reached a shell
  // unquoted. An argument count of 1 shows that it arrived whole.
  const std::string doc = home + "/Clip list; rm -rf x $(id).txt";
  std::ofstream(doc) << "clips";
  QVFSSPEC spec{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(doc, &spec, 0));
  const std::string real = std::filesystem::canonical(doc).string();

  EXPECT_TRUE(QV_PRINT_DOC(&spec));
  EXPECT_EQ(Args("lp"), "1\n" + real + "\n");
  EXPECT_EQ(Args("xdg-open"), "");

  OS_EVENT_SET_MODIFIERS(kOSMOD_OPTION);
  EXPECT_TRUE(QV_PRINT_DOC(&spec));
  EXPECT_EQ(Args("xdg-open"), "1\n" + real + "\n");

  // a missing document or a printer that fails: not accepted
  QVFSSPEC missing{};
  if (FT_SPEC_FROM_HOST_PATH(home + "/none.txt", &missing, 0)) {
    EXPECT_FALSE(QV_PRINT_DOC(&missing));
  }
  EXPECT_FALSE(QV_PRINT_DOC(nullptr));
  OS_EVENT_SET_MODIFIERS(0);
  // Rewriting the file keeps its mode, so the failing script is still executable.
  std::ofstream(bin + "/lp") << "#!/bin/sh\nexit 1\n";
  EXPECT_FALSE(QV_PRINT_DOC(&spec));
}

}  // namespace
