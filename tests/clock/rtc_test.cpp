// The clock driver: fed by a scripted time-code reader on a pseudo-terminal, or by a loopback
// master-clock server that answers network-time requests after a chosen delay on the test clock.
// Ticks, stopwatches and "now" are the stopped platform clock.
#include "clock/rtc.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "clock/log_router.h"
#include "clock/time_keeper.h"
#include "framework/dt.h"
#include "framework/mem.h"
#include "framework/qvt.h"
#include "net/cls.h"
#include "net/cls_pad_snd.h"
#include "net/serial_fixture.h"

namespace {

// Opens the clock driver on chosen sources, supplies it with time codes or master answers, and
// compares the time it returns with the stopped platform clock. Settings, and StartMaster where a
// master is needed, come before Open, because the driver is built from them. Afterwards a test
// moves the clock with Ticks or a direct set and then calls Idle, which gives the driver and the
// server their turn. Until repeats Idle while real sockets deliver. TearDown kills what is left
// and resets the shared time code format and crosspoints.
class RtcTest : public SerialTest {
 protected:
  RtcSettings settings{};
  RTC* rtc = nullptr;
  CLS_SERVER* server = nullptr;
  u64 answerDelayUs = 0;      // the master's turnaround, on the test clock
  // When false, requests are still counted but get no reply.
  bool masterAnswers = true;
  // Raised before the reply, so a test can wait for a request to arrive even when it will stay
  // unanswered.
  int requests = 0;
  std::vector<std::string> identities;

  void SetUp() override {
    SerialTest::SetUp();
    RTC_INIT_PREFS(&settings);
    // Replaces the polled reader of the default preferences: Feed sends its codes without being
    // asked.
    settings.reader.kind = 0;
    settings.reader.address.kind = kCLS_ADR_SERIAL;
    SetP(settings.reader.address.serialName, "ttyT0");
    // Noon keeps a test away from midnight, where the day of a time code may differ from the
    // host's day.
    SetLocal(12, 0, 0);
  }
  void TearDown() override {
    // The server first: the client's close then ends with the dropped connection instead of
    // waiting for a reply that nobody serves.
    if (server) CLS_SERVER_KILL(server);
    server = nullptr;
    if (rtc && rtc->client) Until([&] { return !CLS_CLIENT_IS_ONLINE(rtc->client) && !CLS_PIPE_IS_OPEN(rtc->client->pipe); });
    RTC_KILL(&rtc);
    CLogRouter::Get().SetAllCrossPoints(kLogError);
    SMPTE_SET_FORMAT(kSMPTE_25);
    SerialTest::TearDown();
  }

  // The wall clock at a local time of day, on a whole second.
  static void SetLocal(int h, int m, int s) {
    i64 wall = OS_CLOCK_WALL_US();
    wall -= wall % 1000000;
    OS_CLOCK_SET_WALL_US(wall);
    QVT t;
    QVT_RTC_GET(&t);
    // Moves the wall clock by the difference between the wanted and the present local time, so no
    // zone arithmetic is needed. At 14:30:10 a request for 12:00:00 moves it by -9010 seconds.
    OS_CLOCK_SET_WALL_US(wall + (i64(h - t.hour) * 3600 + i64(m - t.minute) * 60 + (s - t.second)) * 1000000);
  }
  void Open(u16 a, u16 b, u16 c, u8 flags = 0) {
    // In these tests 1 stands for the computer clock, 2 for the network master and 6 for the
    // reader.
    settings.selector[0] = a, settings.selector[1] = b, settings.selector[2] = c;
    settings.flags = flags;
    rtc = RTC_NEW(&settings);
    ASSERT_NE(rtc, nullptr);
  }
  void Idle(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      _QV_CORE_YIELD_TO_CORE(0);
      // The core's yield does not reach the test's own server, so it is idled by hand.
      if (server) CLS_SERVER_IDLE(server);
    }
  }
  void Feed(const std::string& bytes) {
    WriteFar(far[0], bytes);
    // Bytes cross the pseudo-terminal in their own time. Idling before all of them are in could
    // show the driver half a code.
    ASSERT_TRUE(WaitInput(Port(0), u16(bytes.size())));
    Idle();
  }
  // A tick is a sixtieth of a second. The division rounds down, so one extra microsecond makes
  // sure the last tick is reached: one tick is 16666 + 1 microseconds.
  static void Ticks(u32 n) { OS_CLOCK_ADVANCE_US(u64(n) * 1000000 / 60 + 1); }
  static std::string Text(const QVT& t) {
    char b[64];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u:%02u", t.hour, t.minute, t.second, t.frame);
    return b;
  }
  bool Logged(const std::string& text) {
    // Reading the lines also takes them, so each call sees only what was logged since the one
    // before. Tests use this to discard earlier output.
    for (const auto& l : SerialTest::Logged())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // ---- the master clock ----
  static u32 MasterData(void* refcon, u32 code, void* data, u32, CLS_PIPE* pipe) {
    auto* t = static_cast<RtcTest*>(refcon);
    // The block belongs to this handler and is released whatever the code, since the request's
    // content is not used.
    MEM_DISPOSE_PTR(&data);
    if (code != kRTC_NET_TIME_CODE) return 0;
    ++t->requests;
    // Reports the message as handled, so the driver simply hears nothing.
    if (!t->masterAnswers) return 1;
    // Time passes between request and reply, which the driver then measures as turnaround.
    OS_CLOCK_ADVANCE_US(t->answerDelayUs);
    RTC_HANDLE_SRV_MSG(t->server, code, nullptr, pipe);
    return 1;
  }
  static void MasterStatus(CLS_PIPE* pipe, i16 status, void* refcon) {
    if (status == kCLS_PIPE_PEER_IDENTITY && pipe->identity)
      static_cast<RtcTest*>(refcon)->identities.push_back(
          PS(static_cast<const CLS_PRIV_MSG*>(pipe->identity)->clientName));
  }
  void StartMaster() {
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 2;
    // Port 0 lets the system choose a free port. The number is known only once the server listens,
    // hence the wait before it goes into the driver's settings.
    st.tcpPort = 0;
    server = CLS_SERVER_INIT(&st, MasterData, nullptr, MasterStatus, nullptr, this);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(Until([&] { return server->settings.tcpPort != 0; }));
    settings.master = Loopback(u16(server->settings.tcpPort));
  }
  template <typename F>
  bool Until(F cond) {
    // Real time, because the test clock stands still while waiting and would never reach a
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Idle();
      OS_NET_READY_WAIT(1);
    }
    return true;
  }
  // The driver's client is online and its first request has been answered (or dropped).
  bool FirstExchange() {
    if (!Until([&] { return rtc->client && CLS_CLIENT_IS_ONLINE(rtc->client); })) {
      ADD_FAILURE() << "offline, pipe flags " << (rtc->client->pipe ? rtc->client->pipe->flags : 0);
      return false;
    }
    Idle();
    if (!rtc->requestInFlight) Ticks(60);  // the first request waits for its second
    // The count shows that the request arrived, the cleared mark that the driver has dealt with
    // the answer. Either alone would be too early.
    return Until([&] { return requests >= 1 && !rtc->requestInFlight; });
  }
  // One request and its answer.
  bool Exchange() {
    const int before = requests;
    // Requests go out a second apart, so moving 60 ticks makes the next one due.
    Ticks(60);
    return Until([&] { return requests > before && !rtc->requestInFlight; });
  }
};

TEST_F(RtcTest, DefaultsAskForTheComputerClockAndAPolledReader) {
  RTC_INIT_PREFS(&settings);
  EXPECT_EQ(settings.flags, 0);
  for (u16 s : settings.selector) EXPECT_EQ(s, kRTC_SRC_COMPUTER);
  EXPECT_EQ(settings.master.kind, kCLS_ADR_LOOP);
  EXPECT_EQ(settings.reader.kind, kTC100_POLLED_SETUP);
  EXPECT_EQ(settings.reader.one, 1u);
}

TEST_F(RtcTest, ReaderOnSelectorTwoAloneIsOpenedButTheComputerClockAnswers) {
  Open(1, 6, 1);
  ASSERT_NE(rtc->reader, nullptr);
  Feed("L10:00:00:00");
  // The reader is open, but its code is not taken as the time while the third selector names the
  // computer clock.
  EXPECT_EQ(rtc->timeReceived, 0);
  QVT t, host;
  RTC_GET_TIME(rtc, &t);
  QVT_RTC_GET(&host);
  EXPECT_EQ(Text(t), Text(host));
}

TEST_F(RtcTest, ReaderFeedsTheKeeperWithA45MillisecondDelay) {
  Open(1, 6, 6);
  Feed("L10:00:00:00");
  ASSERT_EQ(rtc->timeReceived, 1);
  QVT t, host;
  const u32 us = RTC_GET_TIME(rtc, &t);
  QVT_RTC_GET(&host);
  // A frame lasts 40 ms at 25 fps, so 45 ms after frame 0 lies in frame 1.
  EXPECT_EQ(Text(t), "10:00:00:01") << "45 ms after frame 0 at 25 fps";
  EXPECT_EQ(us, 45000u);
  EXPECT_EQ(t.day, host.day);
  OS_CLOCK_ADVANCE_US(1000000);
  RTC_GET_TIME(rtc, &t);
  EXPECT_EQ(Text(t), "10:00:01:01");
}

TEST_F(RtcTest, AReaderThatCannotOpenFallsBackToTheComputerClock) {
  SetP(settings.reader.address.serialName, "no such port");
  settings.reader.address.kind = 99;
  Open(1, 6, 6);
  EXPECT_EQ(rtc->reader, nullptr);
  // The fallback is written into the driver's own settings; the fixture's copy is not what is
  // checked.
  EXPECT_EQ(rtc->settings.selector[1], kRTC_SRC_COMPUTER);
  EXPECT_EQ(rtc->settings.selector[2], kRTC_SRC_COMPUTER);
}

TEST_F(RtcTest, ASilentReaderFallsBackToTheComputerClockUntilCodesReturn) {
  Open(1, 6, 6);
  Feed("L10:00:00:00");
  ASSERT_EQ(rtc->timeReceived, 1);
  // Two seconds without a code, long enough for the driver to give up on the reader.
  Ticks(120);
  Idle();
  EXPECT_EQ(rtc->timeReceived, 0);
  EXPECT_EQ(rtc->error, 1);
  QVT t, host;
  RTC_GET_TIME(rtc, &t);
  QVT_RTC_GET(&host);
  EXPECT_EQ(Text(t), Text(host));
  Feed("L10:00:02:00");
  EXPECT_EQ(rtc->timeReceived, 1);
  RTC_GET_TIME(rtc, &t);
  EXPECT_EQ(Text(t), "10:00:02:01");
}

TEST_F(RtcTest, TimeCodesNearMidnightKeepTheDayOfTheMomentTheyName) {
  const struct {
    int h, m;
    const char* code;
    int dayShift;
  } cases[] = {
      {23, 59, "L00:00:01:00", +1},
      {0, 1, "L23:59:59:00", -1},
      {12, 0, "L23:59:59:00", 0},
      {23, 59, "L23:59:00:00", 0},
  };
  for (const auto& c : cases) {
    SetLocal(c.h, c.m, 0);
    Open(1, 6, 6);
    Feed(c.code);
    QVT t, host;
    RTC_GET_TIME(rtc, &t);
    QVT_RTC_GET(&host);
    // Widened to signed values first, so that yesterday comes out as -1 and does not wrap.
    EXPECT_EQ(i64(t.day) - i64(host.day), c.dayShift) << c.code;
    RTC_KILL(&rtc);
    Ticks(1);
  }
}

TEST_F(RtcTest, PinnedDateIsTheFirstOfJanuary2005WhateverTheSource) {
  DTDATE d{};
  d.year = 2005, d.month = 1, d.day = 1;
  DT_DATE_TO_GDN(&d);
  EXPECT_EQ(d.gdn, 154211);
  Open(1, 1, 1, kRTC_F_PIN_DATE);
  QVT t;
  RTC_GET_TIME(rtc, &t);
  EXPECT_EQ(t.day, 154211u);
  RTC_KILL(&rtc);
  Open(1, 6, 6, kRTC_F_PIN_DATE);
  Feed("L10:00:00:00");
  RTC_GET_TIME(rtc, &t);
  EXPECT_EQ(t.day, 154211u);
  // Only the date is pinned; the time of day still follows the reader with its delay.
  EXPECT_EQ(Text(t), "10:00:00:01");
}

TEST_F(RtcTest, AsClockSourceEveryFrameworkReadGoesThroughTheDriverAndSettingIsRefused) {
  Open(1, 6, 6, kRTC_F_CLOCK_SOURCE);
  Feed("L10:00:00:00");
  QVT t;
  EXPECT_EQ(QV_ASYNC_CLOCK_TIME(&t), 45000u);
  EXPECT_EQ(Text(t), "10:00:00:01");
  QVT mine{1, 2, 3, 4, 5};
  // The return of 0 is the refusal, and the record passed in must come back unchanged.
  EXPECT_EQ(_RTC_TIMESOURCE(&mine, 1, 0, rtc), 0u);
  EXPECT_EQ(Text(mine), "01:02:03:04") << "the caller's record is left alone";
  EXPECT_EQ(mine.day, 5u);
  // The framework would otherwise keep calling a source whose driver is gone.
  RTC_KILL(&rtc);
  QVT host;
  QV_ASYNC_CLOCK_TIME(&t);
  QVT_RTC_GET(&host);
  EXPECT_EQ(Text(t), Text(host)) << "the source is removed with the driver";
}

TEST_F(RtcTest, EveryFrameworkFormatFollowsAReaderFrameByFrame) {
  for (i16 format = 0; format < kSMPTE_FORMAT_COUNT; ++format) {
    SCOPED_TRACE(format);
    SMPTE_SET_FORMAT(format);
    SetLocal(12, 0, 0);
    const i64 base = OS_CLOCK_WALL_US();
    Open(1, 6, 6);
    Logged("");
    u32 num = 0, den = 0;
    // The rate is a fraction, so rates that are not whole numbers stay exact in the steps below.
    CTimeCode::GetFrameRate(rtc->keeper->GetFormat(), num, den);
    ASSERT_NE(num, 0u);
    const u32 start = SMPTE_TIME2FRAMES(SMPTE_MAKE(10, 0, 0, 0));
    u32 highest = 0;
    for (u32 i = 0; i < 200; ++i) {
      // Each moment is worked out from the base and not from the previous step, so rounding does
      // not add up. At 25 fps frame 3 starts at 120000 microseconds.
      OS_CLOCK_SET_WALL_US(base + i64(i) * 1000000 * den / num);
      // Counting frames and converting back lets the framework skip whatever numbers a format
      // leaves out.
      const SMPTERec r = SMPTE_REC(SMPTE_FRAMES2TIME(start + i));
      char line[32];
      std::snprintf(line, sizeof line, "L%02u:%02u:%02u:%02u", r.hours, r.minutes, r.seconds, r.frames);
      Feed(line);
      // The last microsecond before the next frame, where the driver's time has run furthest:
      // 159999 for frame 3 at 25 fps.
      OS_CLOCK_SET_WALL_US(base + i64(i) * 1000000 * den / num + 1000000 * i64(den) / num - 1);
      const u32 us = RTC_GET_TIME(rtc, nullptr);
      if (us > highest) highest = us;
    }
    // The microseconds must never spill into the next second, yet must come close to its end.
    EXPECT_LT(highest, 1000000u);
    EXPECT_GT(highest, 900000u) << "the last frame of a second ends near its end";
    EXPECT_FALSE(Logged("Non-continuous"));
    RTC_KILL(&rtc);
  }
}

TEST_F(RtcTest, ChangingTheFrameworkFormatRenewsTheKeeper) {
  Open(1, 6, 6);
  Feed("L10:00:00:00");
  EXPECT_EQ(rtc->keeper->GetFormat(), CTimeCode::kFormat25);
  SMPTE_SET_FORMAT(kSMPTE_30);
  Ticks(1);
  Feed("L10:00:00:29");
  EXPECT_EQ(rtc->keeper->GetFormat(), CTimeCode::kFormat30);
  QVT t;
  RTC_GET_TIME(rtc, &t);
  // A frame lasts about 33.3 ms at 30 fps, so 45 ms is one frame on, and frame 29 rolls over into
  // the next second.
  EXPECT_EQ(Text(t), "10:00:01:00") << "45 ms after frame 29 at 30 fps";
}

TEST_F(RtcTest, AClockStandingStillOrSteppingBackIsReportedAsAJump) {
  Open(1, 1, 1, kRTC_F_JUMPS);
  Logged("");
  // 30 ticks are half a second, in which 12.5 frames were due at 25 fps. None came, and the log
  // shows -12.
  OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + 30);  // the wall clock stands
  Idle();
  auto lines = SerialTest::Logged();
  bool jump = false;
  for (const auto& l : lines) jump |= l.find("Time Jump Detected: -12") != std::string::npos;
  EXPECT_TRUE(jump);

  OS_CLOCK_ADVANCE_US(500000);  // 30 ticks and 12.5 frames: as expected
  Idle();
  EXPECT_FALSE(Logged("Time Jump"));

  // A step back of 25 frames where 12.5 forward were due makes -37.5, logged as -37.
  OS_CLOCK_SET_WALL_US(OS_CLOCK_WALL_US() - 1000000);
  OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + 30);  // a second back where it should have gone on half a second
  Idle();
  lines = SerialTest::Logged();
  bool back = false;
  jump = false;
  for (const auto& l : lines) {
    jump |= l.find("Time Jump Detected: -37") != std::string::npos;
    back |= l.find("Time was set Back!") != std::string::npos;
  }
  EXPECT_TRUE(jump);
  EXPECT_TRUE(back);
}

TEST_F(RtcTest, NetworkTimeRequestsAreAnsweredWithOneTwentyByteMessage) {
  EXPECT_FALSE(RTC_HANDLE_SRV_MSG(nullptr, 5, nullptr, nullptr));
  StartMaster();
  std::vector<std::vector<u8>> got;
  CLS_CLIENT* c = CLS_CLIENT_INIT(
      [](void* rc, u32 code, void* data, u32 size, CLS_PIPE*) -> u32 {
        if (code == kRTC_NET_TIME_CODE && data) {
          const u8* b = static_cast<const u8*>(data);
          static_cast<std::vector<std::vector<u8>>*>(rc)->emplace_back(b, b + size);
        }
        // Released for any code, as the handler owns the block; the bytes were copied out above.
        MEM_DISPOSE_PTR(&data);
        return 1;
      },
      nullptr, nullptr, &got);
  ASSERT_TRUE(CLS_CLIENT_OPEN(c, &settings.master));
  ASSERT_TRUE(CLS_CLIENT_SEND(c, nullptr, kRTC_NET_TIME_CODE, 0));
  EXPECT_TRUE(Until([&] {
    CLS_CLIENT_IDLE(c);
    return !got.empty();
  }));
  // Further passes give a second message the chance to turn up, so the count below proves there is
  // just one.
  for (int i = 0; i < 20; ++i) Idle(), CLS_CLIENT_IDLE(c);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 20u);
  const std::vector<u8>& b = got[0];
  // Reads a big-endian word. Hour and minute are single bytes at the start, followed from byte 4
  // by the day, the microseconds, the hardware address and the lock state.
  auto word = [&](int at) { return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3]; };
  QVT now;
  QV_ASYNC_CLOCK_TIME(&now);
  EXPECT_EQ(word(4), now.day);
  EXPECT_LT(word(8), 1000000u);
  EXPECT_EQ(word(12), CLS_GET_HARDWARE_ADR(nullptr));
  EXPECT_EQ(word(16), 0u) << "lock state";
  EXPECT_EQ(b[0], now.hour);
  EXPECT_EQ(b[1], now.minute);
  CLS_SERVER_KILL(server);
  // Cleared so that TearDown does not kill the server again.
  server = nullptr;
  Until([&] {
    CLS_CLIENT_IDLE(c);
    return !CLS_CLIENT_IS_ONLINE(c);
  });
  CLS_CLIENT_KILL(c);
}

TEST_F(RtcTest, MasterAnswersSlowerThan1999MicrosecondsAreRejected) {
  StartMaster();
  SetLocal(12, 0, 0);
  Open(2, 2, 2, kRTC_F_VERBOSE);
  ASSERT_TRUE(FirstExchange());
  EXPECT_EQ(rtc->timeReceived, 1) << "no delay";
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0], "RTC Time-Syncher");

  answerDelayUs = 2000;
  // Cleared by hand, so that a wrongly accepted answer would show as 1.
  rtc->timeReceived = 0;
  Logged("");
  ASSERT_TRUE(Exchange());
  EXPECT_EQ(rtc->turnaround, 2000u);
  EXPECT_EQ(rtc->timeReceived, 0);
  EXPECT_EQ(rtc->error, 1);
  EXPECT_TRUE(Logged("Rejected Network Time Packet (turnaround time to high)"));

  // The longest turnaround still accepted; 2000 above was the first one refused.
  answerDelayUs = 1999;
  ASSERT_TRUE(Exchange());
  EXPECT_EQ(rtc->turnaround, 1999u);
  EXPECT_EQ(rtc->timeReceived, 1);
}

TEST_F(RtcTest, AnUnansweredMasterRequestFallsBackToTheComputerClock) {
  StartMaster();
  Open(2, 2, 2);
  ASSERT_TRUE(FirstExchange());
  ASSERT_EQ(rtc->timeReceived, 1);
  masterAnswers = false;
  const int before = requests;
  Ticks(60);
  ASSERT_TRUE(Until([&] { return requests > before; }));
  // The request has arrived and stays open. Its time runs out only with the second that is added
  // below.
  ASSERT_EQ(rtc->requestInFlight, 1);
  EXPECT_EQ(rtc->timeReceived, 1) << "still within its second";
  Ticks(60);
  Idle();
  EXPECT_EQ(rtc->timeReceived, 0);
  EXPECT_EQ(rtc->error, 1);
  masterAnswers = true;
  rtc->error = 0;
  Ticks(60);
  ASSERT_TRUE(Until([&] { return rtc->timeReceived == 1; }));
}

TEST_F(RtcTest, ConnectionStatusesLogRotateAddressesAndFallBack) {
  StartMaster();
  Open(2, 2, 2);
  ASSERT_TRUE(FirstExchange());
  ASSERT_TRUE(Until([&] { return rtc->timeReceived == 1 && identities.size() == 1; }));
  Logged("");
  _RTC_TM_STATUS(rtc->client->pipe, kCLS_PIPE_REOPENED, rtc);
  EXPECT_TRUE(Logged("Connection to Masterclock Resumed"));
  // A resumed connection has to introduce itself again, so the master sees the same name a second
  // time.
  ASSERT_TRUE(Until([&] { return identities.size() == 2; }));
  EXPECT_EQ(identities[1], "RTC Time-Syncher");

  // A stand-alone pipe lets the broken status be played without disturbing the real connection.
  CLS_PIPE fake{};
  _RTC_TM_STATUS(&fake, kCLS_PIPE_BROKEN, rtc);
  EXPECT_TRUE(Logged("Connection to Masterclock Suspended"));
  EXPECT_EQ(rtc->timeReceived, 0);
  EXPECT_EQ(rtc->error, 1);
  EXPECT_TRUE(fake.flags & kCLS_PIPE_F_BROKEN);

  const struct {
    u32 in[4], out[4];
  } cases[] = {
      {{10, 0, 0, 30}, {30, 10, 0, 0}},
      {{10, 20, 30, 40}, {20, 30, 40, 10}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    CLS_PIPE p{};
    p.address.ip = c.in[0];
    for (int i = 0; i < 3; ++i) p.address.moreIp[i] = c.in[i + 1];
    _RTC_TM_STATUS(&p, kCLS_PIPE_CONNECT_FAILED, rtc);
    EXPECT_EQ(p.address.ip, c.out[0]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.address.moreIp[i], c.out[i + 1]);
    QVT in3;
    QVT_GET(&in3);
    QVT_ADD_SECONDS(&in3, 3);
    // Exact equality works because the clock stands still: the next attempt is due in three
    // seconds.
    EXPECT_EQ(QVT_COMPARE(&p.reconnectTime, &in3, nullptr), 0);
  }
}

TEST_F(RtcTest, MasterAnswersOfOtherSizesAreIgnored) {
  Open(1, 1, 1);
  rtc->requestInFlight = 1;
  void* block = MEM_NEW_PTR(12, kMEM_CLEAR);
  _RTC_TM_DATA(rtc, kRTC_NET_TIME_CODE, block, 12, nullptr);
  // An answer of the wrong size still ends the request, although its content is ignored.
  EXPECT_EQ(rtc->requestInFlight, 0);
  EXPECT_EQ(rtc->timeReceived, 0);
  // An 8-byte answer is taken.
  QV_STOPWATCH_MARK(&rtc->turnaroundWatch);
  auto* eight = static_cast<u8*>(MEM_NEW_PTR(8, kMEM_CLEAR));
  eight[0] = 10;
  // The day travels in network byte order from byte 4; byte 0 holds the hour.
  const u32 day = htonl(150000);
  std::memcpy(eight + 4, &day, 4);
  _RTC_TM_DATA(rtc, kRTC_NET_TIME_CODE, eight, 8, nullptr);
  EXPECT_EQ(rtc->timeReceived, 1);
  QVT t;
  RTC_GET_TIME(rtc, &t);
  EXPECT_EQ(Text(t), "10:00:00:00");
}

}  // namespace
