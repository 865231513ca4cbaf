// The time-code reader against a scripted reader on the far end of a pseudo-terminal (and one over
// loopback TCP): the bytes it writes, the codes and faults it reports, and its deadlines on the
// stopped test clock.
#include "clock/tc100.h"

#include <string>
#include <vector>

#include "framework/qvt.h"
#include "net/serial_fixture.h"

namespace {

// One call of the reader's hook, with the time turned into text so that a test can compare it
// after the call has returned.
struct Report {
  i16 event;
  std::string code;  // "HH:MM:SS:FF", empty for a fault
  u8 continuous;
};

std::string Text(const SMPTERec& t) {
  char b[64];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u:%02u", t.hours, t.minutes, t.seconds, t.frames);
  return b;
}

// Each test opens one reader on ttyT0 and plays the device through far[0]. The clock moves only
// when a test advances it, so a pass of the reader and the passing of time are separate steps.
class ReaderTest : public SerialTest {
 protected:
  Tc100Settings settings{};
  TC100* reader = nullptr;
  std::vector<Report> reports;

  void SetUp() override {
    SerialTest::SetUp();
    TC100_INIT_PREFS(&settings);
    settings.address.kind = kCLS_ADR_SERIAL;
    SetP(settings.address.serialName, "ttyT0");
  }
  // The reader goes first, while the serial fixture it was opened on still stands.
  void TearDown() override {
    TC100_KILL(&reader);
    SerialTest::TearDown();
  }
  // Open passes the fixture as refcon, which is how this static function finds its reports. A
  // fault comes with a null time and is stored with an empty code.
  static void Hook(TC100*, i16 event, SMPTERec* t, u8 continuous, void* refcon) {
    static_cast<ReaderTest*>(refcon)->reports.push_back({event, t ? Text(*t) : "", continuous});
  }
  void Open(u16 kind) {
    settings.kind = kind;
    reader = TC100_NEW(&settings, Hook, this);
    ASSERT_NE(reader, nullptr);
  }
  // Each yield gives the reader one pass. The clock does not move here, so extra passes show that
  // nothing is repeated without time going by.
  void Idle(int passes = 1) {
    for (int i = 0; i < passes; ++i) _QV_CORE_YIELD_TO_CORE(0);
  }
  // The reader's next pass sees all of the bytes at once.
  void Feed(const std::string& bytes) {
    // The wait comes before the pass because the reader's limits count the bytes of one pass. If a
    // pass took only part of the text, the full-buffer tests would depend on timing.
    WriteFar(far[0], bytes);
    ASSERT_TRUE(WaitInput(Port(0), u16(bytes.size())));
    Idle();
  }
  // A tick is 1/60 s. The division rounds down, so the extra microsecond keeps deadlines from
  // being missed: 119 ticks and then 1 give 1983334 + 16667 = 2000001, just past 2 s, where the
  // bare quotients would stop at 1999999.
  static void Ticks(u32 n) { OS_CLOCK_ADVANCE_US(u64(n) * 1000000 / 60 + 1); }
  // Finds the first log line that contains the text and copies it out if the caller wants it. An
  // empty text matches any line.
  bool Logged(const std::string& text, std::string* line = nullptr) {
    for (const auto& l : SerialTest::Logged())
      if (l.find(text) != std::string::npos) {
        if (line) *line = l;
        return true;
      }
    return false;
  }
};

TEST_F(ReaderTest, PolledReaderWithSetUpSetsTheLineAndPollsAfterEachCodeAndEachSilence) {
  Open(kTC100_POLLED_SETUP);
  EXPECT_EQ(ReadFar(far[0], 11), "U23580000\rG") << "55 32 33 35 38 30 30 30 30 0D 47";
  const C_CON* con = Port(0);
  EXPECT_EQ(con->settings.speed, 9);
  EXPECT_EQ(con->settings.dataBits, 4);
  EXPECT_EQ(con->settings.parity, 1);
  EXPECT_EQ(con->settings.stopBits, 1);
  EXPECT_EQ(con->packetSize, 4000);

  Idle();
  EXPECT_EQ(ReadFar(far[0], 1), "L") << "the first pass polls";
  Idle(5);
  EXPECT_EQ(ReadFarNow(far[0]), "") << "no second poll within 2 s";

  // A code is 12 bytes here, a lead letter and eleven characters. For this polled kind even the
  // first code counts as continuous.
  Feed("L10:00:00:00");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, "10:00:00:00");
  EXPECT_EQ(reports[0].continuous, 1);
  EXPECT_EQ(ReadFar(far[0], 1), "L") << "the next poll goes out at once";

  // The poll just read was sent at the present clock time, so 119 ticks fall short of its 2 s and
  // the tick after them completes it.
  Ticks(119);
  Idle();
  EXPECT_EQ(ReadFarNow(far[0]), "");
  Ticks(1);
  Idle();
  EXPECT_EQ(ReadFar(far[0], 1), "L") << "2 s of silence";
}

TEST_F(ReaderTest, UnpolledCodesAreContinuousOnlyOneFrameApartAndAfterTheTenTickDeadline) {
  Open(0);
  Feed("L10:00:00:00");
  Feed("L10:00:00:01");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, "10:00:00:00");
  EXPECT_EQ(reports[1].code, "10:00:00:01");
  EXPECT_EQ(reports[1].continuous, 0) << "the deadline of the first code has not passed";
  // The first code set a deadline ten ticks ahead. Frame 01 came with the clock unmoved and so was
  // not continuous; now the deadline passes and frame 02, one frame on, is.
  Ticks(10);
  Feed("L10:00:00:02");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].continuous, 1);
  Feed("L10:00:00:02");
  EXPECT_EQ(reports.size(), 3u) << "the same code again is not reported";
  Feed("L10:00:00:04");
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3].continuous, 0) << "a skipped frame is a break";
  EXPECT_EQ(ReadFarNow(far[0]), "") << "kind 0 never polls";
}

TEST_F(ReaderTest, OneFrameLaterCountsInTheFrameworkFormat) {
  SMPTE_SET_FORMAT(kSMPTE_30);
  Open(0);
  Feed("L10:00:00:28");
  Feed("L10:00:00:29");
  Ticks(10);
  Feed("L10:00:01:00");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].continuous, 1) << "at 30 fps frame 29 is followed by the next second";
  // The format is shared by the whole framework. Other tests count on 25 fps, such as the one that
  // refuses frame 25, so it is put back.
  SMPTE_SET_FORMAT(kSMPTE_25);
}

TEST_F(ReaderTest, DefaultParserResynchronisesOnGarbage) {
  Open(0);
  // The leading x is skipped and the code starts at L. The next line breaks off at its third byte
  // and reports nothing. In the last one V starts a new code in the middle of an unfinished one,
  // so both L and V serve as lead letters.
  Feed("xL12:34:56:07");
  Feed("L1x:00:00:00");
  Feed("L1V11:00:00:00");  // 14 bytes: not yet a full buffer
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, "12:34:56:07");
  EXPECT_EQ(reports[1].code, "11:00:00:00");
}

TEST_F(ReaderTest, GeologicChecksEveryFieldAndLogsParserErrors) {
  Open(kTC100_GEOLOGIC);
  // These lines have no lead letter and end in a carriage return. 25 and 30 both pass the last
  // hour, one by its second digit and one by its first. The two accepted codes differ, since a
  // repeated code might not be reported.
  const struct {
    const char* line;
    bool accepted;
  } cases[] = {
      {"25:00:00:00\r", false}, {"10:60:00:00\r", false}, {"10:00:60:00\r", false},
      {"10:00:00:25\r", false},  // frames below the rate: 25 fps
      {"30:00:00:00\r", false}, {"1x:00:00:00\r", false}, {"10:00:00:00X\r", false},
      {"23:59:59:24\r", true},  {"00:00:00:00\r", true},
  };
  for (const auto& c : cases) {
    const std::size_t before = reports.size();
    // The result is dropped on purpose: the call takes the lines logged so far, so that a parser
    // error from the case before is not counted for this one.
    Logged("");
    Feed(c.line);
    EXPECT_EQ(reports.size() - before, c.accepted ? 1u : 0u) << c.line;
    EXPECT_EQ(Logged("Parser Error"), !c.accepted) << c.line;
  }
}

TEST_F(ReaderTest, GeologicContinuityAllowsTwoFramesAndWaitsTenTicksAfterABreak) {
  Open(kTC100_GEOLOGIC);
  Feed("10:00:00:00\r");
  EXPECT_EQ(reports.back().continuous, 0) << "the first code starts a break";
  Ticks(10);
  Feed("10:00:00:02\r");
  EXPECT_EQ(reports.back().continuous, 1) << "two frames on is still continuous";
  // Going back from frame 02 to 01 is a break and starts a new wait. The following 02 is one frame
  // on but arrives with the clock unmoved, so it is still refused; ten ticks later 03 passes.
  Feed("10:00:00:01\r");
  EXPECT_EQ(reports.back().continuous, 0) << "a step back is a break";
  Feed("10:00:00:02\r");
  EXPECT_EQ(reports.back().continuous, 0) << "the deadline is pending";
  Ticks(10);
  Feed("10:00:00:03\r");
  EXPECT_EQ(reports.back().continuous, 1);
}

TEST_F(ReaderTest, MirandaParsesOnlyTheNewestLineOfALongChunk) {
  Open(kTC100_MIRANDA);
  Idle();
  const std::string setup = ReadFar(far[0], 32);
  EXPECT_EQ(setup, std::string("\x13R*>0\rRF>0\rRT>1\rRU>0\rRS>1\rRM>1\r\x11"));
  // 45 bytes: the last 30 start at the 16th byte, in the middle of a line that is then skipped.
  const std::string chunk = "00000000 +\r4444" "4444 +\r" "10203040 +\r" "12345678 +c\r";
  ASSERT_EQ(chunk.size(), 45u);
  Feed(chunk);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].code, "10:20:30:40");
  EXPECT_EQ(reports[0].continuous, 1);
  EXPECT_EQ(reports[1].code, "12:34:56:78");
  EXPECT_EQ(reports[2].event, kTC100_EV_FAULT);
  EXPECT_TRUE(Logged("Buffer Full")) << "more than 30 bytes in one pass";

  reports.clear();
  // The first line repeats 12:34:56:78, the last code of the long chunk, and the second has a
  // letter among its digits. Below, a minus in place of the plus is refused, while text after the
  // plus is accepted. Both chunks stay under 30 bytes, so no fault is added.
  Feed("12345678 +\r1x345678 +\r");
  Feed("22334455 -\r01020304 +zz\r");
  ASSERT_EQ(reports.size(), 1u) << "the same code, then two bad lines, then a new code";
  EXPECT_EQ(reports[0].code, "01:02:03:04");
}

TEST_F(ReaderTest, FifteenBytesInOnePassAreParsedThenReportedAsAFullBuffer) {
  Open(kTC100_POLLED);
  Idle();
  ReadFar(far[0], 1);
  // Twelve bytes of code and three of rubbish make 15, the size that counts as full for this kind;
  // the 14 bytes of the resynchronising test raised no fault. The code is still reported, ahead of
  // the fault.
  Feed("L10:00:00:00xyz");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].event, kTC100_EV_TIMECODE);
  EXPECT_EQ(reports[1].event, kTC100_EV_FAULT);
  std::string line;
  ASSERT_TRUE(Logged("Buffer Full", &line));
  EXPECT_NE(line.find("15"), std::string::npos) << line;
}

TEST_F(ReaderTest, AFullBufferSuspendsContinuityForTwoSeconds) {
  Open(0);
  Feed("L10:00:00:00");
  Ticks(10);
  Feed("L10:00:00:01L10:00:00:02");  // 24 bytes: full
  reports.clear();
  // Frame 03 follows 02 directly and the ten-tick wait is long over, so only the full buffer can
  // hold continuity back. The second 60 ticks complete the 2 s, and frame 04 is continuous again.
  Ticks(60);
  Feed("L10:00:00:03");
  EXPECT_EQ(reports.back().continuous, 0);
  Ticks(60);
  Feed("L10:00:00:04");
  EXPECT_EQ(reports.back().continuous, 1);
}

TEST_F(ReaderTest, ASilentLineIsReportedOnceAsAFaultUntilCodesReturn) {
  Open(0);
  Feed("L10:00:00:00");
  Ticks(119);
  Idle();
  EXPECT_EQ(reports.size(), 1u);
  Ticks(1);
  Idle(3);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].event, kTC100_EV_FAULT);
  // Five times the silence limit goes by without a second fault. Only a new code arms the check
  // again, as the last 120 ticks show.
  Ticks(600);
  Idle();
  EXPECT_EQ(reports.size(), 2u) << "one fault per silence";
  Feed("L10:00:10:00");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].event, kTC100_EV_TIMECODE);
  Ticks(120);
  Idle();
  EXPECT_EQ(reports.size(), 4u) << "silent again";
}

TEST_F(ReaderTest, SimulationFollowsTheComputerClockOneMinuteBehindOncePerFrame) {
  settings.address.kind = kCLS_ADR_LOOP;
  // Rounds the wall clock down to a whole day of 86400000000 microseconds and adds half a day, so
  // the test starts at the same time of day whenever it is run. The two reads agree because the
  // clock stands still.
  OS_CLOCK_SET_WALL_US(OS_CLOCK_WALL_US() - OS_CLOCK_WALL_US() % 86400000000 + 86400000000 / 2);
  Open(kTC100_SIMULATION);
  EXPECT_EQ(reader->pipe, nullptr);
  Idle();
  ASSERT_EQ(reports.size(), 1u);
  QVT now;
  QVT_RTC_GET(&now);
  // At 25 fps, 1500 frames are 60 seconds.
  QVT_SUB_FRAMES(&now, 1500);
  EXPECT_EQ(reports[0].code, Text(SMPTERec{now.hour, now.minute, now.second, now.frame}));
  EXPECT_EQ(reports[0].continuous, 1);
  Idle(3);
  EXPECT_EQ(reports.size(), 1u) << "once per frame";
  // 40000 microseconds are one frame at 25 fps, enough for exactly one more report.
  OS_CLOCK_ADVANCE_US(40000);
  Idle();
  EXPECT_EQ(reports.size(), 2u);
  Ticks(600);
  Idle();
  for (const Report& r : reports) EXPECT_EQ(r.event, kTC100_EV_TIMECODE) << "the simulation is never silent";
}

TEST_F(ReaderTest, OutputWritesTheProgramsTimeWheneverItChanges) {
  Open(kTC100_OUTPUT);
  Idle();
  QVT now;
  // Read after the pass, yet equal to what the pass wrote, because the clock has not moved in
  // between.
  QVT_GET(&now);
  char want[64];
  std::snprintf(want, sizeof want, "%02u:%02u:%02u:%02u\r", now.hour, now.minute, now.second, now.frame);
  EXPECT_EQ(ReadFar(far[0], 12), want);
  Idle(3);
  EXPECT_EQ(ReadFarNow(far[0]), "");
  OS_CLOCK_ADVANCE_US(40000);
  Idle();
  EXPECT_EQ(ReadFar(far[0], 12).size(), 12u);
  EXPECT_TRUE(reports.empty());
}

class ReaderTcpTest : public NetTest {};

TEST_F(ReaderTcpTest, PolledReaderOverTcpPollsAndReads) {
  u16 port = 0;
  const int listener = RawBound(true, &port);
  Tc100Settings s;
  TC100_INIT_PREFS(&s);
  s.kind = kTC100_POLLED;
  s.address = Loopback(port);
  std::vector<std::string> codes;
  // The lambda captures nothing, so it can serve as a plain function pointer; the list of codes
  // travels through the refcon instead. Checking the event first keeps a fault's null time from
  // being dereferenced.
  TC100* r = TC100_NEW(&s, [](TC100*, i16 ev, SMPTERec* t, u8, void* rc) {
    if (ev == kTC100_EV_TIMECODE) static_cast<std::vector<std::string>*>(rc)->push_back(Text(*t));
  }, &codes);
  ASSERT_NE(r, nullptr);
  int peer = -1;
  // The reader needs passes to connect and to send its poll, so the loop runs it while waiting.
  // The connection is accepted once, and the wait ends only when the poll's first byte can be
  // read.
  ASSERT_TRUE(PumpUntil([&] {
    _QV_CORE_YIELD_TO_CORE(0);
    if (peer < 0 && Readable(listener)) peer = accept(listener, nullptr, nullptr);
    return peer >= 0 && Readable(peer);
  }));
  char c = 0;
  ASSERT_EQ(read(peer, &c, 1), 1);
  EXPECT_EQ(c, 'L');
  ASSERT_EQ(write(peer, "V01:02:03:04", 12), 12);
  EXPECT_TRUE(PumpUntil([&] {
    _QV_CORE_YIELD_TO_CORE(0);
    return !codes.empty();
  }));
  EXPECT_EQ(codes.at(0), "01:02:03:04");
  TC100_KILL(&r);
  EXPECT_EQ(r, nullptr);
  close(peer);
}

}  // namespace
