// The protocol engine and its framings on an in-memory pipe: byte-exact frames of every protocol,
// replies, negative acknowledges and their resends, checksums, split reads, the four writes and the
// off-line logic, the held-back queue, the device role's events and frames, and the port's end.
#include <gtest/gtest.h>

#include "stdp_fixture.h"

namespace {

struct WriterCase {
  const char* name;
  u32 protocol;
  u8 unit, channel;
  u8 command, second;
  Bytes data;
  Bytes wire;
};

class StdpWriterTest : public StdpTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(StdpWriterTest, WritesTheFrame) {
  const WriterCase& c = GetParam();
  Make(c.protocol, true, c.unit, c.channel);
  if (c.protocol == kSTDP_VSR)
    ASSERT_TRUE(STDP_CMD_VSR(port, 0, c.command, c.second, c.data.data(), u8(c.data.size()), 0, Complete, 0, 0));
  else if (c.protocol == kSTDP_PROBEL || c.protocol == kSTDP_PROBEL_DLE)
    ASSERT_TRUE(STDP_CMD_PROBEL(port, 0, c.command, c.data.data(), u8(c.data.size()), 0, Complete, 0, 0));
  else if (c.protocol == kSTDP_AMP)
    ASSERT_TRUE(STDP_CMD_AMP(port, 0, c.command, c.second, c.data.data(), u16(c.data.size()), 0, Complete, 0, 0, 0));
  else
    Queue(c.command, c.second, c.data);
  Idle();
  EXPECT_EQ(Written(), c.wire);
}

const WriterCase kWriters[] = {
    {"VtrPlay", kSTDP_VTR, 0, 0, 2, 0x01, {}, {0x20, 0x01, 0x21}},
    {"VtrCueWithData", kSTDP_VTR, 0, 0, 2, 0x31, {0x00, 0x00, 0x00, 0x10}, {0x24, 0x31, 0, 0, 0, 0x10, 0x65}},
    {"VdcpPlayUnit1", kSTDP_VDCP, 1, 0, 1, 0x01, {}, {0x02, 0x02, 0x11, 0x01, 0xEE}},
    {"VdcpAck", kSTDP_VDCP, 1, 0, 0xFF, 0, {}, {0x04}},
    {"VdcpNack", kSTDP_VDCP, 1, 0, 0xFF, 1, {}, {0x05, 0x01}},
    {"AmpPlay", kSTDP_AMP, 0, 0, 2, 0x01, {}, Text("CMDS00042001\n")},
    {"AmpOpenChannel2", kSTDP_AMP, 0, 2, 0xFF, 2, {}, Text("CRAT0007204Vtr2\n")},
    {"AmpOpenChannel0", kSTDP_AMP, 0, 0, 0xFF, 2, {}, Text("CRAT00014\n")},
    {"AmpStop", kSTDP_AMP, 0, 0, 0xFF, 3, {}, Text("STOP0000\n")},
    {"VsrStatus", kSTDP_VSR, 0, 0, 0x61, 0, {}, {0x02, 0x02, 0x60, 0x61, 0x3D}},
    {"VsrMacro", kSTDP_VSR, 0, 0, 0x21, 0x05, {0x01}, {0x02, 0x04, 0x60, 0x21, 0x05, 0x01, 0x75}},
    {"ProbelDleChecksumDoubled", kSTDP_PROBEL_DLE, 0, 0, 0x01, 0, {0xED},
     {0x10, 0x02, 0x01, 0xED, 0x02, 0x10, 0x10, 0x10, 0x03}},
    {"ProbelSingle", kSTDP_PROBEL, 0, 0, 0x02, 0, {0x00, 0x05}, {0xFF, 0x02, 0x00, 0x05, 0x79}},
    {"Vacp", kSTDP_VACP, 0, 0, 0x30, 0x01, {0xAA}, {0x03, 0x30, 0x01, 0xAA}},
};
INSTANTIATE_TEST_SUITE_P(Framings, StdpWriterTest, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StdpTest, VtrAcknowledgeCompletesWithNoData) {
  Make(kSTDP_VTR, true);
  Queue(2, 0x01);
  Idle();
  link.Feed({0x10, 0x01, 0x11});
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_REPLY);
  EXPECT_TRUE(done[0].data.empty());
  EXPECT_EQ(CountEvents(kSTDP_EV_WENT_ONLINE), 1);
}

// A parity error is resent after 30 ticks with the command's own bytes, although the reply has
// overwritten the record's data; the first completion is provisional, the last one final.
TEST_F(StdpTest, VtrParityNackIsResentAfterThirtyTicksAndMarkedProvisional) {
  Make(kSTDP_VTR, true);
  Queue(2, 0x31, {0x00, 0x00, 0x00, 0x10});
  Idle();
  const Bytes first = Written();
  link.Feed({0x11, 0x12, 0x10, 0x33});
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_NACK);
  EXPECT_EQ(done[0].data, Bytes{0x10});
  EXPECT_TRUE(done[0].provisional);
  EXPECT_TRUE(WasLogged("[STDP RS422S] VTR Nack: Parity Error"));
  Ticks(29);
  Idle();
  EXPECT_TRUE(Written().empty());
  Ticks(1);
  Idle();
  EXPECT_EQ(Written(), first);
  link.Feed({0x10, 0x01, 0x11});
  Idle();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].code, kSTDP_REPLY);
  EXPECT_FALSE(done[1].provisional);
}

TEST_F(StdpTest, NackWithoutResendBitsEndsTheCommand) {
  Make(kSTDP_VTR, true);
  Queue(2, 0x01);
  Idle();
  link.Feed({0x11, 0x12, 0x01, 0x24});  // undefined command
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_NACK);
  EXPECT_FALSE(done[0].provisional);
  EXPECT_TRUE(WasLogged("[STDP RS422S] VTR Nack: Undefined Cmd"));
  EXPECT_EQ(port->current, nullptr);
}

struct BadChecksumCase {
  const char* name;
  u32 protocol;
  Bytes bad;
  Bytes good;
};
class StdpChecksumTest : public StdpTest, public ::testing::WithParamInterface<BadChecksumCase> {};

// A reply with a wrong checksum is dropped and logged; the reply wait then resends the command.
TEST_P(StdpChecksumTest, BadFrameIsDroppedAndTheCommandResent) {
  const BadChecksumCase& c = GetParam();
  Make(c.protocol, true);
  if (c.protocol == kSTDP_VSR)
    ASSERT_TRUE(STDP_CMD_VSR(port, 0, 0x61, 0, nullptr, 0, 0, Complete, 0, 0));
  else
    Queue(2, 0x01);
  Idle();
  const Bytes first = Written();
  link.Feed(c.bad);
  Idle();
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(WasLogged("Checksum Error"));
  EXPECT_EQ(port->badFrames, 1u);
  Ticks(30);
  Idle();
  EXPECT_EQ(Written(), first);
  link.Feed(c.good);
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_REPLY);
}

const BadChecksumCase kChecksums[] = {
    {"Vtr", kSTDP_VTR, {0x10, 0x01, 0x12}, {0x10, 0x01, 0x11}},
    {"Vdcp", kSTDP_VDCP, {0x02, 0x03, 0x11, 0x01, 0x07, 0x00}, {0x02, 0x03, 0x11, 0x01, 0x07, 0xE7}},
    {"Vsr", kSTDP_VSR, {0x02, 0x03, 0x60, 0x61, 0x01, 0x00}, {0x02, 0x03, 0x60, 0x61, 0x01, 0x3B}},
};
INSTANTIATE_TEST_SUITE_P(Framings, StdpChecksumTest, ::testing::ValuesIn(kChecksums),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StdpTest, VdcpReplyDataArriveWithTheGroupAsReplyCommand) {
  Make(kSTDP_VDCP, true, 1);
  Queue(3, 0x05);
  Idle();
  link.Feed({0x02, 0x03, 0x31, 0x05, 0x07, 0xC3});
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].data, Bytes{0x07});
}

// In the controller role the rest of a read after a dispatched reply answers no command.
TEST_F(StdpTest, ControllerDropsTheRestOfAReadAfterAReply) {
  Make(kSTDP_VDCP, true, 1);
  Queue(1, 0x01);
  Queue(1, 0x02);
  Idle();
  Written();
  link.Feed({0x04, 0x04});
  Idle();
  EXPECT_EQ(done.size(), 1u);
  Idle();  // the second command is written; the second acknowledge of that read does not answer it
  EXPECT_EQ(Written(), (Bytes{0x02, 0x02, 0x11, 0x02, 0xED}));
  EXPECT_EQ(done.size(), 1u);
}

// An AMP reply split between the digits of one byte still completes; carriage returns are skipped.
TEST_F(StdpTest, AmpReplySplitInsideAByteCompletes) {
  Make(kSTDP_AMP, true);
  ASSERT_TRUE(STDP_CMD_AMP(port, 0, 6, 0x12, nullptr, 0, 0, Complete, 0, 0, 0));
  Idle();
  link.Feed(Text("810"));
  Idle();
  link.Feed(Text("C0"));
  Idle();
  link.Feed(Text("2\r\n"));
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_REPLY);
  EXPECT_EQ(done[0].data, Bytes{0x02});
}

TEST_F(StdpTest, AmpAcknowledgeTextCompletes) {
  Make(kSTDP_AMP, true);
  ASSERT_TRUE(STDP_CMD_AMP(port, 0, 2, 0x01, nullptr, 0, 0, Complete, 0, 0, 0));
  Idle();
  link.Feed(Text("1001"));
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_REPLY);
}

TEST_F(StdpTest, AmpKillWritesTheStopLineWithAnEmptyQueue) {
  Make(kSTDP_AMP, true);
  STDP_PORT_KILL(&port);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(Written(), Text("STOP0000\n"));
}

TEST_F(StdpTest, ProbelDleAcknowledgeAndReply) {
  Make(kSTDP_PROBEL_DLE, true);
  ASSERT_TRUE(STDP_CMD_PROBEL(port, 0, 0x01, nullptr, 0, 0, Complete, 0, 0));
  ASSERT_TRUE(STDP_CMD_PROBEL(port, 0, 0x01, nullptr, 0, 0, Complete, 0, 0));
  Idle();
  link.Feed({0x10, 0x06});
  Idle();
  Idle();
  link.Feed({0x10, 0x02, 0x03, 0x10, 0x10, 0x02, 0xEB, 0x10, 0x03});
  Idle();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_TRUE(done[0].data.empty());
  EXPECT_EQ(done[1].data, (Bytes{0x03, 0x10, 0x02, 0xEB, 0x10, 0x03}));
}

// ---- the controller's own input: replies, the peer's other frames, input before a write ----

struct ControllerCase {
  const char* name;
  u32 protocol;
  Bytes wire;       // the command as written
  Bytes reply;      // its answer
  Bytes replyData;  // what the completion gets
  Bytes other;      // a frame the peer sends of its own accord
  u8 otherCommand;  // how the incoming hook sees it
  Bytes otherRest;  // its second byte and data
  bool completes;   // the framing hands replies to the completion
};
class StdpControllerTest : public StdpTest, public ::testing::WithParamInterface<ControllerCase> {
 protected:
  void QueueCase(u32 protocol) {
    switch (protocol) {
      case kSTDP_AMP: ASSERT_TRUE(STDP_CMD_AMP(port, 0, 2, 0x01, nullptr, 0, 0, Complete, 0, 0, 0)); break;
      case kSTDP_VSR: ASSERT_TRUE(STDP_CMD_VSR(port, 0, 0x61, 0, nullptr, 0, 0, Complete, 0, 0)); break;
      case kSTDP_VACP: Queue(0x10, 0x01); break;
      default: Queue(2, 0x01); break;
    }
  }
};

// Each protocol's controller still reads its replies as it did, and a frame the peer sends beside
// them (before the write, or after the reply in the same read) is neither taken as a reply nor
// lost: it goes to the incoming hook.
TEST_P(StdpControllerTest, RepliesCompleteAndOtherFramesGoToTheHook) {
  const ControllerCase& c = GetParam();
  Make(c.protocol, true, 1);
  QueueCase(c.protocol);
  QueueCase(c.protocol);
  link.Feed(c.other);  // waiting before the first write
  Idle(2);
  EXPECT_TRUE(done.empty()) << "input from before the write is no reply";
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0], std::make_pair(c.otherCommand, c.otherRest));
  EXPECT_EQ(Written(), c.wire);
  Bytes both = c.reply;
  both.insert(both.end(), c.other.begin(), c.other.end());
  link.Feed(both);
  Idle(2);
  EXPECT_EQ(incoming.size(), 2u) << "the frame after the reply in the same read";
  EXPECT_EQ(Written(), c.wire) << "the reply ended the first command, the second goes";
  if (c.completes) {
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].code, kSTDP_REPLY);
    EXPECT_EQ(done[0].data, c.replyData);
  }
  // A reply split over two reads still completes the second.
  const std::size_t half = c.reply.size() / 2;
  link.Feed(Bytes(c.reply.begin(), c.reply.begin() + long(half)));
  Idle();
  link.Feed(Bytes(c.reply.begin() + long(half), c.reply.end()));
  Idle();
  if (c.completes) {
    EXPECT_EQ(done.size(), 2u);
  }
  EXPECT_EQ(port->current, nullptr);
  EXPECT_EQ(incoming.size(), 2u);
}

const ControllerCase kControllers[] = {
    {"Vtr", kSTDP_VTR, {0x20, 0x01, 0x21}, {0x71, 0x20, 0x07, 0x98}, {0x07}, {0x71, 0x20, 0x05, 0x96}, 7,
     {0x20, 0x05}, true},
    {"Vdcp", kSTDP_VDCP, {0x02, 0x02, 0x21, 0x01, 0xDE}, {0x02, 0x03, 0x31, 0x05, 0x07, 0xC3}, {0x07},
     {0x02, 0x03, 0x31, 0x05, 0x09, 0xC1}, 0x31, {0x05, 0x09}, true},
    {"Amp", kSTDP_AMP, Text("CMDS00042001\n"), Text("810C02\n"), {0x02}, Text("810C05\n"), 8, {0x0C, 0x05}, true},
    {"Vsr", kSTDP_VSR, {0x02, 0x02, 0x60, 0x61, 0x3D}, {0x02, 0x03, 0x60, 0x61, 0x01, 0x3B}, {0x01},
     {0x02, 0x03, 0x60, 0x61, 0x02, 0x3A}, 0x61, {0x00, 0x02}, true},
    {"Vacp", kSTDP_VACP, {0x02, 0x10, 0x01}, {0x03, 0x10, 0x01, 0x07}, {0x07}, {0x03, 0x11, 0x02, 0x05}, 0x11,
     {0x02, 0x05}, false},
};
INSTANTIATE_TEST_SUITE_P(Framings, StdpControllerTest, ::testing::ValuesIn(kControllers),
                         [](const auto& info) { return std::string(info.param.name); });

// A partial frame left before a write is kept while it may still be finished, and given up once it
// is older than a frame may pause, so that the reply is not read as its rest.
TEST_F(StdpTest, ControllerGivesUpOnlyAStalePartialFrame) {
  Make(kSTDP_VTR, true);
  link.Feed({0x10});
  Idle();
  Queue(2, 0x01);
  Idle();
  EXPECT_EQ(Written(), (Bytes{0x20, 0x01, 0x21}));
  link.Feed({0x01, 0x11});
  Idle();
  ASSERT_EQ(done.size(), 1u) << "the frame begun before the write is the reply";
  EXPECT_EQ(done[0].code, kSTDP_REPLY);
  link.Feed({0x71, 0x20});
  Idle();
  Ticks(31);
  Queue(2, 0x01);
  Idle();
  EXPECT_EQ(Written(), (Bytes{0x20, 0x01, 0x21}));
  link.Feed({0x10, 0x01, 0x11});
  Idle();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].code, kSTDP_REPLY);
  EXPECT_EQ(port->badFrames, 0u);
}

// ---- Pro-Bel DLE: acknowledges both ways and the router's own messages ----

const Bytes kDleConnect = {0x10, 0x02, 0x02, 0x00, 0x00, 0x05, 0x03, 0x05, 0xF1, 0x10, 0x03};
const Bytes kDleConnected = {0x10, 0x02, 0x04, 0x00, 0x00, 0x05, 0x03, 0x05, 0xEF, 0x10, 0x03};
const Bytes kDleConnectedOther = {0x10, 0x02, 0x04, 0x00, 0x00, 0x06, 0x02, 0x05, 0xEF, 0x10, 0x03};
const Bytes kAck = {0x10, 0x06};
const Bytes kNak = {0x10, 0x15};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class StdpDleTest : public StdpTest {
 protected:
  void SetUp() override {
    StdpTest::SetUp();
    Make(kSTDP_PROBEL_DLE, true);
  }
  void Connect() {
    const u8 d[] = {0x00, 0x00, 0x05, 0x03};
    ASSERT_TRUE(STDP_CMD_PROBEL(port, FOURCC("SETX"), 0x02, d, 4, 0, Complete, 0, 0));
  }
};

// The acknowledge completes the connect and the connected message that follows it in the same read
// reaches the incoming hook, acknowledged in turn.
TEST_F(StdpDleTest, AcknowledgeAndConnectedInOneRead) {
  Connect();
  Idle();
  EXPECT_EQ(Written(), kDleConnect);
  link.Feed(Cat({kAck, kDleConnected}));
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_REPLY);
  EXPECT_TRUE(done[0].data.empty());
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].first, 0x04);
  EXPECT_EQ(incoming[0].second, (Bytes{0x00, 0x04, 0x00, 0x00, 0x05, 0x03, 0x05, 0xEF, 0x10, 0x03}));
  EXPECT_EQ(Written(), kAck);
  // The router's own reports, two in one read, each acknowledged; nothing waits for them.
  link.Feed(Cat({kDleConnectedOther, kDleConnected}));
  Idle();
  EXPECT_EQ(incoming.size(), 3u);
  EXPECT_EQ(Written(), Cat({kAck, kAck}));
  EXPECT_EQ(done.size(), 1u);
}

// A router that answers without an acknowledge: the connected message about the connect's
// crosspoint answers it; one about another crosspoint is the router's own and leaves it waiting.
TEST_F(StdpDleTest, ConnectedAnswersOnlyItsOwnConnect) {
  Connect();
  Idle();
  Written();
  link.Feed(kDleConnectedOther);
  Idle();
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(incoming.size(), 1u);
  EXPECT_NE(port->current, nullptr);
  link.Feed(kDleConnected);
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].data[0], 0x04);
  EXPECT_EQ(incoming.size(), 1u);
  EXPECT_EQ(Written(), Cat({kAck, kAck}));
}

// A damaged message is refused with a negative acknowledge and goes nowhere; a negative
// acknowledge from the router ends the command at once, and the message after it is still read.
TEST_F(StdpDleTest, BadMessagesAreRefusedAndARefusalIsReadAtOnce) {
  const Bytes badSum = {0x10, 0x02, 0x04, 0x00, 0x00, 0x05, 0x03, 0x05, 0xEE, 0x10, 0x03};
  const Bytes badCount = {0x10, 0x02, 0x04, 0x00, 0x00, 0x05, 0x03, 0x04, 0xF0, 0x10, 0x03};
  link.Feed(Cat({badSum, badCount}));
  Idle();
  EXPECT_TRUE(incoming.empty());
  EXPECT_EQ(Written(), Cat({kNak, kNak}));
  EXPECT_TRUE(WasLogged("[STDP] PRO-BEL Checksum Error"));
  EXPECT_EQ(port->badFrames, 2u);
  Connect();
  Idle();
  Written();
  link.Feed(Cat({kNak, kDleConnectedOther}));
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_REPLY);
  EXPECT_EQ(port->current, nullptr);
  EXPECT_EQ(incoming.size(), 1u);
  EXPECT_EQ(Written(), kAck);
}

// An acknowledge still being written holds the next command back (the pipe would refuse it).
TEST_F(StdpDleTest, CommandWaitsForAnAcknowledgeInFlight) {
  link.onWrite = [this] { link.doneState = 1; };  // each write stays outstanding
  link.Feed(kDleConnected);
  Connect();
  Idle(3);
  EXPECT_EQ(Written(), kAck);
  EXPECT_TRUE(done.empty()) << "the connect was not refused by a busy pipe";
  link.onWrite = nullptr;
  link.doneState = 0;
  Idle();
  EXPECT_EQ(Written(), kDleConnect);
  EXPECT_TRUE(done.empty());
}

TEST_F(StdpTest, SilentDeviceGetsFourWritesFourSecondsApartThenTheNextCommand) {
  Make(kSTDP_VTR, true);
  Queue(2, 0x01);
  Queue(2, 0x00);
  int writes = 0;
  for (int second = 0; second < 17; ++second) {
    Idle();
    writes += int(Written().size() / 3);
    if (!done.empty()) break;
    Ticks(60);
  }
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(writes, 4);
  EXPECT_EQ(done[0].code, kSTDP_NO_REPLY);
  EXPECT_EQ(CountEvents(kSTDP_EV_FAILED), 1);
  EXPECT_EQ(CountEvents(kSTDP_EV_WENT_OFFLINE), 0);
  Idle();
  EXPECT_EQ(Written(), (Bytes{0x20, 0x00, 0x20}));
}

TEST_F(StdpTest, FailingAfterAGoodReplyGoesOfflineAndFailsTheQueue) {
  Make(kSTDP_VTR, true);
  Queue(2, 0x01);
  Idle();
  link.Feed({0x10, 0x01, 0x11});
  Idle();
  Queue(2, 0x00, {}, FOURCC("stop"));
  Queue(2, 0x10, {}, FOURCC("ffwd"));
  Queue(2, 0x20, {}, FOURCC("rewi"));
  for (int i = 0; i < 5; ++i) {
    Idle();
    Ticks(4 * 60);
  }
  Idle();
  ASSERT_EQ(done.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(done[i].code, kSTDP_NO_REPLY);
  EXPECT_EQ(done[1].tag, FOURCC("stop"));
  EXPECT_EQ(CountEvents(kSTDP_EV_FAILED), 1);
  EXPECT_EQ(CountEvents(kSTDP_EV_WENT_OFFLINE), 1);
  EXPECT_EQ(port->queue, nullptr);
  EXPECT_FALSE(port->online);
}

TEST_F(StdpTest, EventHookThatClearsEveryOfferHoldsTheQueueBack) {
  Make(kSTDP_VTR, true);
  holdAll = true;
  Queue(2, 0x01);
  Queue(2, 0x00);
  Idle(3);
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(CountEvents(kSTDP_EV_OFFER), 6);
  EXPECT_EQ(CountEvents(kSTDP_EV_IDLE_OFFLINE) + CountEvents(kSTDP_EV_IDLE_ONLINE), 0);
  holdAll = false;
  Idle();
  EXPECT_EQ(Written(), (Bytes{0x20, 0x01, 0x21}));
}

TEST_F(StdpTest, SameReplaceKeyTwiceIsSentTwice) {
  Make(kSTDP_VTR, true);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(STDP_CMD_TYPE1(port, 0, 2, 0x01, nullptr, 0, 1, Complete, 0, 0));
  for (int i = 0; i < 2; ++i) {
    Idle();
    link.Feed({0x10, 0x01, 0x11});
    Idle();
  }
  EXPECT_EQ(done.size(), 2u);
}

TEST_F(StdpTest, DeviceRoleEvents) {
  Make(kSTDP_VTR, false);
  Idle(3);
  EXPECT_EQ(events, (std::vector<u32>{2, 2, 2}));
  events.clear();
  link.Feed({0x20, 0x01, 0x21});
  Idle();
  EXPECT_EQ(events, std::vector<u32>{5});
  events.clear();
  Ticks(14);
  Idle();
  EXPECT_TRUE(events.empty());
  Ticks(1);
  Idle();
  EXPECT_EQ(events, std::vector<u32>{3});
}

// In the device role every frame of one read reaches the owner, each once.
TEST_F(StdpTest, DeviceRoleDispatchesEveryFrameOfARead) {
  Make(kSTDP_VTR, false);
  link.Feed({0x20, 0x01, 0x21, 0x61, 0x20, 0x05, 0x86});
  Idle();
  ASSERT_EQ(incoming.size(), 2u);
  EXPECT_EQ(incoming[0], std::make_pair(u8(2), Bytes{0x01}));
  EXPECT_EQ(incoming[1], std::make_pair(u8(6), (Bytes{0x20, 0x05})));
}

TEST_F(StdpTest, DeviceRoleFrameSpanningReadsHoldsTheIdleEvent) {
  Make(kSTDP_VTR, false);
  link.Feed({0x61, 0x20});
  Idle();
  events.clear();
  Ticks(20);
  Idle();
  EXPECT_TRUE(events.empty()) << "a half-read frame is not silence";
  link.Feed({0x05, 0x86});
  Idle();
  ASSERT_EQ(incoming.size(), 1u);
}

TEST_F(StdpTest, DeviceRoleWritesQueuedAnswers) {
  Make(kSTDP_VTR, false);
  ASSERT_TRUE(STDP_CMD_TYPE1(port, 0, 1, 0x01, nullptr, 0, 0, nullptr, 0, 0));
  Idle();
  EXPECT_EQ(Written(), (Bytes{0x10, 0x01, 0x11}));
  EXPECT_EQ(port->current, nullptr);
}

TEST_F(StdpTest, KillEndsCurrentAndQueuedCommandsOnce) {
  Make(kSTDP_VTR, true);
  Queue(2, 0x01);
  Queue(2, 0x00);
  Queue(2, 0x10);
  Idle();
  STDP_PORT_KILL(&port);
  ASSERT_EQ(done.size(), 3u);
  for (const auto& d : done) EXPECT_EQ(d.code, kSTDP_NO_REPLY);
}

TEST_F(StdpTest, RefusedWriteFailsAtOnce) {
  Make(kSTDP_VTR, true);
  link.refuse = true;
  Queue(2, 0x01);
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_NO_REPLY);
  EXPECT_EQ(CountEvents(kSTDP_EV_WENT_OFFLINE), 0) << "it never was on-line";
}

// A refused write loses the device as surely as silence: an on-line port goes off-line at once
// and fails what waits behind it.
TEST_F(StdpTest, ARefusedWriteOnLineGoesOffLineAndFailsTheQueue) {
  Make(kSTDP_VTR, true);
  Queue(2, 0x01);
  Idle();
  link.Feed({0x10, 0x01, 0x11});
  Idle();
  ASSERT_TRUE(port->online);
  link.refuse = true;
  Queue(2, 0x00, {}, FOURCC("stop"));
  Queue(2, 0x10, {}, FOURCC("ffwd"));
  Idle();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[1].tag, FOURCC("stop"));
  EXPECT_EQ(done[2].tag, FOURCC("ffwd"));
  EXPECT_EQ(done[1].code, kSTDP_NO_REPLY);
  EXPECT_EQ(done[2].code, kSTDP_NO_REPLY);
  EXPECT_EQ(CountEvents(kSTDP_EV_WENT_OFFLINE), 1);
  EXPECT_FALSE(port->online);
  EXPECT_EQ(port->queue, nullptr);
}

// A pipe whose last write failed refuses writes until it opens again: one that reconnects by
// itself is closed as broken, opens again after its pause, and the next command goes out.
TEST_F(StdpTest, AFailedWriteStateClosesAReconnectingPipeWhichThenTakesCommandsAgain) {
  Make(kSTDP_VTR, true);
  pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
  link.doneState = -3;  // the transport's last write failed
  Queue(2, 0x01);
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_NO_REPLY);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_TRUE(pipe->flags & kCLS_PIPE_F_BROKEN);
  EXPECT_TRUE(WasLogged("[STDP] Write failed, reconnecting"));
  link.doneState = 0;
  Advance(11);
  Pump();
  ASSERT_TRUE(CLS_PIPE_IS_OPEN(pipe));
  Written();
  Queue(2, 0x01);
  Idle();
  EXPECT_EQ(Written(), (Bytes{0x20, 0x01, 0x21}));
}

// The kill returns at once, even with a write that never ends and a clock that stands still.
TEST_F(StdpTest, KillDoesNotWaitForAWriteInFlight) {
  for (u32 protocol : {kSTDP_VTR, kSTDP_AMP}) {
    Make(protocol, true);
    // Once something is written the write stays outstanding.
    pipe->writeDone = [](CLS_PIPE* p) -> i16 { return MEM_LINK_OF(p)->writes.empty() ? 0 : 1; };
    Queue(2, 0x01);
    Queue(2, 0x00);
    Idle();
    ASSERT_TRUE(port->writePending) << protocol;
    const size_t writes = link.writes.size();
    STDP_PORT_KILL(&port);
    EXPECT_EQ(port, nullptr);
    ASSERT_EQ(done.size(), 2u) << protocol;
    EXPECT_EQ(link.writes.size(), writes) << "nothing written behind a write still under way";
    EXPECT_EQ(WasLogged("[STDP] AMP stop line not sent"), protocol == kSTDP_AMP);
    done.clear();
    link = MemLink{};
  }
}

TEST_F(StdpTest, VacpControllerRepliesComplete) {
  Make(kSTDP_VACP, true);
  Queue(0x20, 0x05, {0x01});
  Idle();
  EXPECT_EQ(Written(), (Bytes{0x03, 0x20, 0x05, 0x01}));
  link.Feed({0x04, 0x21, 0x05, 0xAA, 0xBB});
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_REPLY);
  EXPECT_EQ(done[0].data, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(port->current, nullptr);
}

TEST_F(StdpTest, TooLongCommandsAreRefusedOrFailed) {
  Make(kSTDP_VTR, true);
  u8 big[300] = {};
  EXPECT_EQ(STDP_CMD_AMP(port, 0, 2, 1, big, 300, 0, Complete, 0, 0, 1), 0);
  Queue(2, 0x01, Bytes(16, 0));  // the 9-pin count holds at most 15
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, kSTDP_NO_REPLY);
  EXPECT_TRUE(Written().empty());
}

TEST_F(StdpTest, UnknownProtocolMakesNoPort) {
  StdpParams p{};
  p.protocol = 2;
  EXPECT_EQ(STDP_PORT_NEW(&p, nullptr, nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
