// Make 8 (Pro-Bel, DLE framed) against a SW-P-08 router of our own (swp08_emulator.h), over a
// pseudo-terminal and over loopback TCP, byte for byte: the tally dump that fills the state on
// connection, a set that waits for the router's report, a switch made at the router's own panel,
// a damaged report refused and sent again, and DLE bytes doubled both ways. Every message the
// router sends must be acknowledged by the driver. Time is the stopped platform clock.
#include <fcntl.h>
#include <sys/socket.h>

#include "routers/mtx_fixture.h"
#include "routers/swp08_emulator.h"

namespace {

enum class Link { kPty, kTcp };

class Swp08Test : public MtxWireTest, public ::testing::WithParamInterface<Link> {
 protected:
  Swp08Emulator emu;
  int fd = -1;  // the router's connection, at the emulator's end
  int listener = -1;

  void SetUp() override {
    MtxWireTest::SetUp();
    settings.make = kMTX_MAKE_PROBEL_DLE;
    settings.levelCount = 2;
    for (int l = 0; l < 2; ++l) settings.levels[l].destinations = settings.levels[l].sources = 16;
    emu.destinations = emu.sources = 16;
    if (GetParam() == Link::kTcp) {
      u16 port = 0;
      listener = RawBound(true, &port);
      settings.address = Loopback(port);
    }
  }

  // Opens the router and waits for its connection.
  void Start() {
    router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
    ASSERT_NE(router, nullptr);
    if (GetParam() == Link::kPty) {
      fd = far[0];
      return;
    }
    ASSERT_TRUE(Serve([&] {
      if (Readable(listener)) fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
      return fd >= 0;
    }));
    rawSockets.push_back(fd);
  }
  // Whatever has come on the connection by now.
  std::string Take() {
    std::string out;
    char buf[512];
    pollfd p{fd, POLLIN, 0};
    while (fd >= 0 && poll(&p, 1, 0) > 0) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, std::size_t(n));
    }
    return out;
  }
  void Send(const std::string& bytes) {
    if (bytes.empty()) return;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // One round: the router's idle, then the router's bytes to the emulator and its answer back.
  void Round() {
    Pump();
    MTX_IDLE(router);
    if (fd >= 0) Send(emu.Take(Take()));
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1);
  }
  template <typename F>
  bool Serve(F cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (fd >= 0) {
        Round();
      } else {
        Pump();
        MTX_IDLE(router);
        OS_NET_READY_WAIT(1);
      }
    }
    return true;
  }
  // Serves until both sides have been quiet for a few rounds.
  void Settle() {
    for (int quiet = 0; quiet < 5;) {
      const std::size_t before = emu.received.size() + std::size_t(emu.sentMessages);
      Round();
      quiet = emu.received.size() + std::size_t(emu.sentMessages) == before ? quiet + 1 : 0;
    }
  }
  // Waits until the router's pipe holds n bytes, without idling the router.
  bool Waiting(u16 n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      u16 count = 0;
      CLS_PIPE_IDLE(router->pipe);
      if (CLS_PIPE_COUNT(router->pipe, &count) && count >= n) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      OS_NET_READY_WAIT(1);
    }
  }
  // Started, with the tally dump served.
  void Connected() {
    Start();
    ASSERT_TRUE(Serve([&] { return emu.messages.size() == 2; }));
    Settle();
    emu.received.clear();
  }
  void ExpectEveryReportAcknowledged() {
    EXPECT_EQ(emu.acks, emu.sentMessages) << "every message of the router is acknowledged";
    EXPECT_EQ(emu.refusedByUs, 0) << "every message of the driver is good";
  }
};

TEST_P(Swp08Test, TheTallyDumpFillsTheStateOnConnection) {
  emu.Set(0, 0, 3, 7);
  emu.Set(0, 1, 15, 2);
  Start();
  ASSERT_TRUE(Serve([&] { return Get(16, 2) == 3; })) << Hex(emu.received) << " sent " << emu.sentMessages << " acks " << emu.acks << " busy " << router->busy;
  Settle();
  EXPECT_EQ(Get(4, 1), 8);
  EXPECT_EQ(Get(1, 1), 1) << "the router's dump names source 1 where nothing was switched";
  // One request per level, each sent after the last one was acknowledged; each dump acknowledged.
  EXPECT_EQ(Hex(emu.received), "10 02 15 00 02 E9 10 03 10 06 10 02 15 01 02 E8 10 03 10 06");
  ExpectEveryReportAcknowledged();
  EXPECT_EQ(router->busy, 0u);
}

TEST_P(Swp08Test, ASetWaitingForTheReportShowsWhenTheConnectedArrives) {
  settings.options |= kMTX_OPT_WAIT_REPORT;
  emu.Set(0, 1, 4, 2);
  Connected();
  ASSERT_EQ(Get(5, 2), 3);
  emu.holdAnswers = true;
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 9, 2, 0));
  ASSERT_TRUE(Serve([&] { return emu.messages.size() == 3; }));
  Settle();
  EXPECT_EQ(Hex(emu.received), "10 02 02 01 00 04 08 05 EC 10 03");
  EXPECT_EQ(Get(5, 2), 3) << "nothing shows before the router says so";
  Send(emu.Release());  // DLE ACK, then the connected message
  ASSERT_TRUE(Serve([&] { return Get(5, 2) == 9; }));
  Settle();
  EXPECT_EQ(router->busy, 0u);
  ASSERT_FALSE(owner.changes.empty());
  EXPECT_EQ(owner.changes.back().destination, 5);
  EXPECT_EQ(owner.changes.back().level, 2);
  EXPECT_EQ(Hex(emu.received), "10 02 02 01 00 04 08 05 EC 10 03 10 06");
  ExpectEveryReportAcknowledged();
}

// A switch made at the router's panel shows in the first idle pass after its bytes came.
TEST_P(Swp08Test, ASwitchAtTheRouterShowsWithinOneIdlePass) {
  Connected();
  const std::string report = emu.LocalSwitch(0, 0, 10, 12);
  Send(report);
  ASSERT_TRUE(Waiting(u16(report.size())));
  const std::size_t before = owner.changes.size();
  MTX_IDLE(router);
  EXPECT_EQ(Get(11, 1), 13);
  ASSERT_EQ(owner.changes.size(), before + 1);
  EXPECT_EQ(owner.changes.back().source, 13);
  Settle();
  EXPECT_EQ(Hex(emu.received), "10 06");
  ExpectEveryReportAcknowledged();
}

TEST_P(Swp08Test, ADamagedReportIsRefusedAndTheResentOneCounts) {
  Connected();
  emu.corruptNext = 1;
  Send(emu.LocalSwitch(0, 1, 2, 5));
  ASSERT_TRUE(Serve([&] { return Get(3, 2) == 6; }));
  Settle();
  EXPECT_EQ(Hex(emu.received), "10 15 10 06");
  EXPECT_EQ(emu.naks, 1);
  EXPECT_EQ(owner.changes.back().source, 6);
}

// Matrix 1, level 1, destination 16 and source 16 all make a 0x10 byte, sent twice each way.
TEST_P(Swp08Test, DleBytesAreDoubledBothWays) {
  settings.devId = 1;
  settings.options |= kMTX_OPT_WAIT_REPORT;
  settings.levels[0].destinations = settings.levels[0].sources = 32;
  emu.destinations = emu.sources = 32;
  Start();
  ASSERT_TRUE(Serve([&] { return emu.messages.size() == 2; }));
  Settle();
  EXPECT_EQ(Hex(emu.received.substr(0, 9)), "10 02 15 10 10 02 D9 10 03");
  emu.received.clear();
  ASSERT_TRUE(MTX_SET_CROSS(router, 17, 17, 1, 0));
  ASSERT_TRUE(Serve([&] { return Get(17, 1) == 17; }));
  Settle();
  EXPECT_EQ(Hex(emu.received), "10 02 02 10 10 00 10 10 10 10 05 C9 10 03 10 06");
  EXPECT_EQ(emu.Source(1, 0, 16), 16);
  ExpectEveryReportAcknowledged();
}

INSTANTIATE_TEST_SUITE_P(Links, Swp08Test, ::testing::Values(Link::kPty, Link::kTcp),
                         [](const auto& info) { return info.param == Link::kPty ? "Pty" : "Tcp"; });

}  // namespace
