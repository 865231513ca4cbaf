// The time lock against scripted sources: a DCF77 receiver and a serial clock at the far end of a
// pseudo-terminal, and a time server on loopback. The house clock is a fake source that records
// every time it is set; the poll marks run on the stopped tick clock. Also the answer to -2, the
// settings record, the hook's rate and the two clock parsers' edge cases.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "devman_fixture.h"
#include "clock/rtc.h"
#include "framework/dt.h"
#include "framework/qv_async.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "net/cls_pad_snd.h"
#include "platform/os_clock.h"
#include "platform/os_serial.h"
#include "server/tim.h"
#include "server/tim_lock.h"

namespace {

struct FakeClock {
  QVT now{};
  std::vector<QVT> sets;
};

u32 FakeSource(QVT* t, u8 set, u32, void* refcon) {
  auto* c = static_cast<FakeClock*>(refcon);
  if (set) {
    c->now = *t;
    c->sets.push_back(*t);
  } else {
    *t = c->now;
  }
  return 0;
}

u32 Day(u16 year, u16 month, u16 day) {
  DTDATE d{};
  d.year = year;
  d.month = month;
  d.day = day;
  DT_DATE_TO_GDN(&d);
  return u32(d.gdn);
}

// A DCF77 frame for a time and date, least significant digit first, with the receiver's status.
std::string Dcf(int h, int m, int s, int day, int month, int year, u8 status = 0x04) {
  std::string f = "\x02";
  for (int v : {s, m, h, day, month, year}) {
    f += char('0' + v % 10);
    f += char('0' + v / 10 % 10);
  }
  f += char(status);
  f += '\x03';
  return f;
}

// The serial clock's 22-byte time answer.
std::string SerialTime(const char* hhmmss) { return std::string(14, 'x') + "\r" + hhmmss + "\r"; }

class TimLockTest : public DevmanTest {
 protected:
  int far = -1;
  FakeClock clock;

  void SetUp() override {
    OS_SERIAL_SET_DEV_ROOT("");
    ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("ttyT0", &far));
    DevmanTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    clock.now = QVT{12, 0, 0, 0, Day(2026, 3, 1)};
    QV_ASYNC_CLOCK_SET_SOURCE(FakeSource, &clock);
    TIM_KILL();  // started by the manager with the defaults: each test starts it with its own
  }
  void TearDown() override {
    TIM_KILL();
    QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
    DevmanTest::TearDown();
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
  }
  void StartLock(u16 source, u32 poll, i32 offset = 0, const CLS_ADR* network = nullptr) {
    TimLockSettings p;
    TIM_LOCK_PREFS_DEFAULT(&p);
    p.source = source;
    p.pollSeconds = poll;
    p.offset = offset;
    if (network) {
      p.address = *network;
    } else {
      p.address.resolved = 1;
      QV_PSTR_FROM_C(p.address.serialName, "ttyT0");
    }
    ASSERT_TRUE(TIM_LOCK_PREFS_SAVE(&p));
    ASSERT_TRUE(TIM_INIT());
  }
  void Pass(u32 seconds) { OS_CLOCK_ADVANCE_US(u64(seconds) * 1000000); }
  template <typename F>
  bool IdleUntil(F cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      _QV_CORE_YIELD_TO_CORE(0);
      _TIM_LOCK_IDLE(nullptr);
      SERVER_IDLE(server);
      poll(nullptr, 0, 1);
    }
    return true;
  }
  void Write(const std::string& bytes) { ASSERT_EQ(write(far, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // What the far end has received after the line has drained.
  std::string Received() {
    std::string out;
    char buf[256];
    for (;;) {
      pollfd p = {far, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) return out;
      const ssize_t n = read(far, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, size_t(n));
    }
  }
  // After `seconds` the serial clock is polled; it answers the time and the clock is set.
  void AnswerTimePoll(u32 seconds, const char* hhmmss) {
    Pass(seconds);
    _TIM_LOCK_IDLE(nullptr);
    EXPECT_EQ(Received(), "T\r");
    const size_t before = clock.sets.size();
    Write(SerialTime(hhmmss));
    ASSERT_TRUE(IdleUntil([&] { return clock.sets.size() == before + 1; }));
  }
  size_t Count(const std::string& text) {
    size_t n = 0;
    WasLogged(text);
    for (const auto& l : seen) n += l.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(TimLockTest, ADcfReceiverIsPolledAndItsLockedFramesSetTheClock) {
  StartLock(kTIM_SOURCE_DCF77, 30);
  _TIM_LOCK_IDLE(nullptr);
  EXPECT_EQ(Received(), "") << "the first poll waits 10 s";
  Pass(10);
  _TIM_LOCK_IDLE(nullptr);
  EXPECT_EQ(Received(), "S");
  _TIM_LOCK_IDLE(nullptr);
  EXPECT_EQ(Received(), "");

  Write("\x02" "500132822062" "\x04\x03");
  ASSERT_TRUE(IdleUntil([&] { return clock.sets.size() == 1; }));
  const QVT expected{23, 10, 5, 0, Day(2026, 2, 28)};
  EXPECT_EQ(std::memcmp(&clock.sets[0], &expected, sizeof expected), 0);
  Write(Dcf(23, 10, 6, 28, 2, 26));
  ASSERT_TRUE(IdleUntil([&] { return clock.sets.size() == 2; }));
  EXPECT_EQ(Count("DCF Clock locked..."), 1u);

  // A receiver that lost its lock is reported once and sets nothing.
  Write(Dcf(23, 10, 7, 28, 2, 26, 0x00));
  ASSERT_TRUE(IdleUntil([&] { return WasLogged("DCF Clock NOT locked..."); }));
  EXPECT_EQ(clock.sets.size(), 2u);
  // The poll was re-armed by the last frame: 30 s from then.
  Pass(29);
  _TIM_LOCK_IDLE(nullptr);
  EXPECT_EQ(Received(), "");
  Pass(1);
  _TIM_LOCK_IDLE(nullptr);
  EXPECT_EQ(Received(), "S");
}

TEST_F(TimLockTest, DcfFramesAreCheckedDigitByDigitAndTheirYearsFallInTwoCenturies) {
  QVT t;
  u8 locked = 0;
  ASSERT_TRUE(TIM_LOCK_DCF_PARSE(reinterpret_cast<const u8*>(Dcf(1, 2, 3, 4, 5, 94).data()), 15, &t, &locked));
  EXPECT_EQ(t.day, Day(2094, 5, 4));
  EXPECT_EQ(locked, 1);
  ASSERT_TRUE(TIM_LOCK_DCF_PARSE(reinterpret_cast<const u8*>(Dcf(1, 2, 3, 4, 5, 95, 0xFB).data()), 15, &t, &locked));
  EXPECT_EQ(t.day, Day(1995, 5, 4));
  EXPECT_EQ(locked, 0);
  const std::string bad[] = {
      Dcf(23, 10, 5, 29, 2, 26),           // no 29 February in 2026
      Dcf(24, 0, 0, 1, 1, 26),             // no hour 24
      "\x03" + Dcf(1, 2, 3, 4, 5, 6).substr(1),  // wrong start byte
      Dcf(1, 2, 3, 4, 5, 6).substr(0, 14) + "\x02",
      "\x02" "5x0132822062" "\x04\x03",    // not a digit
  };
  for (const std::string& f : bad)
    EXPECT_FALSE(TIM_LOCK_DCF_PARSE(reinterpret_cast<const u8*>(f.data()), u32(f.size()), &t, &locked)) << f;
  EXPECT_FALSE(TIM_LOCK_DCF_PARSE(reinterpret_cast<const u8*>(Dcf(1, 2, 3, 4, 5, 6).data()), 14, &t, &locked));
}

TEST_F(TimLockTest, ASerialClockIsAskedForTheTimeThenTheDate) {
  StartLock(kTIM_SOURCE_SERIAL, 30);
  AnswerTimePoll(10, "231005");
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets[0]), SMPTE_MAKE(23, 10, 5, 0));
  EXPECT_EQ(clock.sets[0].day, Day(2026, 3, 1)) << "the date stays";
  EXPECT_EQ(Received(), "D\r");
  Write("260228\r");
  ASSERT_TRUE(IdleUntil([&] { return clock.sets.size() == 2; }));
  EXPECT_EQ(clock.sets[1].day, Day(2026, 2, 28));
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets[1]), SMPTE_MAKE(23, 10, 5, 0)) << "the time stays";

  // Any valid date of its two-digit years is taken, also one after 2010.
  AnswerTimePoll(30, "101500");
  EXPECT_EQ(Received(), "D\r");
  Write("150612\r");
  ASSERT_TRUE(IdleUntil([&] { return clock.sets.size() == 4; }));
  EXPECT_EQ(clock.sets[3].day, Day(2015, 6, 12));
}

TEST_F(TimLockTest, TheSerialClockIsAskedTheTimeOnlyInTheLastMinuteAndAnUnansweredDateIsForgotten) {
  StartLock(kTIM_SOURCE_SERIAL, 30);
  AnswerTimePoll(10, "235930");
  for (int i = 0; i < 5; ++i) _TIM_LOCK_IDLE(nullptr);
  EXPECT_EQ(Received(), "") << "no date query before midnight";

  clock.now = QVT{12, 0, 0, 0, Day(2026, 3, 1)};
  AnswerTimePoll(30, "120001");
  EXPECT_EQ(Received(), "D\r");
  // The date never comes: the next poll asks for the time again and its answer is read.
  AnswerTimePoll(30, "120031");
  // Answers that fail their checks leave the clock alone.
  u32 word, day;
  EXPECT_FALSE(TIM_LOCK_SERIAL_TIME_PARSE(reinterpret_cast<const u8*>(SerialTime("236000").data()), 22, &word));
  EXPECT_FALSE(TIM_LOCK_SERIAL_TIME_PARSE(reinterpret_cast<const u8*>((std::string(15, 'x') + "1200001").data()), 22, &word));
  EXPECT_FALSE(TIM_LOCK_SERIAL_DATE_PARSE(reinterpret_cast<const u8*>("260229\r"), 7, &day));
  EXPECT_FALSE(TIM_LOCK_SERIAL_DATE_PARSE(reinterpret_cast<const u8*>("260228x"), 7, &day));
  ASSERT_TRUE(TIM_LOCK_SERIAL_DATE_PARSE(reinterpret_cast<const u8*>("990101\r"), 7, &day));
  EXPECT_EQ(day, Day(1999, 1, 1));
  ASSERT_TRUE(TIM_LOCK_SERIAL_DATE_PARSE(reinterpret_cast<const u8*>("981231\r"), 7, &day));
  EXPECT_EQ(day, Day(2098, 12, 31));
}

// A time server: records the identities and time requests it gets and answers as told.
struct TimeServer {
  CLS_SERVER* server = nullptr;
  std::vector<std::string> events;  // "identity <client name>" or "request"
  CLS_PIPE* asking = nullptr;
};

u32 TimeServerData(void* refcon, u32 code, void* data, u32, CLS_PIPE* pipe) {
  auto* t = static_cast<TimeServer*>(refcon);
  if (code == kDEVMAN_MSG_TIME) {
    t->events.push_back("request");
    t->asking = pipe;
  }
  MEM_DISPOSE_PTR(&data);
  return 0;
}

void TimeServerStatus(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* t = static_cast<TimeServer*>(refcon);
  if (status == kCLS_PIPE_PEER_IDENTITY && pipe->identity) {
    const auto* m = static_cast<const CLS_PRIV_MSG*>(pipe->identity);
    t->events.push_back("identity " + std::string(reinterpret_cast<const char*>(m->clientName + 1), m->clientName[0]));
  }
}

TEST_F(TimLockTest, ATimeServerIsToldWhoAsksAndItsAnswerLessTheOffsetSetsTheClock) {
  TimeServer ts;
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 2;
  ts.server = CLS_SERVER_INIT(&st, TimeServerData, nullptr, TimeServerStatus, nullptr, &ts);
  ASSERT_NE(ts.server, nullptr);
  CLS_ADR a;
  CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(ts.server->settings.tcpPort));
  StartLock(kTIM_SOURCE_NETWORK, 30, 100, &a);
  auto serve = [&](auto cond) {
    return IdleUntil([&] {
      CLS_SERVER_IDLE(ts.server);
      return cond();
    });
  };
  Pass(10);
  ASSERT_TRUE(serve([&] { return ts.events.size() >= 2; })) << ts.events.size();
  EXPECT_EQ(ts.events[0], "identity Time-Syncher");
  EXPECT_EQ(ts.events[1], "request");

  auto answer = [&](u32 hardware, u32 size = 20) {
    NetTimeReply r{{10, 0, 1, 0}, Day(2026, 4, 2), 0, hardware, 0};
    _TIM_SWIXEL_NET_TIME_REPLY(&r);
    ASSERT_TRUE(CLS_SERVER_SEND(ts.server, ts.asking, &r, kDEVMAN_MSG_TIME, size));
  };
  answer(0);
  ASSERT_TRUE(serve([&] { return clock.sets.size() == 1; }));
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets[0]), SMPTE_MAKE(9, 59, 57, 0));
  EXPECT_EQ(clock.sets[0].day, Day(2026, 4, 2));

  // The next request waits for the poll interval; an answer from this machine itself is ignored.
  Pass(29);
  for (int i = 0; i < 20; ++i) CLS_SERVER_IDLE(ts.server), _TIM_LOCK_IDLE(nullptr);
  EXPECT_EQ(ts.events.size(), 2u);
  Pass(1);
  ASSERT_TRUE(serve([&] { return ts.events.size() == 3; }));
  if (gCLS->hardware == 0) gCLS->hardware = 0x00C0FFEE;
  answer(CLS_GET_HARDWARE_ADR(nullptr));
  // Still due, the lock asks again once the answer is in; that one sets nothing.
  ASSERT_TRUE(serve([&] { return ts.events.size() == 4; }));
  EXPECT_EQ(clock.sets.size(), 1u);
  answer(0, 8);  // an older server's short answer
  ASSERT_TRUE(serve([&] { return clock.sets.size() == 2; }));
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets[1]), SMPTE_MAKE(9, 59, 57, 0));
  TIM_KILL();
  CLS_SERVER_KILL(ts.server);
}

TEST_F(TimLockTest, ATimeRequestIsAnsweredWithTheClockInTwentyBigEndianBytes) {
  StartLock(kTIM_SOURCE_NONE, 30, -75);
  clock.now = QVT{10, 20, 30, 4, Day(2026, 12, 19)};
  Peer* p = Connect();
  Got g = Ask(p, kDEVMAN_MSG_TIME, nullptr, 0, kDEVMAN_MSG_TIME);
  ASSERT_EQ(g.data.size(), 20u);
  EXPECT_EQ(std::vector<u8>(g.data.begin(), g.data.begin() + 4), (std::vector<u8>{10, 20, 30, 4}));
  EXPECT_EQ(BE(g.data, 4), Day(2026, 12, 19));
  EXPECT_EQ(BE(g.data, 12), CLS_GET_HARDWARE_ADR(nullptr));
  EXPECT_EQ(i32(BE(g.data, 16)), -75);
}

TEST_F(TimLockTest, TheSettingsRecordIs476BytesAndAnOffsetOutOfRangeIsCut) {
  TimLockSettings p;
  TIM_LOCK_PREFS_DEFAULT(&p);
  EXPECT_EQ(p.source, kTIM_SOURCE_NONE);
  EXPECT_EQ(p.pollSeconds, 30u);
  EXPECT_EQ(p.address.kind, kCLS_ADR_SERIAL);
  p.offset = 9000;
  ASSERT_TRUE(TIM_LOCK_PREFS_SAVE(&p));
  EXPECT_EQ(std::filesystem::file_size(SettingsDir() + "/Time Lock.intel"), 476u);
  TIM_LOCK_PREFS_LOAD();
  EXPECT_EQ(TIM_LOCK_OFFSET(), kTIM_OFFSET_MAX);
}

const QVHOOK* LockHook() {
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (std::string(reinterpret_cast<const char*>(gCORE->hooks[i].name + 1), gCORE->hooks[i].name[0]) == "Timeman Lock")
      return &gCORE->hooks[i];
  return nullptr;
}

TEST_F(TimLockTest, TheLockRunsOnEveryFiftiethIdlePassAndOnEveryPassForADcfReceiver) {
  StartLock(kTIM_SOURCE_SERIAL, 0);
  Pass(10);
  ASSERT_NE(LockHook(), nullptr);
  EXPECT_EQ(LockHook()->divider, 50);
  for (int i = 0; i < 100; ++i) QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  EXPECT_EQ(Received(), "T\rT\r") << "a poll on every call it gets, with no interval";
  TIM_KILL();
  EXPECT_EQ(LockHook(), nullptr);

  StartLock(kTIM_SOURCE_DCF77, 0);
  Pass(10);
  ASSERT_NE(LockHook(), nullptr);
  EXPECT_EQ(LockHook()->divider, 1);
  for (int i = 0; i < 3; ++i) QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  EXPECT_EQ(Received(), "SSS");
}

// A receiver's hundred frames at its pace of one every half second, locked and not locked in turn:
// the program's loop (a hook pass every idle period of 1/225 s) logs each change within 50 ms of
// the frame's arrival, and logs it once.
TEST_F(TimLockTest, EveryDcfStateChangeIsLoggedWithinFiftyMillisecondsOfItsFrame) {
  StartLock(kTIM_SOURCE_DCF77, 30);
  constexpr u64 kIDLE_US = 1000000 / 225;
  size_t locks = 0, losses = 0;
  for (int i = 0; i < 100; ++i) {
    OS_CLOCK_ADVANCE_US(500000);
    const bool locked = i % 2 == 0;
    const std::string f = Dcf(10, 1 + i / 60, i % 60, 28, 2, 26, locked ? 0x04 : 0x00);
    Write(f);
    // The line hands the bytes over (real time, not the program's).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (u16 n = 0; CLS_PIPE_COUNT(TIM_LOCK_PIPE(), &n), n < f.size();) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      poll(nullptr, 0, 1);
    }
    (locked ? locks : losses)++;
    u64 waited = 0;
    while (Count(locked ? "DCF Clock locked..." : "DCF Clock NOT locked...") < (locked ? locks : losses)) {
      ASSERT_LE(waited, 50000u) << "frame " << i << " not logged within 50 ms";
      QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
      OS_CLOCK_ADVANCE_US(kIDLE_US);
      waited += kIDLE_US;
    }
  }
  EXPECT_EQ(Count("DCF Clock locked..."), 50u);
  EXPECT_EQ(Count("DCF Clock NOT locked..."), 50u);
}

// Frames as a line delivers them: cut anywhere, behind noise or a broken frame, several at once.
// Each whole frame is taken by the first pass that has all of it, and none is lost to the cut.
TEST_F(TimLockTest, EveryWholeDcfFrameIsTakenByThePassItIsCompleteIn) {
  StartLock(kTIM_SOURCE_DCF77, 30);
  // Waits until the line has handed over every byte written (nothing to do with the lock's pace).
  auto delivered = [&](size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (u16 n = 0; CLS_PIPE_COUNT(TIM_LOCK_PIPE(), &n), n < bytes;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      poll(nullptr, 0, 1);
    }
  };
  auto pass = [&](const std::string& bytes) {
    Write(bytes);
    delivered(bytes.size());
    _TIM_LOCK_IDLE(nullptr);
  };
  const std::string f1 = Dcf(10, 0, 1, 28, 2, 26), f2 = Dcf(10, 0, 2, 28, 2, 26), f3 = Dcf(10, 0, 3, 28, 2, 26);
  pass(f1.substr(0, 6));
  EXPECT_TRUE(clock.sets.empty());
  pass(f1.substr(6));
  ASSERT_EQ(clock.sets.size(), 1u);
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets[0]), SMPTE_MAKE(10, 0, 1, 0));
  // Noise, then a frame whose end byte is missing, then a whole one, and the start of the next.
  pass("zz\x03" + f1.substr(0, 10) + f2 + f3.substr(0, 9));
  ASSERT_EQ(clock.sets.size(), 2u);
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets[1]), SMPTE_MAKE(10, 0, 2, 0));
  pass(f3.substr(9));
  ASSERT_EQ(clock.sets.size(), 3u);
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets[2]), SMPTE_MAKE(10, 0, 3, 0));
  // Two frames waiting for one pass: the newer one is the time.
  pass(f1 + f2);
  ASSERT_EQ(clock.sets.size(), 4u);
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets[3]), SMPTE_MAKE(10, 0, 2, 0));
  // A hundred frames at the receiver's pace: each one sets the clock in its own pass.
  for (int i = 0; i < 100; ++i) pass(Dcf(10, 1 + i / 60, i % 60, 28, 2, 26));
  EXPECT_EQ(clock.sets.size(), 104u);
  EXPECT_EQ(QVT_TIME_WORD(&clock.sets.back()), SMPTE_MAKE(10, 2, 39, 0));
  EXPECT_EQ(Received(), "") << "no poll while frames come";
}

// Without a stand-in source the house clock is the program's own: every source sets it less the
// offset, a time request and the log's time stamps read it, and the host's clock never moves.
class ProgramClockTest : public TimLockTest {
 protected:
  void SetUp() override {
    TimLockTest::SetUp();
    QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
    host = OS_CLOCK_WALL_US();
  }
  std::int64_t host = 0;
  // The server's clock as a client's time request reads it.
  std::string Asked() {
    Peer* p = Connect();
    Got g = Ask(p, kDEVMAN_MSG_TIME, nullptr, 0, kDEVMAN_MSG_TIME);
    if (g.data.size() != 20) return "no answer";
    char text[64];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u %s", g.data[0], g.data[1], g.data[2], g.data[3],
                  BE(g.data, 4) == Day(2026, 2, 28) ? "28.2.2026" : "another day");
    return text;
  }
};

TEST_F(ProgramClockTest, EverySourceSetsTheProgramsClockLessTheOffsetAndLeavesTheHostsClock) {
  // 100 frames at 25 a second are 4 s: "10:00:01:00" is 09:59:57:00 on the server.
  StartLock(kTIM_SOURCE_DCF77, 30, 100);
  Write(Dcf(10, 0, 1, 28, 2, 26));
  ASSERT_TRUE(IdleUntil([&] { return WasLogged("DCF Clock locked..."); }));
  EXPECT_EQ(Asked(), "09:59:57:00 28.2.2026");
  EXPECT_EQ(OS_CLOCK_WALL_US(), host);
  bool stamped = false;
  for (const auto& l : seen)
    if (l.find("DCF Clock locked...") != std::string::npos) stamped = l.rfind("28022026 09:59:57:00", 0) == 0;
  EXPECT_TRUE(stamped) << "the log line carries the server's time";
  TIM_KILL();

  // The serial clock gives the time, then the date.
  OS_CLOCK_SET_MANUAL(false);
  OS_CLOCK_SET_MANUAL(true);
  host = OS_CLOCK_WALL_US();
  EXPECT_NE(Asked(), "09:59:57:00 28.2.2026");
  StartLock(kTIM_SOURCE_SERIAL, 30, 100);
  Pass(10);
  _TIM_LOCK_IDLE(nullptr);
  EXPECT_EQ(Received(), "T\r");
  Write(SerialTime("100001"));
  ASSERT_TRUE(IdleUntil([&] { return Received() == "D\r"; }));
  Write("260228\r");
  ASSERT_TRUE(IdleUntil([&] { return Asked() == "09:59:57:00 28.2.2026"; })) << Asked();
  EXPECT_EQ(OS_CLOCK_WALL_US(), host + 10 * 1000000LL);
  TIM_KILL();

  // A time server's answer.
  OS_CLOCK_SET_MANUAL(false);
  OS_CLOCK_SET_MANUAL(true);
  host = OS_CLOCK_WALL_US();
  TimeServer ts;
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 2;
  ts.server = CLS_SERVER_INIT(&st, TimeServerData, nullptr, TimeServerStatus, nullptr, &ts);
  ASSERT_NE(ts.server, nullptr);
  CLS_ADR a;
  CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(ts.server->settings.tcpPort));
  StartLock(kTIM_SOURCE_NETWORK, 30, 100, &a);
  Pass(10);
  ASSERT_TRUE(IdleUntil([&] {
    CLS_SERVER_IDLE(ts.server);
    return ts.asking != nullptr;
  }));
  NetTimeReply r{{10, 0, 1, 0}, Day(2026, 2, 28), 0, 0, 0};
  _TIM_SWIXEL_NET_TIME_REPLY(&r);
  ASSERT_TRUE(CLS_SERVER_SEND(ts.server, ts.asking, &r, kDEVMAN_MSG_TIME, sizeof r));
  ASSERT_TRUE(IdleUntil([&] {
    CLS_SERVER_IDLE(ts.server);
    return OS_CLOCK_PROGRAM_OFFSET_US() != 0;
  }));
  EXPECT_EQ(Asked(), "09:59:57:00 28.2.2026");
  EXPECT_EQ(OS_CLOCK_WALL_US(), host + 10 * 1000000LL);
  TIM_KILL();
  CLS_SERVER_KILL(ts.server);
}

}  // namespace

namespace {

// With the clock driver as the framework's clock source (on the computer clock), a time lock's
// set still reaches the server's clock: the driver stands on the program's own clock.
TEST_F(ProgramClockTest, TheClockDriverAsSourceTakesTheTimeLocksSet) {
  RtcSettings settings;
  RTC_INIT_PREFS(&settings);
  settings.flags = kRTC_F_CLOCK_SOURCE;
  RTC* rtc = RTC_NEW(&settings);
  ASSERT_NE(rtc, nullptr);
  StartLock(kTIM_SOURCE_NONE, 30, 100);
  const QVT received{10, 0, 1, 0, Day(2026, 2, 28)};
  TIM_SETCURTIME(&received);
  EXPECT_EQ(Asked(), "09:59:57:00 28.2.2026");
  EXPECT_EQ(OS_CLOCK_WALL_US(), host);
  RTC_KILL(&rtc);
}

}  // namespace
