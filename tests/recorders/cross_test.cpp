// The 9-pin driver against our own emulator, byte for byte, over a socket pair (both ends through
// the descriptor pipe) and over a pseudo-terminal whose near end opens through the real serial
// path under a registered port name, with the emulator on the far end (the cross fixture). On TCP
// the emulator answers a plain socket client.
#include <netinet/in.h>

#include "cross_fixture.h"

namespace {

class CrossTest : public CrossFixture {
 protected:
  SRS422A* d = nullptr;
  SRS422A_EMU* e = nullptr;
  Owner deckOwner, emuOwner;
  Results results;

  void SetUp() override {
    SerialTest::SetUp();
    Srs422aPrefs dp;
    SRS422A_INIT_PREFS(&dp);
    Srs422aEmuPrefs ep;
    SRS422A_EMU_INIT_PREFS(&ep);
    ASSERT_NO_FATAL_FAILURE(Link(&dp.address));
    d = SRS422A_NEW(&dp, OwnerHook, &deckOwner);
    ASSERT_NE(d, nullptr);
    e = SRS422A_EMU_NEW(&ep, OwnerHook, &emuOwner);
    ASSERT_NE(e, nullptr);
    ASSERT_NO_FATAL_FAILURE(Attach(d->pipe, e->pipe));
  }
  void Kill() override {
    SRS422A_KILL(&d);
    SRS422A_EMU_KILL(&e);
  }
  void Step() override {
    SRS422A_IDLE(d);
    SRS422A_EMU_IDLE(e);
  }
  template <typename F>
  bool Until(F cond, int passes = 2000) {
    return CrossFixture::Until(cond, passes);
  }
};

TEST_P(CrossTest, PollCyclePlayAndStatus) {
  ASSERT_TRUE(Until([&] { return d->typeKnown && (d->status & kSRS422A_STOP) && d->time != kSMPTE_NO_TIME; }));
  EXPECT_TRUE(Wrote(d->pipe, {0x00, 0x11, 0x11}));
  EXPECT_TRUE(Wrote(e->pipe, {0x12, 0x11, 0x21, 0x46, 0x8A}));
  EXPECT_TRUE(Wrote(d->pipe, {0x61, 0x20, 0x05, 0x86}));
  EXPECT_TRUE(Wrote(d->pipe, {0x61, 0x0C, 0x03, 0x70}));
  EXPECT_EQ(d->time, 0u);

  tapped.clear();
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_PLAY, 1.0f, nullptr, ResultHook, reinterpret_cast<DECK_REF>(&results)), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got, std::vector<i32>{0});
  EXPECT_TRUE(Wrote(d->pipe, {0x20, 0x01, 0x21}));
  EXPECT_TRUE(emuOwner.Saw(kDECK_REQUEST, 0, kDECK_PLAY));
  ASSERT_TRUE(Until([&] { return d->status == kSRS422A_PLAY; }));
  EXPECT_TRUE(Wrote(e->pipe, {0x75, 0x20, 0x00, 0x81, 0x80, 0x00, 0x00, 0x96}));
  EXPECT_EQ(deckOwner.statusWord, u32(kSRS422A_PLAY));
}

INSTANTIATE_TEST_SUITE_P(Links, CrossTest, ::testing::Values(false, true), LinkName);

// The frames carry XON, XOFF and EOF bytes: the serial line must pass every byte through unchanged.
TEST_F(SerialTest, NinePinBytesCrossThePtyUnchanged) {
  CLS_PIPE* pipe = nullptr;
  C_CON* con = Port(0);
  con->settings.speed = 12, con->settings.dataBits = 4, con->settings.parity = 3, con->settings.handshake = 1;
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_SERIAL;
  SetP(a.serialName, "ttyT0");
  pipe = CLS_PIPE_NEW_AND_OPEN(&pipes, nullptr, nullptr, &a);
  ASSERT_NE(pipe, nullptr);
  const Bytes frames[] = {{0x10, 0x01, 0x11}, {0x21, 0x13, 0x00, 0x34}, {0x11, 0x12, 0x10, 0x33}, {0x04}};
  for (const Bytes& f : frames) {
    const std::string bytes(f.begin(), f.end());
    ASSERT_EQ(CLS_PIPE_WRITE_EXTENDED(pipe, bytes.data(), u16(bytes.size()), 1, 5), bytes.size());
    EXPECT_EQ(ReadFar(far[0], bytes.size()), bytes);
    WriteFar(far[0], bytes);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
      u16 n = 0;
      if (CLS_PIPE_COUNT(pipe, &n) && n) {
        char buf[16];
        n = sizeof buf;
        if (CLS_PIPE_READ(pipe, buf, &n)) got.append(buf, n);
      }
      return got.size() >= bytes.size();
    }));
    EXPECT_EQ(got, bytes);
  }
}

}  // namespace

namespace {

// On TCP the emulator listens on its configured address (here port 0: the listener's own choice,
// read back once bound) and answers a plain socket client.
TEST_F(SerialTest, EmulatorListensOnTcpAndAnswers) {
  Srs422aEmuPrefs ep;
  SRS422A_EMU_INIT_PREFS(&ep);
  ep.address = Loopback(0);
  Owner owner;
  SRS422A_EMU* e = SRS422A_EMU_NEW(&ep, OwnerHook, &owner);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    SRS422A_EMU_IDLE(e);
    return e->pipe != nullptr;
  }));
  const u16 port = e->ears->port;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  rawSockets.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(PumpUntil([&] {
    SRS422A_EMU_IDLE(e);
    return e->pipeOpen != 0;
  }));
  const u8 ask[] = {0x00, 0x11, 0x11};
  ASSERT_EQ(send(fd, ask, sizeof ask, 0), ssize_t(sizeof ask));
  Bytes got;
  ASSERT_TRUE(PumpUntil([&] {
    SRS422A_EMU_IDLE(e);
    u8 buf[16];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.insert(got.end(), buf, buf + n);
    return got.size() >= 5;
  }));
  EXPECT_EQ(got, (Bytes{0x12, 0x11, 0x21, 0x46, 0x8A}));
  SRS422A_EMU_KILL(&e);
}

}  // namespace
