// The status report writes one block of lines per base to the message log.
#include <gtest/gtest.h>

#include "db/ztb_report.h"
#include "ztb_base_fixture.h"

class ReportTest : public BaseTest {};

TEST_F(ReportTest, OneBlockPerBaseWithItsFigures) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  Drain();
  lines.clear();
  ZTB_REPORT_STATUS();
  Drain();
  std::vector<std::string> texts;
  for (const std::string& l : lines) {
    auto at = l.find(" - ");  // after the time stamp
    texts.push_back(at == std::string::npos ? l : l.substr(at + 3));
  }
  ASSERT_EQ(texts.size(), 11u);
  EXPECT_EQ(texts[0], " " + std::string(30, '='));
  EXPECT_EQ(texts[1], "Database \"Containers\"");
  EXPECT_EQ(texts[2], "Tables: 2");
  EXPECT_EQ(texts[3].rfind("Indexes: ", 0), 0u);
  EXPECT_GE(std::stoi(texts[3].substr(9)), 4);  // a record-id index per table and the two indexed fields
  EXPECT_EQ(texts[4], "Open cursors: 0");
  EXPECT_EQ(texts[6].rfind("Queued jobs: ", 0), 0u);
  EXPECT_EQ(texts[7].rfind("Index size: ", 0), 0u);
  EXPECT_EQ(texts[10], texts[0]);
}
