// Image resources: colour tables, pictures and icons compiled from texts and PNG files, and the
// tables the off-screen buffers load.
#include <cstdlib>
#include <fstream>

#include "framework/mem.h"
#include "framework/res.h"
#include "platform/os_res.h"
#include "ui_fixture.h"

namespace {

// Compiles resource texts with the real resource compiler, loads the results and compares them
// with the colours, frames and pixels that went in. Compile writes the text, runs the compiler and
// opens its output, after which a test fetches resources by type and number; a false result covers
// both a refused text and a file that would not open. One test instead uses the program's own
// colour tables, to check which table each off-screen format loads.
bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

class ImageResTest : public UiFixture {
 protected:
  void TearDown() override {
    _RES_KILL();
    UiFixture::TearDown();
  }
  // Compiles a text in the test's folder and opens the result in front of the program's file.
  bool Compile(const std::string& text) {
    {
      // The enclosing block closes the stream, so the whole text is on disk before the compiler
      // reads it.
      std::ofstream out(home + "/test.rtx");
      out << text;
    }
    // The single quotes keep paths with spaces in one piece, and the compiler's messages go to a
    // file instead of the test output.
    const std::string cmd = std::string("'") + TAVIK_RESCOMP + "' -o '" + home + "/test.qvr' '" + home +
                            "/test.rtx' 2>'" + home + "/errors.txt'";
    if (std::system(cmd.c_str()) != 0) return false;
    _RES_INIT();
    return OS_RES_OPEN(home + "/test.qvr") != 0;
  }
};

TEST_F(ImageResTest, BuffersLoadTheProgramsTables) {
  std::vector<u8> raw;
  ASSERT_TRUE(_RES_INIT());
  ASSERT_TRUE(OS_RES_GET(FOURCC("clut"), 8, &raw));
  std::vector<OS_RGB> system;
  ASSERT_TRUE(OS_SURF_CLUT_PARSE(raw.data(), raw.size(), &system));
  const std::vector<OS_RGB> builtIn = OS_SURF_SYSTEM_CLUT(8);
  ASSERT_EQ(builtIn.size(), system.size());
  for (std::size_t i = 0; i < system.size(); ++i) ASSERT_TRUE(Same(builtIn[i], system[i])) << i;

  GDI pal{}, sys{}, asked{};
  ASSERT_TRUE(GDI_NEW(&pal, 2, 2, 2, 0));
  ASSERT_NE(nullptr, pal.clut);
  EXPECT_EQ(256u * sizeof(RGBColor), MEM_GET_SIZE_PTR(pal.clut));
  // An 8-bit value is widened to 16 bits by multiplying by 257, so 254 becomes 65278 and 255 would
  // become 65535.
  EXPECT_TRUE(Same(RGBColor{254 * 257, 254 * 257, 254 * 257}, pal.world->clut[215]));
  ASSERT_TRUE(GDI_NEW(&sys, 2, 2, 4, 0));
  // Format 4 keeps no table of its own in the record; its surface uses the system colours.
  EXPECT_EQ(nullptr, sys.clut);
  EXPECT_TRUE(Same(builtIn[215], sys.world->clut[215]));
  ASSERT_TRUE(GDI_NEW(&asked, 2, 2, 9, 8));  // a given table
  ASSERT_NE(nullptr, asked.clut);
  EXPECT_EQ(255, asked.base[0]);             // cleared to black, the last entry
  GDI_DISPOSE(&pal);
  GDI_DISPOSE(&sys);
  GDI_DISPOSE(&asked);
}

TEST_F(ImageResTest, CompilerMakesTablesPicturesAndIconsFromPng) {
  OS_IMAGE img;
  img.width = 3;
  img.height = 2;
  // The alpha values lie on both sides of one half, 0x80 and 0x7F among them, to show where an
  // icon's one-bit mask switches.
  img.argb = {0xFFFF0000, 0x10FFFFFF, 0xFF00FF00, 0x80000000, 0x7F0000FF, 0xFF123456};
  ASSERT_TRUE(OS_PNG_WRITE(home + "/art.png", img));
  ASSERT_TRUE(Compile("clut 300 { 0 0 0  65535 0 0 }\n"
                      "PICT 300 { png \"art.png\" }\n"
                      "PICT 301 { frame 0 0 20 30 }\n"
                      "PICT 302 { frame 1 2 3 4 png \"art.png\" }\n"
                      "cicn 300 { png \"art.png\" }\n"
                      "cicn 301 { bounds 0 0 2 2 fill 0xFF0000FF }\n"));
  std::vector<u8> raw;
  std::vector<OS_RGB> table;
  ASSERT_TRUE(OS_RES_GET(FOURCC("clut"), 300, &raw));
  ASSERT_TRUE(OS_SURF_CLUT_PARSE(raw.data(), raw.size(), &table));
  ASSERT_EQ(2u, table.size());
  EXPECT_TRUE(Same(RGBColor{65535, 0, 0}, table[1]));

  void* pict = GETPICTURE(300);
  ASSERT_NE(nullptr, pict);
  QVRECT frame{};
  GETPICTURE_BOX(pict, &frame);
  EXPECT_EQ(2, frame.bottom);
  EXPECT_EQ(3, frame.right);
  int w = 0, h = 0;
  std::vector<u32> px;
  ASSERT_TRUE(OS_SURF_PICT_PARSE(pict, MEM_GET_SIZE_PTR(pict), nullptr, &w, &h, &px));
  // A picture keeps the full alpha, unlike the icon made from the same file below.
  EXPECT_EQ(img.argb, px);
  DISPOSEPICTURE(pict);
  pict = GETPICTURE(301);
  GETPICTURE_BOX(pict, &frame);
  EXPECT_EQ(30, frame.right);
  DISPOSEPICTURE(pict);
  pict = GETPICTURE(302);
  GETPICTURE_BOX(pict, &frame);
  // A frame given in the text wins over the image's size: the right edge is 4, although the image
  // is 3 wide.
  EXPECT_EQ(4, frame.right);
  DISPOSEPICTURE(pict);

  QVCICON* icon = GETCICON(300);
  ASSERT_NE(nullptr, icon);
  ASSERT_EQ(6u, icon->pixelCount);
  // Alpha from 0x80 up becomes 0xFF and anything lower becomes 0, but the colour stays: 0x7F0000FF
  // turns into 0x000000FF.
  const u32 expect[6] = {0xFFFF0000, 0x00FFFFFF, 0xFF00FF00, 0xFF000000, 0x000000FF, 0xFF123456};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expect[i], icon->pixels[i]) << i;  // alpha from the 1-bit mask
  DISPOSECICON(icon);
  icon = GETCICON(301);
  ASSERT_NE(nullptr, icon);
  EXPECT_EQ(4u, icon->pixelCount);
  EXPECT_EQ(0xFF0000FFu, icon->pixels[3]);
  DISPOSECICON(icon);
}

TEST_F(ImageResTest, CompilerRefusesBadImageTexts) {
  EXPECT_FALSE(Compile("PICT 1 { png \"missing.png\" }\n"));
  // A table needs whole triples, at least one of them, with no component above 65535; this text
  // and the next two each break one of these rules.
  EXPECT_FALSE(Compile("clut 1 { 1 2 }\n"));
  EXPECT_FALSE(Compile("clut 1 { }\n"));
  EXPECT_FALSE(Compile("clut 1 { 70000 0 0 }\n"));
  // The temporary stream is destroyed at the end of the statement, so the file is complete before
  // the compiler opens it.
  std::ofstream(home + "/bad.png") << "not a png";
  EXPECT_FALSE(Compile("cicn 1 { png \"bad.png\" }\n"));
}

}  // namespace
