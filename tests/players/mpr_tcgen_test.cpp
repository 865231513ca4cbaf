// The time-code generator: its transport's time is the status time code; shuttle speeds, still,
// step and goto; a slaved generator shows its master's time with an offset while it plays; a
// text display on a scripted loopback peer gets "TAVIK!" at open and the running time after.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "clock/umd.h"
#include "framework/qv_core.h"
#include "mpr_fixture.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "platform/os_net.h"

namespace {

constexpr u32 kTC = 22, kMASTER = 14;

std::string P2S(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

class TcgenTest : public PlayerTest {
 protected:
  int listener = -1, peer = -1;
  void SetUp() override {
    PlayerTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    PlayerTest::TearDown();
    if (peer >= 0) close(peer);
    if (listener >= 0) close(listener);
  }
  static DEVSETUP TcSetup(u16 umdKind = 0, u16 port = 0) {
    DEVSETUP s = Setup(kMPR_TCGEN, "House Time", kTC);
    EXPECT_EQ(_MPR_DEV_MAIN_TCGEN(nullptr, kMPR_SEL_DEFAULTS, &s), 1u);
    if (umdKind) {
      s.driver[496] |= 1;
      UmdSettings u;
      UMD_INIT_PREFS(&u);
      u.kind = umdKind;
      CLS_ADR_INIT(&u.address);
      CLS_ADR_SET_TCPIP(&u.address, 0x7F000001, port);
      std::memcpy(s.driver + 500, &u, sizeof u);
    }
    return s;
  }
  // A display peer of our own: a loopback listener on a free port.
  u16 Listen() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 4), 0);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    fcntl(listener, F_SETFL, O_NONBLOCK);
    return ntohs(a.sin_port);
  }
  static void Pass() {
    _QV_CORE_YIELD_TO_CORE(0);
    _UMD_IDLE_ALL(nullptr);
    Idle();
    OS_NET_READY_WAIT(1);
  }
  // What the display peer got once it has n bytes (or the deadline passed); with passes, what it
  // got in that many passes.
  std::string Read(std::size_t n, int passes = -1) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((passes < 0 ? got.size() < n : passes-- > 0) && std::chrono::steady_clock::now() < deadline) {
      Pass();
      if (peer < 0) {
        peer = accept(listener, nullptr, nullptr);
        if (peer >= 0) fcntl(peer, F_SETFL, O_NONBLOCK);
        continue;
      }
      char b[256];
      const ssize_t r = read(peer, b, sizeof b);
      if (r > 0) got.append(b, std::size_t(r));
    }
    return got;
  }
  static MPR_DEV* Player() { return _MPR_DEV_FIND(nullptr, kTC, 0); }
  i32 Command(u16 cmd, const void* data = nullptr) {
    done.clear();
    EXPECT_TRUE(Send(kTC, cmd, data));
    Idle(2);
    return done.empty() ? 99 : done.back().error;
  }
  static u32 Frames() { return SMPTE_TIME2FRAMES(SMPTE_WORD(Player()->status.tc)); }
  // One second of the clock, a frame at a time.
  static void Second() {
    for (int i = 0; i < 25; ++i) Advance(40);
  }
};

TEST_F(TcgenTest, ShuttleSpeedsStillsStepsAndGoto) {
  StartWith({TcSetup()});
  ASSERT_NE(Player(), nullptr);
  EXPECT_EQ(P2S(Player()->desc.label), "TimeCode Generator & Reader");
  EXPECT_EQ(Tc(Player()->status.out), "23:59:59:24");
  CLIPSELECTION at{};
  at.flags = kCLIPSEL_TC;
  at.tc = SMPTE_REC(SMPTE_MAKE(1, 0, 0, 0));
  ASSERT_EQ(Command(kMPR_GOTO, &at), 0);
  Idle();
  const u32 start = Frames();
  EXPECT_EQ(Tc(Player()->status.tc), "01:00:00:00");
  EXPECT_TRUE(Player()->status.state & kMPR_STATE_STILL);

  struct Case { f32 speed; i32 perSecond; u32 state; };
  const Case cases[] = {{50, 25, kMPR_STATE_SHUTTLE}, {-100, -50, kMPR_STATE_SHUTTLE}, {100, 50, kMPR_STATE_SHUTTLE},
                        {0, 0, kMPR_STATE_STILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    ASSERT_EQ(Command(kMPR_SHUTTLE, &c.speed), 0);
    const u32 before = Frames();
    Second();
    EXPECT_NEAR(i32(Frames()) - i32(before), c.perSecond, 1);
    EXPECT_EQ(Player()->status.state & (kMPR_STATE_SHUTTLE | kMPR_STATE_STILL | kMPR_STATE_PLAY), c.state);
  }
  const i16 three = 3;
  const u32 before = Frames();
  ASSERT_EQ(Command(kMPR_STEP, &three), 0);
  EXPECT_EQ(Frames(), before + 3);
  EXPECT_GT(before, start);

  // Goto while playing keeps playing only with the keep-playing flag.
  const f32 normal = 100;
  for (const u32 flags : {kCLIPSEL_TC | kCLIPSEL_KEEP_PLAYING, u32(kCLIPSEL_TC)}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(Command(kMPR_PLAY, &normal), 0);
    at.flags = flags;
    ASSERT_EQ(Command(kMPR_GOTO, &at), 0);
    const bool keep = flags & kCLIPSEL_KEEP_PLAYING;
    EXPECT_EQ(bool(Player()->status.state & kMPR_STATE_PLAY), keep);
    EXPECT_EQ(bool(Player()->status.state & kMPR_STATE_STILL), !keep);
    Second();
    EXPECT_NEAR(i32(Frames()) - i32(start), keep ? 25 : 0, 1);
  }
  EXPECT_EQ(Command(kMPR_EJECT), 0) << "every command ends with 0";
}

TEST_F(TcgenTest, ASlavedGeneratorShowsItsMastersTimeWithTheOffsetWhilePlaying) {
  // A master whose time stands until the test moves it: a DV player without its device.
  StartWith({TcSetup(), Setup(kMPR_FWDV, "Master", kMASTER)});
  MPR_DEV* master = _MPR_DEV_FIND(nullptr, kMASTER, 0);
  ASSERT_NE(master, nullptr);
  u8 slave[8];
  const u32 id = kMASTER;
  const i32 offset = -25;
  std::memcpy(slave, &id, 4);
  std::memcpy(slave + 4, &offset, 4);
  ASSERT_EQ(Command(kMPR_SLAVE, slave), 0);
  master->status.tc = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  Idle();
  EXPECT_NE(Tc(Player()->status.tc), "09:59:59:00") << "only while playing";
  const f32 normal = 100;
  ASSERT_EQ(Command(kMPR_PLAY, &normal), 0);
  master->status.tc = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  Idle();
  EXPECT_EQ(Tc(Player()->status.tc), "09:59:59:00");
  master->status.tc = SMPTE_REC(SMPTE_MAKE(10, 0, 5, 10));
  Idle();
  EXPECT_EQ(Tc(Player()->status.tc), "10:00:04:10");
}

TEST_F(TcgenTest, ATextDisplayGetsTheGreetingThenTheRunningTime) {
  const u16 port = Listen();
  StartWith({TcSetup(kUMD_TEXT, port)});
  ASSERT_NE(Player(), nullptr);
  EXPECT_EQ(Read(14), "ZD001TAVIK!  \r");
  CLIPSELECTION at{};
  at.flags = kCLIPSEL_TC;
  at.tc = SMPTE_REC(SMPTE_MAKE(2, 30, 0, 0));
  ASSERT_EQ(Command(kMPR_GOTO, &at), 0);
  Idle();
  EXPECT_EQ(Read(14), "ZD00102:30:00\r");
  // Frames within the second change no text.
  const f32 normal = 100;
  ASSERT_EQ(Command(kMPR_PLAY, &normal), 0);
  for (int i = 0; i < 10; ++i) Advance(40);
  EXPECT_EQ(Read(0, 50), "");
  for (int i = 0; i < 15; ++i) Advance(40);
  EXPECT_EQ(Read(14), "ZD00102:30:01\r");
}

}  // namespace
