// Log files: names, new-file boundaries and keep periods, the administration file as outside input,
// and objects that write, rotate, delete old files and read their list again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dates_fixture.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_log.h"
#include "log_capture.h"

namespace fs = std::filesystem;
using dates::Gdn;

namespace {

// Local date and time as a QVT: hour, minute, second, frame 0, and the date as a day number, so
// tests can add and subtract whole days.
QVT At(int y, int mo, int d, u8 h, u8 mi, u8 s) { return QVT{h, mi, s, 0, u32(Gdn(y, mo, d))}; }

// Copies a Pascal string by its length byte. The byte is trusted here, so it must not exceed the
// field it came from.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

TEST(LogPieces, NextBoundaryIsTheNextFullIntervalOfTheClock) {
  struct Case {
    u32 interval;
    u8 hour, minute;
    u8 dueHour;
    int dayAfter;
  } cases[] = {
      {3, 9, 15, 12, 0},  // every 4 hours
      {6, 9, 15, 0, 1},   // midnight
      {5, 13, 0, 0, 1},   // every 12 hours, past noon
      {5, 11, 59, 12, 0},
      {1, 23, 30, 0, 1},
      {2, 13, 59, 14, 0},
      {4, 18, 0, 0, 1},
      {9, 7, 10, 8, 0},  // no such index: hourly
  };
  for (const Case& c : cases) {
    // Seconds and frame start out non-zero, so a boundary that merely copied them from the present
    // time would fail the check for zero below.
    QVT now = At(2026, 12, 17, c.hour, c.minute, 42), due{};
    now.frame = 7;
    QV_LOG_NEXT_BOUNDARY(c.interval, &now, &due);
    EXPECT_EQ(due.hour, c.dueHour) << c.interval << " at " << int(c.hour);
    EXPECT_EQ(due.minute + due.second + due.frame, 0);
    // The day moves on when the boundary falls at midnight: 23:30 with the hourly index gives hour
    // 0 of the next day.
    EXPECT_EQ(i32(due.day), Gdn(2026, 12, 17) + c.dayAfter);
  }
}

TEST(LogPieces, FileNamesAndKeepPeriods) {
  QVLOGSETTINGS s{};
  QV_PSTR_FROM_C(s.name, "Main Log", 32);
  QVT t = At(2026, 12, 17, 0, 0, 0);
  Str255 name;
  s.rotate = 1;
  // With rotate set the name gets _MMDD_HHMMSS from the given time; without it the name is plain
  // and the time has no effect.
  QV_LOG_FILE_NAME(&s, &t, name);
  EXPECT_EQ(S(name), "Main Log_1217_000000.txt");
  s.rotate = 0;
  QV_LOG_FILE_NAME(&s, &t, name);
  EXPECT_EQ(S(name), "Main Log.txt");
  // The 20 characters are cut to the first 14, "Twenty Charact". With the 16 of "_0305_090703.txt"
  // the whole name is 30 characters long.
  QV_PSTR_FROM_C(s.name, "Twenty Characters Ab", 32);
  s.rotate = 1;
  t = At(2026, 3, 5, 9, 7, 3);
  QV_LOG_FILE_NAME(&s, &t, name);
  EXPECT_EQ(S(name), "Twenty Charact_0305_090703.txt");

  // Pairs of keep index and days. Indexes 9 and 0 are outside the list of periods and fall back to
  // the longest one, 56 days.
  const u32 keep[][2] = {{1, 1}, {2, 2}, {3, 5}, {4, 7}, {5, 14}, {6, 28}, {9, 56}, {0, 56}};
  for (auto& k : keep) EXPECT_EQ(QV_LOG_KEEP_DAYS(k[0]), k[1]) << k[0];
}

// Lays out an administration file: a four-byte count, then the entries, then extra zero bytes. The
// count is passed separately from the entries so that a test can make it disagree with them.
std::vector<u8> Admin(u32 count, const std::vector<QVLOGADMIN>& entries, size_t extra = 0) {
  std::vector<u8> b(4 + entries.size() * sizeof(QVLOGADMIN) + extra);
  std::memcpy(b.data(), &count, 4);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!entries.empty()) std::memcpy(b.data() + 4, entries.data(), entries.size() * sizeof(QVLOGADMIN));
  return b;
}

QVLOGADMIN Entry(u32 day, const char* name) {
  QVLOGADMIN e{};
  e.created = QVT{1, 2, 3, 0, day};
  QV_PSTR_FROM_C(e.name, name, 35);
  return e;
}

TEST(LogPieces, AdministrationFileIsReadWithEveryLengthChecked) {
  const u32 day = 161000;
  QVLOGADMIN one = Entry(day, "a.txt"), two = Entry(day + 1, "b.txt");
  // Together with the count 16777216, which is 1 with its four bytes reversed, this makes a file
  // as a machine of the other byte order would write it. The decoder has to turn both the count
  // and the date back.
  QVLOGADMIN swapped = one;
  QVT_SWIXEL(&swapped.created);
  QVLOGADMIN longName = one;
  // 200 is far past the 35 characters the name field holds. Left as it is, a reader going by the
  // length byte would run out of the entry.
  longName.name[0] = 200;
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    u32 count;
    u32 firstDay;
  } cases[] = {
      {"two in order", Admin(2, {one, two}), 2, day},
      {"other byte order: count 16777216 on 48 bytes", Admin(16777216, {swapped}), 1, day},
      {"count beyond the entries present", Admin(5, {one}), 1, day},
      {"trailing bytes after the counted entries", Admin(1, {one, two}, 3), 1, day},
      {"large count, length not a whole number of entries", Admin(5000, {one}, 3), 0, 0},
      {"large count matching the length is not swapped", Admin(1344, std::vector<QVLOGADMIN>(1344, one)), 1344, day},
      {"empty list", Admin(0, {}), 0, 0},
      {"name length byte cut to 35", Admin(1, {longName}), 1, day},
      {"shorter than a count", std::vector<u8>{1, 0}, 0, 0},
  };
  // Count and length are weighed against each other. A count of 5 with one entry present gives 1,
  // a large count that fits the length is taken as it stands, and 5000 on a length that is no
  // whole number of entries gives nothing.
  for (const Case& c : cases) {
    QVLOGADMIN* list = nullptr;
    u32 n = QV_LOG_ADMIN_DECODE(c.bytes.data(), c.bytes.size(), c.bytes.size(), &list);
    EXPECT_EQ(n, c.count) << c.what;
    if (n) {
      EXPECT_EQ(list[0].created.day, c.firstDay) << c.what;
      EXPECT_LE(list[0].name[0], 35) << c.what;
    } else {
      // A result of 0 leaves no list behind, so callers can go by the count alone.
      EXPECT_EQ(list, nullptr) << c.what;
    }
    MEM_DISPOSE_PTR(&list);
  }
}

// Objects on a started core with the clock stopped at a chosen local time.
class LogFileTest : public LoggedTest {
 protected:
  QVLOGSETTINGS settings{};

  void SetUp() override {
    LoggedTest::SetUp();
    // Midnight is also a boundary, and the stopped clock makes the first file name predictable:
    // Main Log_1217_000000.txt.
    SetClock(At(2026, 12, 17, 0, 0, 0));
    ASSERT_TRUE(QV_LOG_SETTINGS_INIT(&settings));
    QV_PSTR_FROM_C(settings.name, "Main Log", 32);
    QV_PSTR_FROM_C(settings.adminName, "Main Log", 32);
    // The common setup: rotating files with old ones deleted, a new file at midnight (interval 6)
    // and a keep period of 7 days (keep 4). Tests change single fields before they create the
    // object.
    settings.rotate = 1;
    settings.deleteOld = 1;
    settings.interval = 6;
    settings.keep = 4;
    // The settings hold the folder as URL text and not as a spec, so the temporary home goes
    // through both conversions.
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &folder, 1));
    ASSERT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&folder, settings.folder, 0));
  }
  // The conversion gives whole seconds, and the clock wants microseconds.
  static void SetClock(const QVT& t) { OS_CLOCK_SET_WALL_US(FT_QVT_TO_HOST(&t) * 1000000); }
  // One round of the idle work. Moving the clock does not rotate or delete anything by itself; the
  // timers get their turn here, so tests set the time first and then call this.
  static void Pass() {
    _QV_ASYNC_IDLE(nullptr);
    _QV_FS_FILE_IDLE(nullptr);
  }
  // A failed ASSERT leaves this helper but not the test that called it, so the test goes on with
  // the line missing.
  static void Line(u32 id, const std::string& text) {
    Str255 l;
    QV_PSTR_FROM_C(l, text.c_str());
    ASSERT_TRUE(QV_LOG_WRITE_STRING(id, l));
  }
  // A missing file gives an empty string, so a comparison with "" would not tell it from an empty
  // file.
  std::string Get(const std::string& name) const {
    std::ifstream in(home + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Reads the list through the real decoder. The names are copied out before the decoded list is
  // freed.
  std::vector<std::string> AdminNames() const {
    std::string b = Get("Main Log.dat");
    QVLOGADMIN* list = nullptr;
    u32 n = QV_LOG_ADMIN_DECODE(reinterpret_cast<const u8*>(b.data()), b.size(), b.size(), &list);
    std::vector<std::string> names;
    for (u32 i = 0; i < n; ++i) names.push_back(S(list[i].name));
    MEM_DISPOSE_PTR(&list);
    return names;
  }
  // Must run before QV_LOG_NEW, since the object reads its list at creation.
  void WriteAdmin(const std::vector<QVLOGADMIN>& entries) const {
    auto b = Admin(u32(entries.size()), entries);
    std::ofstream(home + "/Main Log.dat", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

TEST_F(LogFileTest, RotatingObjectWritesItsFileAndListsIt) {
  u32 id = QV_LOG_NEW(&settings, 0, 0, 0);
  ASSERT_NE(id, 0u);
  Line(id, "first\r");
  Line(id, "second\r");
  QV_LOG_DISPOSE(id, 0);  // queued lines are written before the close
  EXPECT_EQ(Get("Main Log_1217_000000.txt"), "first\rsecond\r");
  EXPECT_EQ(AdminNames(), (std::vector<std::string>{"Main Log_1217_000000.txt"}));
  // The string is valid, one character long, so it is the disposed id that makes the write fail.
  EXPECT_FALSE(QV_LOG_WRITE_STRING(id, reinterpret_cast<const u8*>("\x01x")));
  EXPECT_FALSE(QV_LOG_WRITE_STRING(0, nullptr));
  EXPECT_EQ(QV_LOG_NEW(nullptr, 0, 0, 0), 0u);

  // Started again within the same second: the file is appended to, not emptied, and listed once.
  id = QV_LOG_NEW(&settings, 0, 0, 0);
  // The stopped clock yields the same file name as before, which is what brings the new object
  // back to the existing file.
  Line(id, "third\r");
  QV_LOG_DISPOSE(id, 0);
  EXPECT_EQ(Get("Main Log_1217_000000.txt"), "first\rsecond\rthird\r");
  EXPECT_EQ(AdminNames().size(), 1u);
}

TEST_F(LogFileTest, NewFileAtTheBoundaryKeepsTheListAcrossObjects) {
  settings.interval = 3;  // every 4 hours
  // The start is off the 4-hour grid on purpose. The first file is named after the start, 091500,
  // and the next after the boundary at 12:00.
  SetClock(At(2026, 12, 17, 9, 15, 0));
  u32 id = QV_LOG_NEW(&settings, 0, 0, 0);
  Line(id, "morning\r");
  // One second short of the boundary: the pass must leave the file open, and the next line still
  // belongs to the morning.
  SetClock(At(2026, 12, 17, 11, 59, 59));
  Pass();
  Line(id, "still morning\r");
  SetClock(At(2026, 12, 17, 12, 0, 0));
  Pass();  // the timer fires: the file is closed
  Line(id, "noon\r");
  QV_LOG_DISPOSE(id, 0);
  EXPECT_EQ(Get("Main Log_1217_091500.txt"), "morning\rstill morning\r");
  EXPECT_EQ(Get("Main Log_1217_120000.txt"), "noon\r");
  EXPECT_EQ(AdminNames(), (std::vector<std::string>{"Main Log_1217_091500.txt", "Main Log_1217_120000.txt"}));

  SetClock(At(2026, 12, 17, 13, 0, 0));
  // A fresh object at 13:00 makes a third file. Without the two entries read back, its list would
  // replace the older one and those files would no longer be known for deletion.
  id = QV_LOG_NEW(&settings, 0, 0, 0);
  QVLOG* log = _QV_LOG_FIND(id);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->adminCount, 2u);  // read back at creation
  Line(id, "later\r");
  QV_LOG_DISPOSE(id, 0);
  EXPECT_EQ(AdminNames().size(), 3u);
}

// Files closed at a boundary finish writing on their own workers while the main thread goes on.
// Every line given to the object is in its file once the object is disposed: the files of the
// hours before get many lines, the last one a single line, so that the dispose's own close is
// done long before the workers of the earlier files would be.
TEST_F(LogFileTest, LinesOfFilesClosedAtBoundariesAreWrittenByTheDispose) {
  settings.interval = 1;  // hourly
  u32 id = QV_LOG_NEW(&settings, 0, 0, 0);
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "line " + std::to_string(i) + "\r";
  // Hour 0 is the time the object was created, so the first round closes nothing. The second round
  // moves to 1:00 and closes the midnight file while its 3000 lines may still be on their way.
  for (u8 hour = 0; hour < 2; ++hour) {
    SetClock(At(2026, 12, 17, hour, 0, 0));
    Pass();  // past the first: the boundary closes the file of the hour before
    for (int i = 0; i < 3000; ++i) Line(id, "line " + std::to_string(i) + "\r");
  }
  SetClock(At(2026, 12, 17, 2, 0, 0));
  Pass();
  Line(id, "last\r");
  QV_LOG_DISPOSE(id, 0);
  // Compared at once after the dispose, without waiting. This holds only if the dispose waits for
  // the workers of the earlier files as well as its own.
  EXPECT_EQ(Get("Main Log_1217_000000.txt"), many);
  EXPECT_EQ(Get("Main Log_1217_010000.txt"), many);
  EXPECT_EQ(Get("Main Log_1217_020000.txt"), "last\r");
  EXPECT_EQ(AdminNames(), (std::vector<std::string>{"Main Log_1217_000000.txt", "Main Log_1217_010000.txt",
                                                    "Main Log_1217_020000.txt"}));
}

TEST_F(LogFileTest, OldFilesAreDeletedAfterTheKeepPeriod) {
  settings.keep = 9;  // 56 days
  const i32 today = Gdn(2026, 12, 17);
  std::ofstream(home + "/old.txt") << "old";
  std::ofstream(home + "/young.txt") << "young";
  std::ofstream(home + "/outside.txt") << "must stay";
  // The entries lie on both sides of the 56 days: 57 is past the period and 55 is still inside it.
  // gone.txt is old enough but has no file, and its entry must leave the list all the same.
  WriteAdmin({Entry(u32(today - 57), "old.txt"), Entry(u32(today - 55), "young.txt"),
              Entry(u32(today - 60), "gone.txt"), Entry(u32(today - 60), "../outside.txt")});
  u32 id = QV_LOG_NEW(&settings, 0, 0, 0);
  // 59 seconds after the start is one too early for the first deletion pass, and 60 is enough.
  SetClock(At(2026, 12, 17, 0, 0, 59));
  Pass();
  EXPECT_TRUE(fs::exists(home + "/old.txt")) << "the first pass comes a minute after the start";
  SetClock(At(2026, 12, 17, 0, 1, 0));
  Pass();
  EXPECT_FALSE(fs::exists(home + "/old.txt"));
  EXPECT_TRUE(fs::exists(home + "/young.txt"));
  EXPECT_EQ(Get("outside.txt"), "must stay");
  EXPECT_EQ(AdminNames(), (std::vector<std::string>{"young.txt"}));
  // Then hourly.
  SetClock(At(2027, 2, 10, 0, 0, 0));
  Pass();
  SetClock(At(2027, 2, 10, 1, 1, 1));
  Pass();
  EXPECT_FALSE(fs::exists(home + "/young.txt"));
  EXPECT_TRUE(AdminNames().empty());
  QV_LOG_DISPOSE(id, 0);
}

TEST_F(LogFileTest, SingleFileIsAppendedToAndBadSettingsAreBounded) {
  settings.rotate = 0;
  settings.deleteOld = 0;
  // Each text gets an object of its own, so the second one finds the file of the first and must
  // add to it.
  for (const char* text : {"one\r", "two\r"}) {
    u32 id = QV_LOG_NEW(&settings, 0, 0, 0);
    Line(id, text);
    QV_LOG_DISPOSE(id, 0);
  }
  EXPECT_EQ(Get("Main Log.txt"), "one\rtwo\r");
  // With neither rotation nor deletion there is nothing to keep a list of, so no administration
  // file appears.
  EXPECT_FALSE(fs::exists(home + "/Main Log.dat"));

  // A record from a file: lengths past their fields, no terminator, an unknown interval.
  QVLOGSETTINGS bad;
  // Fills every field with the byte 65, so flags, interval and folder text all hold values outside
  // their range.
  std::memset(&bad, 'A', sizeof bad);
  bad.name[0] = 250;
  bad.adminName[0] = 250;
  // Lengths are cut to the 32 characters of their fields, the folder text gets an end at its last
  // checked byte, the unknown interval becomes hourly and a non-zero flag becomes 1.
  QV_LOG_SETTINGS_CHECK(&bad);
  EXPECT_EQ(bad.name[0], 32);
  EXPECT_EQ(bad.adminName[0], 32);
  EXPECT_EQ(bad.folder[499], 0);
  EXPECT_EQ(bad.interval, 1u);
  EXPECT_EQ(bad.rotate, 1);
  u32 id = QV_LOG_NEW(&bad, 0, 0, 0);
  // Creating the object does not need a usable folder; the failure shows at the first write.
  ASSERT_NE(id, 0u);
  Str255 l;
  QV_PSTR_FROM_C(l, "nowhere");
  EXPECT_FALSE(QV_LOG_WRITE_STRING(id, l));  // the folder text names nothing
  QV_LOG_DISPOSE(id, 1);
}

TEST_F(LogFileTest, MessageLogWritesErrorsToTheMainLog) {
  QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  auto* mainLog = reinterpret_cast<QVLOGSETTINGS*>(b->mainLog);
  EXPECT_EQ(S(mainLog->name), "Main Log");
  EXPECT_EQ(mainLog->interval, 6u);
  EXPECT_EQ(mainLog->keep, 4u);
  EXPECT_EQ(mainLog->rotate + mainLog->deleteOld, 2);
  // The capture hook would keep the lines from reaching the file that this test reads.
  ap.hook = nullptr;  // let lines through to the file
  QV_CORE_ERROR_FILE_SETUP(&settings, 0);
  QV_CORE_ERROR_C("[Clips] file missing", -43, "x.mov");
  QV_CORE_MESSAGE_C("a plain notice", 0, nullptr, nullptr, 0, 1);
  // Messages are queued, so they must be handed on before the log object is replaced below.
  Drain();
  QV_CORE_ERROR_FILE_SETUP(&settings, 0);  // the old object goes, its lines written
  std::string text = Get("Main Log_1217_000000.txt");
  // An error line carries the text, the code in brackets and the detail. The plain notice must be
  // missing from the same file, since this log takes errors.
  EXPECT_NE(text.find(" - [Clips] file missing [-43] - x.mov\r"), std::string::npos) << text;
  EXPECT_EQ(text.find("a plain notice"), std::string::npos);
}

}  // namespace
