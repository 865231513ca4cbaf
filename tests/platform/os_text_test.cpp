// The family list from fontconfig: once loaded, a leak check while it is in use finds nothing, so
// the fuzz programs' checks after each input report only what that input lost; the aliases of the
// names the program's settings use draw the faces they stand for.
#include "platform/os_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEAK_CHECKED 1
#endif
#endif
#ifdef LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(OsText, TheLoadedFamilyListLeavesNothingForALeakCheck) {
  OS_TEXT_PIN_BOX_FONT(false);
  ASSERT_TRUE(OS_TEXT_FAMILY_INSTALLED("DejaVu Sans")) << "make deps installs fonts-dejavu-core";
  EXPECT_EQ(OS_TEXT_FAMILIES().front().name, "Box");
#ifdef LEAK_CHECKED
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
  GTEST_SKIP() << "leak checking needs the sanitizer build";
#endif
}

// The names scripts and settings ask for draw the DejaVu face they stand for: the same metrics and
// widths as that face, and ("Times") not those of the sans face every unknown name would get.
TEST(OsText, FontAliasesDrawTheirDejaVuFaces) {
  OS_TEXT_PIN_BOX_FONT(false);
  ASSERT_TRUE(OS_TEXT_FAMILY_INSTALLED("DejaVu Serif")) << "make deps installs fonts-dejavu-core";
  const std::uint8_t text[] = "Hamburgefonstiv 0123";
  const std::size_t length = sizeof text - 1;
  struct Case {
    const char *alias, *family, *unlike;
  };
  for (const Case& c : {Case{"Arial", "DejaVu Sans", "DejaVu Serif"}, Case{"Times", "DejaVu Serif", "DejaVu Sans"},
                        Case{"Helvetica", "DejaVu Sans", "DejaVu Serif"}}) {
    SCOPED_TRACE(c.alias);
    const std::int16_t alias = OS_TEXT_FAMILY_NUMBER(c.alias);
    const std::int16_t family = OS_TEXT_FAMILY_NUMBER(c.family);
    const std::int16_t unlike = OS_TEXT_FAMILY_NUMBER(c.unlike);
    ASSERT_GT(alias, 0);
    ASSERT_GT(family, 0);
    ASSERT_GT(unlike, 0);
    EXPECT_NE(alias, family) << "an alias has a number of its own";
    for (std::uint16_t face : {0, 1}) {
      for (std::uint16_t size : {12, 40}) {
        int a[3], f[3];
        OS_TEXT_METRICS(alias, face, size, &a[0], &a[1], &a[2]);
        OS_TEXT_METRICS(family, face, size, &f[0], &f[1], &f[2]);
        EXPECT_EQ(std::vector<int>(a, a + 3), std::vector<int>(f, f + 3)) << face << " " << size;
        const int width = OS_TEXT_WIDTH(alias, face, size, text, length);
        EXPECT_GT(width, 0);
        EXPECT_EQ(width, OS_TEXT_WIDTH(family, face, size, text, length)) << face << " " << size;
        EXPECT_NE(width, OS_TEXT_WIDTH(unlike, face, size, text, length)) << face << " " << size;
      }
    }
  }
}

// "Courier", the time-code captions' font, is DejaVu Sans Mono Bold: drawn plain it lays down the
// bold face's pixels, not the regular face's (both faces have the same advances).
TEST(OsText, CourierDrawsDejaVuSansMonoBold) {
  OS_TEXT_PIN_BOX_FONT(false);
  ASSERT_TRUE(OS_TEXT_FAMILY_INSTALLED("DejaVu Sans Mono")) << "make deps installs fonts-dejavu-core";
  const std::int16_t courier = OS_TEXT_FAMILY_NUMBER("Courier");
  const std::int16_t mono = OS_TEXT_FAMILY_NUMBER("DejaVu Sans Mono");
  ASSERT_GT(courier, 0);
  ASSERT_GT(mono, 0);
  const std::uint8_t text[] = "00:00:00:00";
  const auto draw = [&](std::int16_t font, std::uint16_t face) {
    OS_SURFACE* s = OS_SURF_NEW(200, 30, 32);
    s->textFont = font;
    s->textFace = face;
    s->textSize = 15;
    s->pen = OS_POINT{22, 4};  // the baseline, 22 down
    s->fore = OS_RGB{0xFFFF, 0xFFFF, 0xFFFF};
    OS_TEXT_DRAW(s, text, sizeof text - 1);
    std::vector<std::uint8_t> pixels = s->pixels;
    OS_SURF_DISPOSE(s);
    return pixels;
  };
  const auto plain = draw(courier, 0);
  EXPECT_NE(plain, std::vector<std::uint8_t>(plain.size(), 0)) << "drawn";
  EXPECT_EQ(plain, draw(mono, 1));
  EXPECT_NE(plain, draw(mono, 0));
  EXPECT_EQ(OS_TEXT_WIDTH(courier, 0, 10, text, sizeof text - 1), OS_TEXT_WIDTH(mono, 1, 10, text, sizeof text - 1));
}

}  // namespace
