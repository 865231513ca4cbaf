// Hot folders on the stopped test clock: new, ready, present, vanished and deleted files.
#include "framework/qv_fs_obj_hotfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs_fixture.h"
#include "platform/os_clock.h"

namespace {

struct Event {
  i32 event;
  std::string name;
};

struct Recorder {
  std::vector<Event> events;
  std::string deleteOnNew;  // answer 4 to event 10 for this name
};

u32 Record(QV_FS_OBJ_HOTENTRY* e, i32 event, u32, void* me) {
  auto* r = static_cast<Recorder*>(me);
  std::string name = e ? PS(e->file.name) : "";
  r->events.push_back({event, name});
  return (event == kQV_FS_OBJ_HOT_NEW && name == r->deleteOnNew) ? kQV_FS_OBJ_HOT_DELETE : 0;
}

class HotFolder : public ::testing::Test {
 protected:
  FsScratch fs;
  std::string dir;
  Recorder rec;
  QV_FS_OBJ_HOTFOLDER* hot = nullptr;

  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    OS_CLOCK_SET_TICKS(1000);
    // The wall clock stands an hour after the files' dates, so that they count as settled.
    OS_CLOCK_SET_WALL_US((i64(time(nullptr)) + 3600) * 1000000);
    dir = fs.root + "/hot";
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    QV_FS_OBJ_HOTFOLDER_KILL(&hot);
    OS_CLOCK_SET_MANUAL(false);
  }
  void Make(u32 options) {
    QVFSSPEC folder = fs.Folder(dir);
    hot = QV_FS_OBJ_HOTFOLDER_SETUP(&folder, options, Record, &rec);
    ASSERT_NE(hot, nullptr);
  }
  // Steps until a pass has ended (and one more step for the purge and checks that follow).
  void Steps(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(QV_FS_OBJ_HOTFOLDER_SCAN(hot));
  }
  void Seconds(u32 s) { OS_CLOCK_ADVANCE_US(u64(s) * 1000000); }
  std::vector<i32> Events(const std::string& name) {
    std::vector<i32> out;
    for (const Event& e : rec.events)
      if (e.name == name) out.push_back(e.event);
    return out;
  }
  void Touch(const std::string& name, std::size_t bytes) { FsScratch::Write(dir + "/" + name, bytes); }
};

TEST_F(HotFolder, SetupNeedsAnExistingFolder) {
  QVFSSPEC folder = fs.Folder(dir + "/gone");
  std::filesystem::remove(dir + "/gone");
  EXPECT_EQ(QV_FS_OBJ_HOTFOLDER_SETUP(&folder, 0, Record, &rec), nullptr);
  EXPECT_FALSE(QV_FS_OBJ_HOTFOLDER_SCAN(nullptr));
}

TEST_F(HotFolder, WithoutWaitingANewFileIsReadyAtOnce) {
  Touch("a.mov", 5);
  Make(0);
  Steps(3);  // look at the folder, one file, end of the pass
  EXPECT_EQ(Events("a.mov"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW, kQV_FS_OBJ_HOT_READY}));
  EXPECT_EQ(Events(""), (std::vector<i32>{kQV_FS_OBJ_HOT_PASS_END}));
  // Nothing changed: no new pass.
  Seconds(2);
  Steps(5);
  EXPECT_EQ(rec.events.size(), 3u);
}

TEST_F(HotFolder, ReadyOnlyAfterTheSizeStoodStill) {
  Touch("a.mov", 5);
  Make(kQV_FS_OBJ_HOT_WAIT_READY);
  Steps(3);
  EXPECT_EQ(Events("a.mov"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW}));
  Steps(1);  // first size check: remembered
  Seconds(19);
  Steps(3);
  EXPECT_EQ(Events("a.mov"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW}));
  // It grew meanwhile: the 20 s start again.
  Touch("a.mov", 9);
  FsScratch::Age(dir + "/a.mov", 0);
  Seconds(2);
  Steps(6);
  Seconds(19);
  Steps(3);
  EXPECT_EQ(Events("a.mov"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW}));
  Seconds(2);
  Steps(1);
  EXPECT_EQ(Events("a.mov"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW, kQV_FS_OBJ_HOT_READY}));
}

TEST_F(HotFolder, AFileStillBeingWrittenIsNotReady) {
  OS_CLOCK_SET_WALL_US(i64(time(nullptr)) * 1000000);  // the file's dates are now
  Touch("a.mov", 5);
  Make(kQV_FS_OBJ_HOT_WAIT_READY);
  Steps(4);
  Seconds(21);
  Steps(2);
  EXPECT_EQ(Events("a.mov"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW}));
}

TEST_F(HotFolder, VanishedFilesAreReportedEvenWithoutANewOne) {
  Touch("a.mov", 5);
  Touch("b.mov", 5);
  Make(0);
  Steps(4);
  std::filesystem::remove(dir + "/a.mov");
  Seconds(2);
  Steps(4);  // a pass over b.mov alone
  Steps(1);  // purge
  EXPECT_EQ(Events("a.mov"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW, kQV_FS_OBJ_HOT_READY, kQV_FS_OBJ_HOT_VANISHED}));
  EXPECT_EQ(hot->entryCount, 1u);
}

TEST_F(HotFolder, AnsweringDeleteRemovesTheFileAndNeverReportsItReady) {
  Touch("junk.tmp", 5);
  Touch("keep.mov", 5);
  rec.deleteOnNew = "junk.tmp";
  Make(0);
  Steps(4);
  Steps(1);  // purge
  EXPECT_FALSE(std::filesystem::exists(dir + "/junk.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/keep.mov"));
  EXPECT_EQ(Events("junk.tmp"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW}));
  EXPECT_EQ(Events("keep.mov"), (std::vector<i32>{kQV_FS_OBJ_HOT_NEW, kQV_FS_OBJ_HOT_READY}));
  EXPECT_EQ(hot->entryCount, 1u);
}

TEST_F(HotFolder, ReportAllNamesEveryPresentFileBetweenPasses) {
  Touch("a.mov", 5);
  Make(kQV_FS_OBJ_HOT_REPORT_ALL);
  Steps(3);
  rec.events.clear();
  Steps(1);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].event, kQV_FS_OBJ_HOT_PRESENT);
  EXPECT_EQ(rec.events[0].name, "a.mov");
  EXPECT_EQ(rec.events[1].event, kQV_FS_OBJ_HOT_PASS_END);
}

}  // namespace
