// The family list from fontconfig: once loaded, a leak check while it is in use finds nothing, so
// the fuzz programs' checks after each input report only what that input lost.
#include "platform/os_text.h"

#include <gtest/gtest.h>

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

}  // namespace
