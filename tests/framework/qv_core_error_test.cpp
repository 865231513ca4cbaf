// The message log: the line it writes, the order of its outputs, the ring and the queue limits.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "platform/os_syslog.h"

namespace {

// Sends messages to the log and compares the exact text that reaches the file and the system log,
// both captured in gOut by callbacks. Logging only queues an entry; Drain, or the shutdown, then
// works through the queue and fills the outputs. The callbacks get no context pointer, so gOut and
// the fixed clock are globals that SetUp resets, and a start's own lines are thrown away before
// the test body begins.
struct Outputs {
  std::vector<std::string> file;
  std::vector<std::string> syslog;
  std::string identity;
};
Outputs gOut;

// Hour, minute, second and frame; SetUp fills in the day.
QVT gNow{11, 33, 26, 12, 0};
// Microseconds within the second; the line shows them as milliseconds, so 7000 becomes .007.
u32 gMicros = 7000;

// Answers reads with gNow and ignores attempts to set the time, so every stamp is known in
// advance.
u32 FixedClock(QVT* time, u8 set, u32, void*) {
  if (!set && time) *time = gNow;
  return gMicros;
}

// Turns a Pascal string, a length byte followed by the text, into a std::string.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Gives 162231.
u32 DayOf17Dec2026() {
  // day 0 is 15 October 1582; 1 January 1970 is day 141427
  return 141427 + 20804;  // 17 December 2026 is 20804 days after 1 January 1970
}

}  // namespace

class MessageLog : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    gOut = Outputs();
    // Tests move the fixed clock; each starts from the same instant, whatever ran before it.
    gNow = QVT{11, 33, 26, 12, DayOf17Dec2026()};
    gMicros = 7000;
    OS_SYSLOG_SET_SINK(
        [](const std::string& identity, const std::string& text, void*) {
          gOut.identity = identity;
          gOut.syslog.push_back(text);
        },
        nullptr);
    QV_CORE_ERROR_SET_FILE_TAP([](ConstStringPtr line, i32, void*) { gOut.file.push_back(S(line)); }, nullptr);
    Start();
    QV_ASYNC_CLOCK_SET_SOURCE(FixedClock, nullptr);
    // Lines queued during Start are sent out and then dropped with the old gOut, so a test counts
    // just its own.
    Drain();
    gOut = Outputs();
  }
  // The callbacks are taken out before the base class tears down, so lines logged from then on do
  // not land in gOut.
  void TearDown() override {
    QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
    QV_CORE_ERROR_SET_FILE_TAP(nullptr, nullptr);
    OS_SYSLOG_SET_SINK(nullptr, nullptr);
    CoreFixture::TearDown();
  }
  static void Drain() {
    while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  }
  // Static, so that worker threads can call it without the fixture object.
  static void Log(const char* where, i32 code, const char* text, const char* tag, u32 flags = 0) {
    QV_CORE_MESSAGE_C(where, code, text, tag, flags, 1);
  }
  // Index 0 is the oldest entry and ringCount - 1 the newest. Valid only while gCORE exists.
  static const QVMESSAGE* Ring() { return static_cast<const QVMESSAGE*>(gCORE->messageRing); }
};

TEST_F(MessageLog, ErrorLineGoesToFileAndSystemLog) {
  Log("Clips", -43, "file missing", "MPR");
  Drain();
  ASSERT_EQ(gOut.file.size(), 1u);
  // Day, month and year, then the time with its frame and milliseconds; the system log below gets
  // the same message without stamp and dashes.
  EXPECT_EQ(gOut.file[0], "17122026 11:33:26:12.007 - Clips [-43] - file missing in MPR\r");
  ASSERT_EQ(gOut.syslog.size(), 1u);
  EXPECT_EQ(gOut.syslog[0], "Clips [-43] file missing in MPR");
  EXPECT_EQ(gOut.identity, "TAVIK Test");
}

TEST_F(MessageLog, WhichOutputsAnEntryReaches) {
  // A negative code reaches both outputs, while 0 and positive codes need logFileFlag or flag 4 to
  // reach the file. Flag 8 keeps an entry out of the file and wins over both: code 0 with 4 | 8
  // and the file flag on goes nowhere.
  struct Case {
    i32 code;
    u32 flags;
    u8 fileFlag;
    bool toFile, toSyslog;
  } cases[] = {
      {0, 0, 0, false, false},  {0, 0, 1, true, false},  {0, 4, 0, true, false},
      {-1, 8, 0, false, true},  {-1, 0, 0, true, true},  {5, 0, 0, false, false},
      {0, 4 | 8, 1, false, false},
  };
  for (const Case& c : cases) {
    gOut = Outputs();
    gCORE->logFileFlag = c.fileFlag;
    Log("Where", c.code, "text", nullptr, c.flags);
    Drain();
    EXPECT_EQ(gOut.file.size(), c.toFile ? 1u : 0u) << c.code << " flags " << c.flags;
    EXPECT_EQ(gOut.syslog.size(), c.toSyslog ? 1u : 0u) << c.code;
  }
  gCORE->logFileFlag = 1;
  gOut = Outputs();
  Log("Plain", 0, nullptr, nullptr);
  Drain();
  ASSERT_EQ(gOut.file.size(), 1u);
  EXPECT_EQ(gOut.file[0], "17122026 11:33:26:12.007 - Plain\r");  // no brackets for code 0
}

TEST_F(MessageLog, WhereDefaultsAndMilliseconds) {
  gCORE->logFileFlag = 1;
  // The stamp cuts off and does not round: 42999 us is shown as .042.
  gMicros = 42999;
  // An empty place becomes "No Info", while a null one becomes a single dash.
  QV_CORE_ERROR_C("", 0, "x");
  QV_CORE_MESSAGE(nullptr, 0, nullptr, nullptr, 0, 1);
  Drain();
  gMicros = 7000;
  ASSERT_EQ(gOut.file.size(), 2u);
  EXPECT_EQ(gOut.file[0], "17122026 11:33:26:12.042 - No Info - x\r");
  EXPECT_EQ(gOut.file[1], "17122026 11:33:26:12.042 - -\r");
}

TEST_F(MessageLog, PercentSignsReachTheSystemLogUnchanged) {
  Log("Fmt %s %n", -2, "100% %d", "T%");
  Drain();
  ASSERT_EQ(gOut.syslog.size(), 1u);
  // Text that looks like a format must be passed on as data; treated as a format, %s would read an
  // argument nobody supplied.
  EXPECT_EQ(gOut.syslog[0], "Fmt %s %n [-2] 100% %d in T%");
}

TEST_F(MessageLog, LongLinesKeepTheirLineEnd) {
  std::string longText(300, 'x');
  Log("Where", -1, longText.c_str(), nullptr);
  Log("Next", -1, "after", nullptr);
  Drain();
  ASSERT_EQ(gOut.file.size(), 2u);
  // A length byte can count to 255 at most, so the text is cut and the last place is kept for the
  // line end.
  EXPECT_EQ(gOut.file[0].size(), 255u);
  EXPECT_EQ(gOut.file[0].back(), '\r');
  // The entry after a cut one must begin on its own line and arrive complete.
  EXPECT_EQ(gOut.file[1].substr(gOut.file[1].size() - 6), "after\r");
}

TEST_F(MessageLog, HookCanSwallowAnEntry) {
  // Static because the hook is a plain function pointer, so its lambda cannot capture.
  static int seen;
  seen = 0;
  ap.hook = [](u32 event, std::intptr_t a, std::intptr_t, std::intptr_t c, std::intptr_t, void*) -> u32 {
    if (event != 15) return 0;
    ++seen;
    // The first argument carries the low 16 bits of the code, 65531 for -5, and the third the full
    // value.
    EXPECT_EQ(a, std::intptr_t(u32(-5) & 0xFFFF));
    EXPECT_EQ(c, -5);
    // A nonzero answer stops the entry before the file, the system log and the ring.
    return 1;
  };
  u16 ringBefore = gCORE->ringCount;
  Log("Swallowed", -5, "gone", nullptr);
  Drain();
  ap.hook = nullptr;
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(gOut.file.empty());
  EXPECT_TRUE(gOut.syslog.empty());
  EXPECT_EQ(gCORE->ringCount, ringBefore);
}

TEST_F(MessageLog, RingCollapsesRepeatsAndKeepsTheLast500) {
  for (int i = 0; i < 3; ++i) {
    gNow.second = u8(26 + i);
    Log("Same", 1, "again", "T");
  }
  Drain();
  u16 n = gCORE->ringCount;
  ASSERT_GE(n, 1);
  // Three equal entries become one with repeat 2, which counts the extra ones, and it takes the
  // time of the latest: second 28.
  EXPECT_EQ(Ring()[n - 1].repeat, 2);
  EXPECT_EQ(Ring()[n - 1].time.second, 28);
  // The differing codes keep entries from collapsing. Codes 0 to 599 go in, and the last 500 are
  // 100 to 599.
  for (int i = 0; i < 600; ++i) {
    Log("Distinct", i, nullptr, nullptr);
    Drain();
  }
  EXPECT_EQ(gCORE->ringCount, 500);
  EXPECT_EQ(Ring()[0].code, 100);  // the oldest were pushed out
  EXPECT_EQ(Ring()[499].code, 599);
}

TEST_F(MessageLog, QueueTakesAt5001Entries) {
  for (int i = 0; i < 5002; ++i) Log("Flood", 1, nullptr, nullptr);
  // Nothing is drained in between, so the 5002nd entry finds the queue full and is dropped.
  EXPECT_EQ(_QV_CORE_ERROR_WAITING(), 5001u);
  Drain();
}

TEST_F(MessageLog, PausedLogThrowsEntriesAway) {
  gCORE->logPaused = 1;
  Log("Paused", -1, nullptr, nullptr);
  Drain();
  EXPECT_TRUE(gOut.syslog.empty());
  // The entry is not held back for later: the queue is empty while the log is still paused.
  EXPECT_EQ(_QV_CORE_ERROR_WAITING(), 0u);
  gCORE->logPaused = 0;
}

TEST_F(MessageLog, EntriesFromWorkerThreadsArriveWhole) {
  gCORE->logFileFlag = 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The + 1 avoids code 0, which would be printed without brackets. The 800 entries fit in the
      // queue, so none is dropped.
      for (int i = 0; i < 200; ++i) Log("Worker", t * 1000 + i + 1, "from a thread", "THR");
    });
  for (auto& th : threads) th.join();
  Drain();
  ASSERT_EQ(gOut.file.size(), 800u);
  for (const std::string& line : gOut.file) {
    // Checking the start and the end of each line would show two entries mixed into one.
    EXPECT_NE(line.find(" - Worker ["), std::string::npos) << line;
    EXPECT_NE(line.find("] - from a thread in THR\r"), std::string::npos);
  }
}

TEST_F(MessageLog, EntriesStillQueuedAtQuitGoOutBeforeTheFileCloses) {
  gCORE->logFileFlag = 1;
  Log("Server", 0, "Closing Server", nullptr);
  Log("Disk", -36, "write failed", "FS");
  Log("Quiet", 0, "kept out of the file", nullptr, 8);
  Log("Last", 0, "last words", nullptr);
  ASSERT_EQ(_QV_CORE_ERROR_WAITING(), 4u);
  // No Drain here: the shutdown itself has to empty the queue while the file still takes lines.
  _Mac_SHUTDOWN();
  ASSERT_EQ(gOut.file.size(), 3u);
  EXPECT_EQ(gOut.file[0], "17122026 11:33:26:12.007 - Server - Closing Server\r");
  EXPECT_EQ(gOut.file[1], "17122026 11:33:26:12.007 - Disk [-36] - write failed in FS\r");
  EXPECT_EQ(gOut.file[2], "17122026 11:33:26:12.007 - Last - last words\r");
  EXPECT_EQ(gOut.syslog, std::vector<std::string>{"Disk [-36] write failed in FS"});
  EXPECT_EQ(_QV_CORE_ERROR_WAITING(), 0u);
}
