// The Rudodud router's protocol types against a scripted router on a pseudo-terminal: the frames
// each type builds for commands and status requests, how its replies are judged and decoded, the
// lines forced at open, and what a short or malformed reply does.
#include "routers/mtrx_fixture.h"

namespace {

// Each test opens one protocol type, reads what the device sends with Wire, plays the router with
// Reply and checks the sources, events and log lines that result. The request in flight is
// device->current; it is null once a reply has been judged complete, which is how the tests tell a
// partial answer from a finished one. A request must have left through Wire before Reply can
// answer it, and the clock must be moved on before the next status request is due.
class MtrxProtoTest : public MtrxTest {
 protected:
  // Status requests go at most every 30 ticks, so that a test sees one request at a time.
  void SetUp() override {
    // The base fixture loads the default settings, so it has to run before the options are
    // changed; the pause in ticks starts at bit 17.
    MtrxTest::SetUp();
    settings.options = 30u << 17;
  }
  bool LoggedLine(const std::string& a) { return LoggedContains(Logged(), a); }
  // The status request for an output, sent out of turn.
  void Ask(u16 firstOutput) {
    for (MtrxQueueEntry* e = device->statusList; e; e = e->next)
      if (e->firstOutput == firstOutput) {
        // The request is made current by hand so that the reply fed in next is judged against it.
        device->current = e;
        ASSERT_EQ(_MTRX_Q_TXD(device, e), 1);
        return;
      }
    FAIL() << "no status request for output " << firstOutput;
  }
};

// ---- frames ----

struct FrameCase {
  const char* name;
  u16 type;
  // Runs on the default settings before the device is opened; null keeps the defaults.
  void (*tweak)(MtrxSettings&);
  i16 output, source, layer;
  // A std::string keeps the zero bytes that many frames contain.
  std::string frame;
};

class MtrxFrameTest : public MtrxProtoTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(MtrxFrameTest, ACommandGoesOutAsTheTypeFramesIt) {
  const FrameCase& c = GetParam();
  if (c.tweak) c.tweak(settings);
  Open(c.type);
  // No idle pass has run in the test so far, so the command gets ahead of the first status
  // request. Wire also adds whatever arrives after the expected length, so a frame that is too
  // long fails as well.
  EXPECT_EQ(MTRX_SET_CROSS(device, c.output, c.source, c.layer), 1);
  EXPECT_EQ(Wire(c.frame.size()), Hex(c.frame));
}

// With address mode 1 type 2 leaves out the unit prefix /01 in front of its commands.
void ModeOne(MtrxSettings& s) { s.addressMode = 1; }
// Sources up to 16 are packed with the output into one byte, source 3 and output 5 giving 35,
// where 16 becomes nibble 0. Source 17 needs the wide form with a byte for each. The second byte
// counts the bytes between itself and the last, and the last brings the sum from the count on to
// zero: 05 + 31 + 00 + 01 + 20 + 35 is 8C, and 100 - 8C is 74.
void SonyLayer(MtrxSettings& s) {
  s.inputs = 32;
  s.numIn[0] = 32;
  s.numOut[0] = 16;
}
// Type 7 puts the number of characters that follow after its unit 01: D020503A has 8 and gives
// 0108. The fourth layer gets no D entry, which leaves the closing A alone and a count of 01.
void FourLayers(MtrxSettings& s) { s.layers = 4; }
void TwoLayers(MtrxSettings& s) { s.layers = 2; }
// Changes the first byte of a type 12 command from A1 to 92.
void OptionBit(MtrxSettings& s) {
  s.options |= 0x80000000u;
  s.devNum = 2;
}
// With a single output type 11 uses the short form SEP05, which names no output.
void OneOutput(MtrxSettings& s) { s.outputs = 1; }

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The numbers are output, source and layer, all counted from 1, with layer 0 for all
// layers; several types send them less one, as type 12 does with 02 04 for output 3 and source 5.
INSTANTIATE_TEST_SUITE_P(
    Types, MtrxFrameTest,
    ::testing::Values(
        FrameCase{"SlxModeOne", 2, ModeOne, 3, 5, 1, "A5O3\r"},
        FrameCase{"SlxUnitPrefix", 2, nullptr, 3, 5, 1, "/01A5O3\r"},
        FrameCase{"SlxAllLayers", 2, ModeOne, 3, 5, 0, "I5O3\r"},
        FrameCase{"SonyPacked", 4, SonyLayer, 5, 3, 1, B({0x02, 0x05, 0x31, 0x00, 0x01, 0x20, 0x35, 0x74})},
        FrameCase{"SonySixteen", 4, SonyLayer, 16, 16, 1, B({0x02, 0x05, 0x31, 0x00, 0x01, 0x20, 0x00, 0xA9})},
        FrameCase{"SonyWide", 4, SonyLayer, 5, 17, 1, B({0x02, 0x06, 0x31, 0x00, 0x01, 0x22, 0x11, 0x05, 0x90})},
        FrameCase{"TypeFiveOneLayer", 5, nullptr, 1, 1, 1, B({0x11, 0x80, 0x20, 0xB1})},
        FrameCase{"TypeFiveFirstLayer", 5, TwoLayers, 1, 1, 1, B({0x11, 0xA0, 0x60, 0x90, 0x40, 0xB1})},
        FrameCase{"TypeFiveSecondLayer", 5, TwoLayers, 1, 1, 2, B({0x11, 0xA0, 0x60, 0xB1})},
        FrameCase{"NuvraVantor", 6, nullptr, 3, 5, 1, B({0x02, 0x00, 0x03, 0x05, 0x0A})},
        FrameCase{"GvgPerformer", 7, FourLayers, 3, 5, 2, "\r0108D020503A"},
        FrameCase{"GvgPerformerFourthLayer", 7, FourLayers, 3, 5, 4, "\r0101A"},
        FrameCase{"GvgNative", 8, nullptr, 3, 5, 1,
                  B({0x01, 0x4E, 0x30, 0x54, 0x49, 0x09, 0x30, 0x30, 0x30, 0x32, 0x09, 0x30, 0x30, 0x30, 0x34,
                     0x09, 0x30, 0x30, 0x30, 0x30, 0x38, 0x34, 0x04})},
        FrameCase{"LeitchAllLayers", 9, TwoLayers, 3, 5, 0, "@ !\rT F\rx0:5,3/1:5,3\r"},
        FrameCase{"LeitchOneLayer", 9, TwoLayers, 3, 5, 2, "@ !\rT F\rx1:5,3\r"},
        FrameCase{"Pesa", 10, TwoLayers, 7, 12, 1, "H00701201205\r\n"},
        FrameCase{"TypeElevenOneOutput", 11, OneOutput, 1, 5, 1, "\x02SEP05\x03\x02ST\x03"},
        FrameCase{"TypeEleven", 11, nullptr, 12, 5, 1, "\x02SEO12I05\x03\x02ST\x03"},
        FrameCase{"TypeTwelve", 12, nullptr, 3, 5, 1, B({0xA1, 0x02, 0x04})},
        FrameCase{"TypeTwelveOption", 12, OptionBit, 1, 1, 1, B({0x92, 0x00, 0x00})}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// ---- replies ----

TEST_F(MtrxProtoTest, SlxLogsItsAnswersAndReadsItsStatusLine) {
  settings.addressMode = 1;
  settings.layers = 2;
  Open(2);
  Logged();
  ASSERT_EQ(MTRX_SET_CROSS(device, 3, 5, 1), 1);
  EXPECT_EQ(Wire(5), Hex("A5O3\r"));
  Reply("\r\nOK\r\n");
  EXPECT_TRUE(LoggedLine("MTX] SLX OK"));
  EXPECT_EQ(Wire(3), Hex("SA\r")) << "the answer ended the command";
  Reply("\r\nL");
  EXPECT_NE(device->current, nullptr) << "a status line waits for its 25 bytes";
  // From the L on, the two pieces make 25 bytes: 1 + 11 + 2 + 1 + 2 + 6 + 2. The source of layer 1
  // is at offset 12 of the line, that of layer 2 at offset 15.
  Reply("xxxxxxxxxxx07x09xxxxxx\r\n");
  EXPECT_EQ(device->current, nullptr);
  EXPECT_EQ(Source(1, 1), 7);
  EXPECT_EQ(Source(2, 1), 9);
  ASSERT_EQ(MTRX_SET_CROSS(device, 4, 2, 2), 1);
  Wire(5);
  Reply("\r\n?\r\n");
  EXPECT_TRUE(LoggedLine("MTX] SLX Error"));
}

TEST_F(MtrxProtoTest, SonyPackedStatusSetsOutputsAndAWrongUnitChangesNothing) {
  settings.outputs = 4;
  settings.numOut[0] = 4;
  settings.numIn[0] = 16;
  Open(4);
  EXPECT_EQ(Wire(8), Hex(B({0x02, 0x05, 0x31, 0x00, 0x01, 0x61, 0xFF, 0x69})));
  Logged();
  // The same frame as the good one below except for the unit byte, 02 in place of 00.
  Reply(B({0x02, 0x07, 0x31, 0x02, 0x01, 0x71, 0x00, 0x21, 0x03, 0x32}));
  EXPECT_TRUE(LoggedLine("[MTX] Invalid Router Unit Address 2 received"));
  EXPECT_EQ(Source(1, 1), 0);
  // One tick more than the pause, so that the next status request is due.
  Ticks(31);
  Idle();
  Wire(8);
  Reply(B({0x02, 0x07, 0x31, 0x00, 0x01, 0x71, 0x00, 0x21, 0x03, 0x32}));
  // Two outputs share a byte, the lower one in the low nibble: 21 is source 1 for output 1 and
  // source 2 for output 2, and 03 is source 3 for output 3 and nibble 0 for output 4.
  EXPECT_EQ(Source(1, 1), 1);
  EXPECT_EQ(Source(1, 2), 2);
  EXPECT_EQ(Source(1, 3), 3);
  EXPECT_EQ(Source(1, 4), 16) << "a nibble of 0 is source 16";
  // A frame too short for the outputs reports none: nothing is read past its end.
  events.clear();
  Ticks(31);
  Idle();
  Wire(8);
  Reply(B({0x02, 0x04, 0x31, 0x00, 0x01, 0x71, 0x59}));
  EXPECT_EQ(device->current, nullptr);
  EXPECT_TRUE(events.empty());
}

TEST_F(MtrxProtoTest, SonyWideStatusAsksForItsChunkAndReadsPairs) {
  settings.inputs = settings.outputs = 32;
  settings.numIn[0] = settings.numOut[0] = 20;
  settings.chunkSize = 4;
  settings.offsetIn[0] = 1;
  Open(4);
  EXPECT_EQ(Wire(11), Hex(B({0x02, 0x08, 0x31, 0x00, 0x01, 0x62, 0x01, 0x02, 0x03, 0x04, 0x5A})));
  // After the 72 come pairs of source and output. 04 02 is source 4 less the offset 1 on output 2;
  // 16 03 is source 22 less 1, and 21 is past the 20 inputs of the layer.
  Reply(B({0x02, 0x08, 0x31, 0x00, 0x01, 0x72, 0x04, 0x02, 0x16, 0x03, 0x35}));
  EXPECT_EQ(Source(1, 2), 3) << "the input offset comes off the source";
  EXPECT_EQ(Source(1, 3), 0) << "sources beyond the layer's inputs are dropped";
  Ticks(31);
  Idle();
  Wire(11);
  Logged();
  Reply(B({0x06}));
  EXPECT_TRUE(LoggedLine("[MTX] Unexpected response data"));
}

TEST_F(MtrxProtoTest, TypeFiveJudgesTheLengthOfTheFirstPiece) {
  Open(5);
  ASSERT_EQ(MTRX_SET_CROSS(device, 1, 1, 1), 1);
  Wire(4);
  // The content plays no part: 10 bytes are taken as the answer, 11 as a refusal and 4 as neither,
  // and each of them ends the command.
  Reply(std::string(10, 'x'));
  EXPECT_EQ(device->current, nullptr);
  ASSERT_EQ(MTRX_SET_CROSS(device, 2, 1, 1), 1);
  Wire(4);
  Logged();
  Reply(std::string(11, 'x'));
  EXPECT_TRUE(LoggedLine("[MTX] Received NAK"));
  ASSERT_EQ(MTRX_SET_CROSS(device, 3, 1, 1), 1);
  Wire(4);
  Reply(std::string(4, 'x'));
  EXPECT_TRUE(LoggedLine("[MTX] Unexpected response data"));
  EXPECT_EQ(device->current, nullptr);
}

TEST_F(MtrxProtoTest, GvgPerformerReadsItsStatusEntries) {
  settings.layers = 3;
  Open(7);
  EXPECT_EQ(Wire(6), Hex("\r0103Q01"));
  // The count 12 is hexadecimal, 18 characters: xx and two entries of 8. An entry holds level,
  // source and output, so 010203 is source 2 on output 3 of level 1.
  Reply("\r0112xxSx010203Sx000504");
  EXPECT_EQ(device->current, nullptr);
  EXPECT_EQ(Source(1, 3), 2);
  for (u16 l = 1; l <= 3; ++l) EXPECT_EQ(Source(l, 4), 5) << "level 0 is every level";
  // A command has no reply: the next request waits only for the pause.
  ASSERT_EQ(MTRX_SET_CROSS(device, 3, 5, 1), 1);
  // Ten ticks are less than the 30 of the status pause, so only the command may go out.
  Ticks(10);
  EXPECT_EQ(Wire(13), Hex("\r0108D010503A"));
  EXPECT_EQ(device->current, nullptr);
}

TEST_F(MtrxProtoTest, GvgNativeAsksOnceForItsDumpThenQueriesAndAcknowledgesEveryMessage) {
  settings.layers = 2;
  Open(8);
  // The two characters before the closing 04 are a check value in hex that brings the sum from N
  // on to zero modulo 256: the sum is 158, and 100 - 58 is A8. Wire waits for 8 bytes and picks up
  // the other two in its last read.
  EXPECT_EQ(Wire(8), Hex(B({0x01, 'N', '0', 'B', 'K', 0x09, 'D', 'A', '8', 0x04})));
  Ticks(30);
  Idle();
  EXPECT_EQ(Wire(7), Hex(B({0x01, 'N', '0', 'Q', 'J', 'E', '7', 0x04})));
  // Output and source count from 0, so 0004 and 9 are output 5 and source 10. The middle field 00
  // sets both layers, while the 01 further down sets layer 1 alone.
  Reply(std::string("\x06\x01N0JQ\t0004\t00\t00000009") + "XX\x04");
  EXPECT_EQ(Source(1, 5), 10);
  EXPECT_EQ(Source(2, 5), 10);
  EXPECT_EQ(Wire(1), "06");
  events.clear();
  Reply("\x01N0JQ\x04");
  EXPECT_EQ(Wire(1), "06") << "a short message is acknowledged";
  EXPECT_TRUE(events.empty()) << "and reports nothing";
  Logged();
  Reply("\x15\x01\x02\x03");
  EXPECT_TRUE(LoggedLine("[MTX] Nack"));
  Reply("\x01N0JQ\t0004\t01\t00000002XX\x04");
  EXPECT_EQ(Source(1, 5), 3);
  EXPECT_EQ(Source(2, 5), 10);
}

TEST_F(MtrxProtoTest, LeitchGreetsAndReadsLevelLines) {
  settings.layers = 2;
  Open(9);
  EXPECT_EQ(Wire(11), Hex("@ !\rT F\rr\r")) << "the opening lines, then the status request";
  // Levels count from 0, and a pair is output then source, the reverse of the command's order. 0:5
  // names output 0, which does not exist, and is dropped; text before the first Level line belongs
  // to no layer.
  Reply("junk 1:2\r\nLevel 0\r\n  1:2 3:4 0:5\r\n");
  EXPECT_NE(device->current, nullptr);
  Reply("Level 1x\r\n2,7\r\n>");
  EXPECT_EQ(device->current, nullptr);
  EXPECT_EQ(Source(1, 1), 2);
  EXPECT_EQ(Source(1, 3), 4);
  EXPECT_EQ(Source(2, 2), 7);
  EXPECT_EQ(Source(1, 5), 0);
  // A command's reply is complete at its prompt; the type waits 10 s for one.
  ASSERT_EQ(MTRX_SET_CROSS(device, 3, 5, 1), 1);
  Wire(7);
  // 10 s are 600 ticks, so the command is still just inside its time.
  Ticks(599);
  Idle();
  EXPECT_NE(device->current, nullptr);
  Reply(">");
  EXPECT_EQ(Wire(2), Hex("r\r")) << "the prompt ended the command";
}

TEST_F(MtrxProtoTest, PesaStatusAndAnswers) {
  Open(10);
  Wire(8);
  Ask(7);
  EXPECT_EQ(Wire(8), Hex("Y007?0\r\n"));
  // Output 7 and source 12, each in three digits, with two characters between them.
  Reply("007..012\r\n");
  EXPECT_EQ(Source(1, 7), 12);
  Logged();
  for (const char* answer : {"E\r\n", "L\r\n", "N\r\n"}) {
    ASSERT_EQ(MTRX_SET_CROSS(device, 2, 2, 1), 1);
    Wire(10);
    Reply(answer);
  }
  // The log is taken once and then searched for all three texts, since a fresh call is used
  // elsewhere to drop old lines.
  const std::vector<std::string> lines = Logged();
  for (const char* text : {"[MTX] Error", "[MTX] Locked", "[MTX] Not Allowed"})
    EXPECT_TRUE(LoggedContains(lines, text)) << text;
}

TEST_F(MtrxProtoTest, TypeElevenStatusOfOneOutput) {
  settings.outputs = 1;
  Open(11);
  EXPECT_EQ(Wire(4), Hex("\x02ST\x03"));
  // The reply breaks between the two digits of source 07, so nothing may be decoded before the
  // closing 03.
  Reply("\x02xxxxxxxxxx0");
  EXPECT_NE(device->current, nullptr);
  Reply("7\x03");
  EXPECT_EQ(Source(1, 1), 7);
}

TEST_F(MtrxProtoTest, TypeTwelveRecordsWholeMessagesUntilTheLastOutput) {
  settings.outputs = 4;
  Open(12);
  EXPECT_EQ(Wire(2), Hex(B({0xC1, 0x00})));
  // A0 02 04 is one whole message, output 3 and source 5, each sent less one. The bytes 55 and 00
  // start no message and are passed over; the second reply then brings output 4, the last one,
  // which ends the request.
  Reply(B({0xA0, 0x02, 0x04, 0x55, 0x00}));
  EXPECT_EQ(Source(1, 3), 5);
  EXPECT_NE(device->current, nullptr) << "waiting for the last output";
  Reply(B({0x00, 0x90, 0x03, 0x01}));
  EXPECT_EQ(Source(1, 4), 2);
  EXPECT_EQ(device->current, nullptr);
}

TEST_F(MtrxProtoTest, TypesForceTheirLineBeforeTheyOpen) {
  struct Line {
    u16 type;
    u8 speed, parity, handshake;
    u16 packet;
  };
  for (const Line& l : {Line{4, 12, 2, 1, 512}, Line{5, 7, 3, 3, 2000}, Line{9, 7, 1, 1, 2000}, Line{10, 7, 2, 3, 100}}) {
    C_CON* con = Port(0);
    // Presets values that the forced ones mostly differ from. For type 10 the expected packet size
    // of 100 is the preset, so that type leaves it alone.
    con->settings = C_SERIAL_SETTINGS{7, 2, 2, 3, 3, 0, 0, 0, 0, 0};
    con->packetSize = 100;
    Open(l.type);
    EXPECT_EQ(con->settings.speed, l.speed) << l.type;
    EXPECT_EQ(con->settings.parity, l.parity) << l.type;
    EXPECT_EQ(con->settings.handshake, l.handshake) << l.type;
    EXPECT_EQ(con->packetSize, l.packet) << l.type;
    EXPECT_EQ(con->settings.dataBits, l.type == 10 ? 2 : 4) << l.type;
    MTRX_DISPOSE(&device);
    // Drops what the device sent while open, so that the next type starts with an empty pty.
    ReadFarNow(far[0]);
  }
}

}  // namespace
