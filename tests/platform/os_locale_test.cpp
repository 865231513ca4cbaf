// Host date conventions and time zone: the fixed table, offsets from the zone rules (east and west,
// beyond +-9 hours) and the fixed zone of the tests.
#include "platform/os_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class OsLocaleZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    OS_LOCALE_SET_FIXED_ZONE(false);
  }
  static void UseZone(const char* rule) {
    setenv("TZ", rule, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST(OsLocaleDate, ConventionsDoNotDependOnTheMachine) {
  const OS_LOCALE_DATE* d = OS_LOCALE_GET_DATE();
  EXPECT_STREQ(d->monthNames[0], "January");
  EXPECT_STREQ(d->monthNames[11], "December");
  EXPECT_STREQ(d->dayNames[0], "Sunday");
  EXPECT_STREQ(d->dayNames[6], "Saturday");
  EXPECT_EQ(d->abbreviationLen, 3);
  EXPECT_EQ(d->dateSeparator, '/');
  EXPECT_EQ(d->shortDateOrder, 1);
}

TEST_F(OsLocaleZone, OffsetsComeFromTheZoneRules) {
  // POSIX zone rules need no zone database: the sign is west-positive.
  struct Case {
    const char* rule;
    std::int32_t offset;
  };
  const Case cases[] = {{"UTC0", 0}, {"XST-5:30", 19800}, {"XST-14", 50400}, {"XST+10", -36000},
                        {"XST+12", -43200}};
  for (const Case& c : cases) {
    UseZone(c.rule);
    std::int32_t dst = 7;
    EXPECT_EQ(OS_LOCALE_GMT_OFFSET(1800000000, &dst), c.offset) << c.rule;
    EXPECT_EQ(dst, 0);
  }
  // Central European rules: summer time in July, not in January.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  std::int32_t dst = 0;
  EXPECT_EQ(OS_LOCALE_GMT_OFFSET(1784000000, &dst), 7200);  // July 2026
  EXPECT_EQ(dst, 3600);
  EXPECT_EQ(OS_LOCALE_GMT_OFFSET(1768000000, &dst), 3600);  // January 2026
  EXPECT_EQ(dst, 0);
}

TEST_F(OsLocaleZone, FixedZoneWinsUntilReleased) {
  UseZone("UTC0");
  OS_LOCALE_SET_FIXED_ZONE(true, -34200, 1800);
  std::int32_t dst = 0;
  EXPECT_EQ(OS_LOCALE_GMT_OFFSET(0, &dst), -34200);
  EXPECT_EQ(dst, 1800);
  EXPECT_EQ(OS_LOCALE_GMT_OFFSET(0), -34200);
  OS_LOCALE_SET_FIXED_ZONE(false);
  EXPECT_EQ(OS_LOCALE_GMT_OFFSET(0, &dst), 0);
}

}  // namespace
