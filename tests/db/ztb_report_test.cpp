// The status report writes one block of lines per base to the message log.
#include <gtest/gtest.h>

#include <algorithm>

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

TEST_F(ReportTest, TheFillerInsertsNumberedRecordsInBatches) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  EXPECT_FALSE(ZTB_TEST_FILL(FOURCC("DSDB"), FOURCC("None"), 10));  // no such table: no cursor
  ASSERT_TRUE(ZTB_TEST_FILL(FOURCC("DSDB"), kCLIP, 250));
  RunUntilIdle();
  ZTBTABLE* t = Table(kCLIP);
  ASSERT_NE(t, nullptr);
  // Every record holds its counter: the size field as a number, the name as decimal text.
  std::vector<u32> sizes;
  std::vector<std::string> names;
  const ZTBFIELD* size = nullptr;
  const ZTBFIELD* name = nullptr;
  for (u16 i = 1; i < t->stored.fieldCount; i++) {
    if (t->stored.fields[i].id == kSIZE) size = &t->stored.fields[i];
    if (t->stored.fields[i].id == kNAME) name = &t->stored.fields[i];
  }
  ASSERT_TRUE(size && name);
  for (u32 n = 0; n < t->recordCount; n++) {
    u8 filled = 0;
    ZTBRECHEADER h;
    if (!_ZTB_DISK_LOAD_RECORD_HEAD(t, n, &h, &filled) || !_ZTB_DISK_SLOT_IN_USE(&h, filled)) continue;
    u8* r = _ZTB_DISK_LOAD_RECORD(t, n);
    ASSERT_NE(r, nullptr);
    u32 v;
    std::memcpy(&v, r + size->offset, 4);
    sizes.push_back(v);
    names.emplace_back(reinterpret_cast<const char*>(r + name->offset + 1), r[name->offset]);
    MEM_DISPOSE_PTR(&r);
  }
  ASSERT_EQ(sizes.size(), 250u);
  std::sort(sizes.begin(), sizes.end());
  for (u32 i = 0; i < 250; i++) EXPECT_EQ(sizes[i], i + 1);
  EXPECT_NE(std::find(names.begin(), names.end(), "250"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "1"), names.end());
}
