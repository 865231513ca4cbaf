// The binary-protocol router drivers against a scripted router on a pseudo-terminal: Saturn (with
// its break through a recording serial send), VikinX, CVSW0808, the Sony cart machines and DFS,
// MARC, Vantor and Datavideo SE800, byte for byte; and the router of another device server against
// a recording device client.
#include <vector>

#include "net/c.h"
#include "routers/mtx/mtx_drvr.h"
#include "routers/mtx_fixture.h"

namespace {

// ---- Saturn ----

struct SentBreak {
  i16 mode;
  u16 length;
};
// RecordingSend gets no context argument, so it finds the running test's list through this
// pointer, which the fixture sets and clears.
std::vector<SentBreak>* gBreaks = nullptr;

// Breaks are noted and reported as sent, with a null length noted as 0. Everything else goes on to
// C_SEND_DATA, so ExpectWire still sees the real bytes.
bool RecordingSend(C_CON* con, i16 mode, const void* data, u16* length) {
  if (mode == kC_MODE_BREAK) {
    gBreaks->push_back({mode, length ? *length : u16(0)});
    return true;
  }
  return C_SEND_DATA(con, mode, data, length);
}

class SaturnTest : public MtxWireTest {
 protected:
  std::vector<SentBreak> breaks;
  // The hook must be in place before Open, because opening a Saturn line already sends a break.
  // The two bytes of devId, 0x01 and 0x02, are the address that follows the break on the wire.
  void SetUp() override {
    MtxWireTest::SetUp();
    gBreaks = &breaks;
    MTX_SATURN_SET_SEND_DATA(RecordingSend);
    settings.devId = 0x0102;
  }
  // The base teardown runs first, so a break sent during it still finds its list; the hook then
  // goes before the pointer it uses.
  void TearDown() override {
    MtxWireTest::TearDown();
    MTX_SATURN_SET_SEND_DATA(nullptr);
    gBreaks = nullptr;
  }
};

// Follows the set frames of the second test. The last byte brings the sum of the bytes after the
// first to zero: 0x02 + 0x44 + 0x80 = 0xC6, and 0x100 - 0xC6 = 0x3A. The other Saturn frames close
// the same way.
const std::string kSaturnTake = B({0x02, 0x02, 0x44, 0x80, 0x3A});

TEST_F(SaturnTest, TheLineIsWokenWithABreakAndTheUnitAddress) {
  Open(kMTX_MAKE_SATURN, B({0x01, 0x02}));
  ASSERT_EQ(breaks.size(), 1u);
  EXPECT_EQ(breaks[0].length, 1);
  EXPECT_EQ(Port(0)->settings.speed, 12);
  EXPECT_EQ(Port(0)->settings.parity, 2);
  EXPECT_EQ(Port(0)->packetSize, 50);
  // An unanswered command frees the queue after two seconds and wakes the line again.
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 3, 0, 0));
  ExpectWire(B({0x02, 0x06, 0x7F, 0x01, 0x03, 0x03, 0x00, 0x00, 0x74}));
  // Ticks run at 60 to the second, so the command must still be pending at 119 and given up at
  // 120.
  Ticks(119);
  Idle();
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND));
  Ticks(1);
  Idle();
  EXPECT_EQ(router->busy, 0u);
  ExpectWire(B({0x01, 0x02}));
  EXPECT_EQ(breaks.size(), 2u);
}

TEST_F(SaturnTest, FramesForEachBusAndTheRememberedPreview) {
  Open(kMTX_MAKE_SATURN, B({0x01, 0x02}));
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 0, 0));
  ExpectWire(B({0x02, 0x06, 0x7F, 0x05, 0x03, 0x03, 0x00, 0x00, 0x70}) + kSaturnTake);
  // Two frames went out, so two answers are due; 0x04 and 0x05 both count as one.
  Feed(B({0x04}));
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND)) << "one answer per frame";
  Feed(B({0x05}));
  EXPECT_EQ(router->busy, 0u);
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 7, 1, 0));
  // The set on level 1 is accepted but held back. Its source 7 goes out with the level 2 set that
  // follows, as 0x07 0x04 in one frame.
  ExpectWire("");
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 4, 2, 0));
  ExpectWire(B({0x02, 0x06, 0x7F, 0x02, 0x07, 0x04, 0x00, 0x00, 0x6E}) + kSaturnTake);
  Feed(B({0x04, 0x04}));
  ASSERT_TRUE(MTX_SET_CROSS(router, 6, 9, 2, 0));
  // Nothing is remembered for destination 6, so the place of the level 1 source carries 0x00.
  ExpectWire(B({0x02, 0x06, 0x7F, 0x06, 0x00, 0x09, 0x00, 0x00, 0x6C}) + kSaturnTake);
  Feed(B({0x04, 0x04}));
  EXPECT_FALSE(MTX_SET_CROSS(router, 0, 0x23, 0, 0));
  // With destination 0 the source goes out alone, split into halves: 0x23 becomes 0x4C 0x03 and
  // 0x4D 0x02. The call still returns false.
  ExpectWire(B({0x02, 0x02, 0x4C, 0x03, 0xAF, 0x02, 0x02, 0x4D, 0x02, 0xAF}));
}

// ---- VikinX ----

TEST_F(MtxWireTest, VikinxSendsLevelsOneAndTwoAndReadsReports) {
  settings.levelCount = 3;
  Open(kMTX_MAKE_VIKINX);
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  ExpectWire(B({0xA0, 0x04, 0x02}));
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 0, 0));
  // 0xA0 leads level 1 and 0x90 level 2; destination 5 and source 3 are both written less one, as
  // 0x04 0x02.
  ExpectWire(B({0xA0, 0x04, 0x02, 0x90, 0x04, 0x02}));
  Logged();
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 4, 3, 0));
  ExpectWire("");
  EXPECT_TRUE(LoggedLine("[MTX] Command not sent")) << "a third level is never sent";
  EXPECT_EQ(Get(5, 3), 3) << "still what the command on all levels left";
  // The status request is due after 300 ticks, five seconds, and is not repeated during the 600
  // that follow without an answer.
  Ticks(299);
  ExpectWire("");
  Ticks(1);
  Idle();
  ExpectWire(B({0xC0, 0x00}));
  Ticks(600);
  ExpectWire("");
  // The read ends inside a report: 0x90 0x05 is kept until 0x06 arrives, and together they give
  // level 2, destination 6, source 7.
  Feed(B({0xB0, 0x04, 0x02, 0x90, 0x05}));
  EXPECT_EQ(Get(5, 1), 3);
  Feed(B({0x06}));
  EXPECT_EQ(Get(6, 2), 7) << "a report split over two reads";
}

TEST_F(MtxWireTest, VikinxWithOneLevelTakesA0ForIt) {
  settings.levelCount = 1;
  Open(kMTX_MAKE_VIKINX);
  Feed(B({0xA0, 0x04, 0x02}));
  EXPECT_EQ(Get(5, 1), 3);
}

// ---- CVSW0808 ----

TEST_F(MtxWireTest, CvswNumbersItsFramesAndTakesOneLevel) {
  settings.devId = 5;
  Open(kMTX_MAKE_CVSW, B({0x00, 0x80, 0xC2, 0x81, 0x85, 0xC8, 0x00, 0x81, 0x81, 0x82}));
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  // The second byte numbers the frames; opening used 0x80 and 0x81. The last is the sum of the
  // bytes after 0x00, cut to seven bits with the top bit set: 0x83 + 0xC2 + 0x82 + 0x85 + 0xA0 =
  // 0x2EC gives 0xEC.
  ExpectWire(B({0x00, 0x82, 0xC2, 0x83, 0x85, 0x8C, 0x82, 0xDA, 0x00, 0x83, 0xC2, 0x82, 0x85, 0xA0, 0xEC}));
  Logged();
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 2, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 0 + 1, 0, 1, 0));
  ExpectWire("");
  EXPECT_TRUE(LoggedLine("[MTX] Command not sent"));
  EXPECT_EQ(Get(5, 2), 0) << "refused for good, never recorded";
  Ticks(120);
  Idle();
  // Number 0x84 follows directly on 0x83, so the two sets that were not sent used up no number.
  ExpectWire(B({0x00, 0x84, 0x81, 0x85}));
}

// ---- Sony cart machines ----

TEST_F(MtxWireTest, SonyCartAsksForItsVersionAndLogsARefusal) {
  Open(kMTX_MAKE_SONYCART);
  Ticks(299);
  ExpectWire("");
  Ticks(1);
  Idle();
  // The check byte again completes the sum to zero: 0x04 + 0x31 + 0x01 + 0x01 + 0x6A = 0xA1, and
  // 0x100 - 0xA1 = 0x5F.
  ExpectWire(B({0x02, 0x04, 0x31, 0x01, 0x01, 0x6A, 0x5F}));
  Logged();
  Feed(B({0x05}));
  EXPECT_TRUE(LoggedLine("[MTX] Sony CART Rxd Nack", "Main"));
}

TEST_F(MtxWireTest, SonyCartLogsSilenceAndItsVersion) {
  Open(kMTX_MAKE_SONYCART);
  Ticks(300);
  Idle();
  ExpectWire(B({0x02, 0x04, 0x31, 0x01, 0x01, 0x6A, 0x5F}));
  Logged();
  Ticks(299);
  Idle();
  EXPECT_FALSE(LoggedLine("[MTX] Sony CART Timeout"));
  Ticks(1);
  Idle();
  EXPECT_TRUE(LoggedLine("[MTX] Sony CART Timeout"));
  // A version that arrives after the timeout is still taken; its bytes 0x01 0x02 0x03 are logged
  // as 1.2.3.
  Feed(B({0x02, 0x07, 0x31, 0x01, 0x01, 0x7A, 0x01, 0x02, 0x03, 0x00}));
  EXPECT_TRUE(LoggedLine("[MTX] Sony CART Version", "1.2.3"));
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 1, 1, 0));
  ExpectWire("");
  EXPECT_EQ(Get(1, 1), 0) << "the machine takes no crosspoint, so none is recorded";
}

TEST_F(MtxWireTest, SonyCartMake28PollsItsBins) {
  // The hardware address appears as the fourth byte of each poll, and the number of destinations
  // decides where the polling wraps: 1, 2, then 1 again.
  settings.levels[0].hwAddress = 0x10;
  settings.levels[0].destinations = 2;
  Open(kMTX_MAKE_SONYCART2, B({0x02, 0x05, 0x31, 0x10, 0x01, 0x62, 0x01, 0x56}));
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_STATUS));
  Feed(B({0x02, 0x06, 0x31, 0x10, 0x01, 0x72, 0x05, 0x01, 0x00}));
  EXPECT_EQ(Get(1, 1), 5);
  ExpectWire(B({0x02, 0x05, 0x31, 0x10, 0x01, 0x62, 0x02, 0x55}));
  // This answer carries no source, yet it moves the polling on.
  Feed(B({0x04}));
  ExpectWire(B({0x02, 0x05, 0x31, 0x10, 0x01, 0x62, 0x01, 0x56}));  // round the first level again
}

// ---- Sony DFS ----

TEST_F(MtxWireTest, SonyDfsSendsOneFrameAtATime) {
  Open(kMTX_MAKE_SONY_DFS);
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 3, 1, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 4, 1, 0));
  // The second set waits for the answer to the first; the last byte of the frame is the source.
  ExpectWire(B({0x03, 0x01, 0x81, 0x03}));
  Feed("\x01");
  ExpectWire(B({0x03, 0x01, 0x81, 0x04}));
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 5, 1, 0));
  ExpectWire("");
  Ticks(60);
  Idle();
  ExpectWire(B({0x03, 0x01, 0x81, 0x05}));  // a second without an answer ends the wait
}

// ---- MARC and Vantor ----

TEST_F(MtxWireTest, MarcSendsTheSourceAsABitThenItsTwoFollowers) {
  settings.pollInterval = 10;
  Open(kMTX_MAKE_MARC);
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 3, 1, 0));
  // Source 3 goes out as bit 2, 0x04, while source 7 further down goes out as 0x07. The crosspoint
  // is recorded at once, before the two following bytes.
  ExpectWire(B({0x04}));
  EXPECT_EQ(Get(1, 1), 3);
  Ticks(5);
  Idle();
  ExpectWire(B({0x80}));
  Ticks(5);
  Idle();
  ExpectWire(B({0x00}));
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 7, 1, 0));
  ExpectWire(B({0x07}));
}

TEST_F(MtxWireTest, VantorSetsPollsAndRecordsReports) {
  settings.levels[0].destinations = 2;
  Open(kMTX_MAKE_VANTOR);
  EXPECT_NE(router->openFlags & kMTX_OPEN_SHARED, 0u);
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  ExpectWire(B({0x02, 0x00, 0x05, 0x03, 0x00}));
  Feed(B({0x02, 0x04, 0x02, 0x01, 0x02, 0x09}));
  EXPECT_EQ(Get(2, 1), 9);
  // With two destinations the poll runs 1, 2 and back to 1, one step every two ticks.
  for (int n : {1, 2, 1}) {
    Ticks(2);
    Idle();
    ExpectWire(B({0x02, 0x01, n, 0x00}));
  }
}

// ---- Datavideo SE800 ----

std::string Key(int k, int c1, int c2) { return B({0xF0, 0x21, 0x0E, 0x03, k, 0, 0, 0, 0, 0, 0, c1, c2, 0xFF}); }

TEST_F(MtxWireTest, DatavideoSendsKeysAndAppliesNewStatusFramesOnly) {
  settings.pause = 5;
  Open(kMTX_MAKE_DATAVIDEO_SE800);
  // Opening writes the machine's fixed shape into the settings.
  EXPECT_EQ(settings.levelCount, 1);
  EXPECT_EQ(PS(settings.levels[0].name), "Audio & Video");
  EXPECT_EQ(settings.levels[0].destinations, 2);
  EXPECT_EQ(settings.levels[0].sources, 5);
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 5, 1, 0));
  // Source 5 is key 5 for output 1 and key 10 for output 2. The check digits are the low byte of
  // the sum, low half first, each half added to 0x30: 0xF0 + 0x21 + 0x0E + 0x03 + 0x05 = 0x127
  // gives 0x37 0x32.
  ExpectWire(Key(5, 0x37, 0x32));
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 5, 1, 0));
  ExpectWire(Key(10, 0x3C, 0x32));
  Ticks(14);
  Idle();
  ExpectWire("");
  Ticks(1);
  Idle();
  ExpectWire(Key(18, 0x34, 0x33));
  EXPECT_FALSE(MTX_SET_CROSS(router, 1, 6, 1, 0));
  ExpectWire("");
  // The sum is 0x13A, hence ':' for 0xA and '3' for 3. The sources are bits: 0x04 puts source 3 on
  // output 1 and 0x01 source 1 on output 2.
  const std::string status = B({0xFC, 0x21, 0x16, 0x02, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '3', 0xFF});
  std::string bad = status;
  bad[19] = ';';
  Logged();
  Feed(bad);
  EXPECT_TRUE(LoggedLine("DV SE800 CS Error"));
  EXPECT_EQ(Get(1, 1), 5);
  Feed(status);
  EXPECT_EQ(Get(1, 1), 3);
  EXPECT_EQ(Get(2, 1), 1);
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 4, 1, 0));
  ExpectWire(Key(4, 0x36, 0x32));
  // Same bytes as the last accepted status, so source 4, set in between, must survive.
  Feed(status);
  EXPECT_EQ(Get(1, 1), 4) << "a repeated status changes nothing";
}

// ---- a router of another device server ----

struct RemoteLog {
  std::string name;
  u32 deviceId = 0;
  // Starts at 0xFF so that the 0 expected later can come only from the capture call.
  u8 flags = 0xFF;
  u16 mode = 0;
  std::vector<std::vector<u32>> commands;
  int releases = 0;
  bool refuse = false;
};
// The client's functions are lambdas without captures, as plain function pointers require, so they
// report through this pointer.
RemoteLog* gRemote = nullptr;
// Just its address matters: it is the non-null handle that later calls must hand back.
int gCapture;

const MtxRemoteClient kRecordingClient = {
    [](ConstStringPtr name) {
      gRemote->name = PS(name);
      return true;
    },
    [](CLS_ADR*, u32 deviceId, u8 flags, u16 mode) -> void* {
      gRemote->deviceId = deviceId;
      gRemote->flags = flags;
      gRemote->mode = mode;
      return gRemote->refuse ? nullptr : &gCapture;
    },
    [](void* capture, u16 code, u32 p1, u32 p2, u32 p3, u32 p4) -> u32 {
      EXPECT_EQ(capture, &gCapture);
      gRemote->commands.push_back({code, p1, p2, p3, p4});
      return 1;
    },
    [](void* capture) {
      EXPECT_EQ(capture, &gCapture);
      ++gRemote->releases;
    },
};

TEST_F(MtxWireTest, ARemoteRouterPassesSetsOnWithTheLastSelector) {
  RemoteLog remote;
  gRemote = &remote;
  settings.make = kMTX_MAKE_DEVSRV;
  settings.remoteDeviceId = 9;
  Logged();
  EXPECT_EQ(MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner), nullptr) << "no device client, no router";
  EXPECT_TRUE(LoggedLine("[MTX] No device client", "Main"));
  MTX_SET_REMOTE_CLIENT(&kRecordingClient);
  remote.refuse = true;
  EXPECT_EQ(MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner), nullptr);
  EXPECT_TRUE(LoggedLine("[MTX] Remote device not captured", "Main"));
  remote.refuse = false;
  router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  ASSERT_NE(router, nullptr);
  // A remote router opens no line of its own; its sets go through the client.
  EXPECT_EQ(router->pipe, nullptr);
  EXPECT_EQ(remote.name, "MTX");
  EXPECT_EQ(remote.deviceId, 9u);
  EXPECT_EQ(remote.flags, 0);
  EXPECT_EQ(remote.mode, 2);
  // Returns false and sends nothing, but source 7 is kept as the selector and ends the next
  // command: {43, 5, 3, 2, 7}.
  EXPECT_FALSE(MTX_SET_CROSS(router, 0, 7, 0, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 2, 0));
  ASSERT_EQ(remote.commands.size(), 1u);
  EXPECT_EQ(remote.commands[0], (std::vector<u32>{43, 5, 3, 2, 7}));
  EXPECT_EQ(Get(5, 2), 3);
  EXPECT_FALSE(MTX_SET_CROSS(router, 6, 3, 0, 0)) << "all levels have no form here";
  EXPECT_EQ(remote.commands.size(), 1u);
  EXPECT_EQ(Get(6, 1), 0);
  MTX_DISPOSE(&router);
  // One release for the one capture that succeeded; the refused attempt left nothing to release.
  EXPECT_EQ(remote.releases, 1);
  MTX_SET_REMOTE_CLIENT(nullptr);
  gRemote = nullptr;
}

}  // namespace
