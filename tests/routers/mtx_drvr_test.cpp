// The text-protocol drivers against a scripted router on a pseudo-terminal: the frames they write,
// the reports they record, their deadlines, the line they set and the errors they log.
#include <functional>

#include "routers/mtx_fixture.h"

namespace {

struct FrameCase {
  const char* name;
  u32 make;
  // May be null. It runs before Open, so the driver starts with the changed settings.
  std::function<void(MtxSettings&)> tweak;
  std::string opening;    // what the router writes when the line opens
  std::string reply;      // what the far end answers first (if anything)
  std::string afterReply; // and what the router writes to that
  u32 waitSeconds;        // how long the router holds its queue after opening
  u16 destination, source, level;
  std::string frame;
};

// The "21" before the closing 0x04 is the check: the bytes between 0x01 and it add up to 0x3DF,
// and 0x100 - 0xDF = 0x21.
const std::string kRclOpen = std::string("\x01R000000") + "0000FFFFRC" + "21\x04";

class MtxFrameTest : public MtxWireTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(MtxFrameTest, WritesTheFrame) {
  const FrameCase& c = GetParam();
  if (c.tweak) c.tweak(settings);
  Open(c.make, c.opening);
  if (!c.reply.empty()) {
    Feed(c.reply);
    ExpectWire(c.afterReply);
  }
  if (c.waitSeconds) {
    // Goes one microsecond past the wait, reckoned in 64 bits so that a long wait cannot overflow.
    OS_CLOCK_ADVANCE_US(u64(c.waitSeconds) * 1000000 + 1);
    Idle();
  }
  EXPECT_TRUE(MTX_SET_CROSS(router, c.destination, c.source, c.level, 0));
  ExpectWire(c.frame);
}

// Leitch, Kramer 2K and Quartz spell a set on all levels as one frame per level, so two levels
// mean two frames in the expected text.
void TwoLevels(MtxSettings& s) { s.levelCount = 2; }
// At this size Vortex writes each number as one digit, "V53"; with 16 destinations it takes two,
// "V0503".
void Eight(MtxSettings& s) {
  s.levels[0].destinations = 8;
  s.levels[0].sources = 8;
}

// The makes number differently. Philips counts from 0 in decimal, so destination 5 and source 13
// become 004 and 012; the long Leitch form counts from 0 in hex, so 18 and 11 become 0011 and
// 000A; Quartz writes 5,3 as they are. An input offset of -1 takes source 1 below the first input
// and gives X. The name of a case becomes part of the test's name, so it must be unique and hold
// no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Makes, MtxFrameTest,
    ::testing::Values(
        FrameCase{"Philips", 19, nullptr, "ZA\r", "ZA\r", "ZW999\r", 0, 5, 13, 1, "ZS0040121\r"},
        FrameCase{"PhilipsAllLevels", 19, nullptr, "ZA\r", "ZA\r", "ZW999\r", 0, 5, 3, 0, "ZS004002\r"},
        FrameCase{"Klotz", 22, nullptr, "ZA\r\n", "", "", 0, 5, 3, 1, "ZC004002\r\n"},
        FrameCase{"LeitchLong", 6, TwoLevels, "\r", "", "", 0, 1, 1, 1, "@ X:0/0000,0000\r"},
        FrameCase{"LeitchLongAllLevels", 6, TwoLevels, "\r", "", "", 0, 18, 11, 0,
                  "@ X:0/0011,000A\r@ X:1/0011,000A\r"},
        FrameCase{"LeitchLongOff", 6, [](MtxSettings& s) { s.levels[0].inputOffset = -1; }, "\r", "", "", 0, 1,
                  1, 1, "@ X:0/0000,X\r"},
        FrameCase{"LeitchShort", 24, nullptr, "\r", "", "", 0, 1, 1, 1, "X:0/0,0\r"},
        FrameCase{"Pesa", 9, nullptr, "Z5:\r\n", "", "", 0, 1, 3, 1, "H001=9\r\n"},
        FrameCase{"PesaUnit", 9, [](MtxSettings& s) { s.devId = 1; }, "0Z5:\r\n", "", "", 0, 5, 3, 1,
                  "01H0050>\r\n"},
        FrameCase{"Quartz", 14, nullptr, ".#01\r", "", "", 0, 5, 3, 1, ".SV5,3\r"},
        FrameCase{"QuartzSecondLevel", 14, nullptr, ".#01\r", "", "", 0, 5, 3, 2, ".SA5,3\r"},
        FrameCase{"Kramer2K", 16, nullptr, "", "", "", 0, 5, 3, 1, "\x01\x85\x83\x81"},
        FrameCase{"Kramer2KAllLevels", 16, TwoLevels, "", "", "", 0, 5, 3, 0, "\x01\x85\x83\x81\x02\x85\x83\x81"},
        FrameCase{"QuartzAllLevels", 14, TwoLevels, ".#01\r", "", "", 0, 5, 3, 0, ".SV5,3\r.SA5,3\r"},
        FrameCase{"KramerSD7308", 17, [](MtxSettings& s) { s.pollInterval = 0; }, "\r", "", "", 0, 5, 3, 1,
                  "\x03"},
        FrameCase{"KramerAscii", 32, nullptr, "", "", "", 0, 5, 3, 1, "**Y5,3!!"},
        FrameCase{"VortexSmall", 18, Eight, "D\r", "", "", 10, 5, 3, 1, "V53\r"},
        FrameCase{"VortexAllLevels", 18, Eight, "D\r", "", "", 10, 5, 3, 0, "B53\r"},
        FrameCase{"VortexLarge", 18, [](MtxSettings& s) { s.levels[0].destinations = 16; }, "D\r", "", "", 10, 5,
                  3, 1, "V0503\r"},
        FrameCase{"Sigma", 26, nullptr, "", "", "", 0, 5, 3, 1, "A3O5\r"},
        FrameCase{"SigmaUnit", 26, [](MtxSettings& s) { s.devId = 2; }, "", "", "", 0, 5, 3, 1, "/02A3O5\r"},
        FrameCase{"SigmaAllLevels", 26, nullptr, "", "", "", 0, 5, 3, 0, "I3O5\r"},
        FrameCase{"GvgRcl", 33, nullptr, kRclOpen, "", "", 0, 5, 3, 1,
                  std::string("\x01R000001") + "0000FFFFTI\t\t00:0005\t00:0003" + "41\x04"}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// ---- reports ----

TEST_F(MtxWireTest, PhilipsReportsSetAndClearCrosspoints) {
  Open(kMTX_MAKE_PHILIPS, "ZA\r");
  // 004 and 002 count from 0, giving destination 5 and source 3; the digits after them, 1 and 2,
  // are the levels.
  Feed("ZR00400212\r");
  EXPECT_EQ(Get(5, 1), 3);
  EXPECT_EQ(Get(5, 2), 3);
  EXPECT_EQ(Get(5, 3), 0);
  owner.changes.clear();
  Feed("ZR 004 999 12\r\n");  // spaces and line feeds do not count
  // 999 means no source and is recorded as 0.
  EXPECT_EQ(Get(5, 1), 0);
  EXPECT_EQ(Get(5, 2), 0);
  ASSERT_EQ(owner.changes.size(), 2u);
  EXPECT_EQ(owner.changes[0].destination, 5);
  EXPECT_EQ(owner.changes[1].level, 2);
  Feed("ZR0049991\r");
  EXPECT_EQ(owner.changes.size(), 2u) << "a repeated report raises nothing";
  // Reports cut short, letters inside a number, a missing level digit, a lower-case command and an
  // unknown one.
  for (const char* junk : {"ZR\r", "ZR0\r", "ZRx04003\r", "ZR00400\r", "ZR004abc1\r", "zr0040031\r", "ZQ\r"})
    Feed(junk);
  EXPECT_EQ(owner.changes.size(), 2u) << "malformed reports are dropped";
}

TEST_F(MtxWireTest, LeitchStatusLines) {
  settings.levelCount = 2;
  Open(kMTX_MAKE_LEITCH, "\r");
  Feed(">");
  // The prompt sets off the start-up commands, which end with one status request per level,
  // numbered from 0.
  ExpectWire("@ ?\rT F\r@ S?0\r@ S?1\r");
  // The first digit is the level, the rest the output in hex, and all count from 0: 1A,3 is level
  // 2, output 11, source 4.
  Feed("S:1A,3\r");
  EXPECT_EQ(Get(11, 2), 4);
  Feed("S:1A,X\r");
  EXPECT_EQ(Get(11, 2), 0);
  Feed("S:00,1F\r");
  EXPECT_EQ(Get(1, 1), 32);
  owner.changes.clear();
  // Lower-case hex digits are among the forms turned down, as are an unknown level and an output
  // that is too long.
  for (const char* junk : {"S:\r", "S:1,\r", "S:1A\r", "S:Z1,1\r", "S:1a,1\r", "S:11,\r", "S:112345,1\r"})
    Feed(junk);
  EXPECT_TRUE(owner.changes.empty());
}

TEST_F(MtxWireTest, LeitchShortFormInitAndWireLimits) {
  Open(kMTX_MAKE_LEITCH_SHORT, "\r");
  // The prompt is found behind other text; the second prompt, below, must not start the commands
  // again.
  Feed("junk>");
  ExpectWire("@ !\rT F\r");
  Feed(">");
  ExpectWire("") ;
  EXPECT_TRUE(MTX_SET_CROSS(router, 16, 16, 1, 0));
  ExpectWire("X:0/F,F\r");
  EXPECT_FALSE(MTX_SET_CROSS(router, 17, 1, 1, 0)) << "17 cannot be written as one hex digit";
  EXPECT_FALSE(MTX_SET_CROSS(router, 1, 17, 1, 0));
  EXPECT_FALSE(MTX_SET_CROSS(router, 1, 0, 1, 0)) << "source 0 is refused";
  ExpectWire("");
  // Sets that were refused must leave no crosspoint behind either.
  EXPECT_EQ(Get(17, 1), 0);
  EXPECT_EQ(Get(1, 1), 0);
}

TEST_F(MtxWireTest, VortexOutputLinesAndEchoes) {
  Open(kMTX_MAKE_VORTEX, "D\r");
  Feed("OUTPUT 5 VIDEO 3 AUDIO 4\r");
  // VIDEO is level 1 and AUDIO level 2; with different sources the other levels stay as they were.
  EXPECT_EQ(Get(5, 1), 3);
  EXPECT_EQ(Get(5, 2), 4);
  EXPECT_EQ(Get(5, 3), 0);
  owner.changes.clear();
  Feed("OUTPUT 6 VIDEO 2 AUDIO 2\r");
  EXPECT_EQ(owner.changes.size(), 4u) << "equal sources once for all levels";
  for (u16 l = 1; l <= 4; ++l) EXPECT_EQ(Get(6, l), 2);
  Feed("OUTPUT 7 VIDEO 9\r");
  EXPECT_EQ(Get(7, 1), 9);
  EXPECT_EQ(Get(7, 2), 0);
  // Four digits split two and two, so this is output 7 from source 2, and A names level 2.
  Feed("A0702\r");
  EXPECT_EQ(Get(7, 2), 2);
  EXPECT_NE(router->busy & kMTX_BUSY_COMMAND, 0u) << "an echo waits for DONE";
  Feed("DONE\r");
  EXPECT_EQ(router->busy, 0u);
  // Two digits split one and one: output 8 from source 1.
  Feed("V81\r");
  EXPECT_EQ(Get(8, 1), 1);
  Logged();
  // Seven digits fit neither form, so the line is logged and not recorded.
  Feed("V1234567\r");
  EXPECT_TRUE(LoggedLine("[MTX VORTEX] Crosspoint Set", "V1234567"));
  owner.changes.clear();
  for (const char* junk : {"OUTPUT\r", "OUTPUT 0 VIDEO 1\r", "OUTPUT 99999999 VIDEO 1\r", "V0\r", "X12\r"}) Feed(junk);
  EXPECT_TRUE(owner.changes.empty());
}

TEST_F(MtxWireTest, QuartzUsesOneNumberingForSetsRequestsAndReports) {
  Open(kMTX_MAKE_QUARTZ, ".#01\r");
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  ExpectWire(".SV5,3\r");
  owner.changes.clear();
  Feed(".UV5,3\r");  // the router's report of that set
  EXPECT_EQ(Get(5, 1), 3);
  EXPECT_EQ(Get(6, 1), 0);
  EXPECT_TRUE(owner.changes.empty()) << "the report only confirms what the set recorded";
  // The second letter is the level: V is level 1 and A level 2.
  Feed(".AA12,7\r");
  EXPECT_EQ(Get(12, 2), 7);
  // One read with five bad lines: output 0, an unknown level, and numbers missing altogether or in
  // part.
  Feed(".AV0,1\r.AX3,4\r.A\r.U\r.UV3\r.UV3,\r");
  EXPECT_EQ(Get(3, 1), 0);
}

TEST_F(MtxWireTest, QuartzWalksTheStateOnceAfterEachAnswer) {
  settings.levelCount = 2;
  settings.levels[0].destinations = 2;
  settings.levels[1].destinations = 2;
  Open(kMTX_MAKE_QUARTZ, ".#01\r");
  Ticks(60);
  Idle();
  ExpectWire("") ;
  // Time alone starts nothing; the walk waits for this first answer and asks 30 ticks after it.
  Feed(".A\r");
  Ticks(29);
  ExpectWire("");
  Ticks(1);
  Idle();
  // The walk starts at output 2 of level 1, goes through level 2 and ends at output 1 of level 1,
  // four requests for two levels of two outputs.
  ExpectWire(".IV2\r");
  Ticks(60);
  ExpectWire("") ;
  // The same answer is fed each time: its arrival moves the walk on, whichever crosspoint it
  // names.
  for (const char* step : {".IA1\r", ".IA2\r", ".IV1\r"}) {
    Feed(".AV2,1\r");
    Ticks(30);
    Idle();
    ExpectWire(step);
  }
  Feed(".AV1,1\r");
  Ticks(30);
  Idle();
  ExpectWire("") ;
}

TEST_F(MtxWireTest, SigmaOkCompletesEachCommand) {
  Open(kMTX_MAKE_SIGMA);
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 6, 3, 1, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 7, 3, 1, 0));
  // Three sets are accepted but one is on the line; the others wait for their turn, and OK counts
  // in either case.
  ExpectWire("A3O5\r");
  Feed("ok\r\n");
  ExpectWire("A3O6\r");
  Feed("?\rOK\r");
  ExpectWire("A3O7\r");
}

TEST_F(MtxWireTest, KramerSd7308PollsAndReadsItsOneOutput) {
  settings.pollInterval = 10;
  Open(kMTX_MAKE_KRAMERSD7308, "\r");
  Ticks(9);
  ExpectWire("");
  Ticks(1);
  Idle();
  ExpectWire("\r");
  // The length is given because these are raw bytes, not text.
  Feed(std::string("\x85\x03", 2));
  EXPECT_EQ(Get(1, 1), 3);
}

TEST_F(MtxWireTest, GvgRclTakesItsLinkCharactersFromTheFirstReply) {
  Open(kMTX_MAKE_GVGRCL, kRclOpen);
  // The two characters after R, here "AB", are the link characters; the query below carries them
  // where the opening had "00".
  Feed(std::string("\x01R") + "AB" + "000000000000" + "OK" + "XX\x04");
  EXPECT_TRUE(LoggedLine("RCL Result", "OK"));
  const std::string query = std::string("\x01RAB0001") + "0000FFFFQN\tIA";
  u8 sum = 0;
  // Starts at 1 to leave the 0x01 out of the sum. The cast of -sum to u8 matters: as an int it
  // would print as eight hex digits and not fit the two the frame has room for.
  for (std::size_t i = 1; i < query.size(); ++i) sum = u8(sum + u8(query[i]));
  char check[3];
  std::snprintf(check, sizeof check, "%02X", u8(-sum));
  ExpectWire(query + check + "\x04");
  Idle(3);
  ExpectWire("") ;
}

// ---- deadlines ----

struct DeadlineCase {
  const char* name;
  u32 make;
  std::string opening;
  u32 ticks;  // how long an unanswered set holds the busy word
};

class MtxDeadlineTest : public MtxWireTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(MtxDeadlineTest, UnansweredSetFreesTheQueue) {
  const DeadlineCase& c = GetParam();
  Open(c.make, c.opening);
  // Philips holds its queue until this answer comes, so without it the set would not go out at
  // once.
  if (c.make == kMTX_MAKE_PHILIPS) Feed("ZA\r");
  if (c.make == kMTX_MAKE_VORTEX) {
    EXPECT_EQ(router->busy, u32(kMTX_BUSY_STATUS)) << "the dump request holds the status bit";
    // Ten seconds at 60 ticks each, tested one tick short and then on the mark.
    Ticks(10 * 60 - 1);
    Idle();
    EXPECT_NE(router->busy, 0u);
    Ticks(1);
    Idle();
  }
  EXPECT_EQ(router->busy, 0u);
  // Takes what opening wrote off the far end before the set goes out.
  ReadFarNow(far[0]);
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND));
  // Stops one tick short of the deadline, then steps onto it, so a deadline that is early or late
  // by a single tick fails.
  Ticks(c.ticks - 1);
  Idle();
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND));
  Ticks(1);
  Idle();
  EXPECT_EQ(router->busy, 0u);
}

INSTANTIATE_TEST_SUITE_P(Makes, MtxDeadlineTest,
                         ::testing::Values(DeadlineCase{"Pesa", 9, "Z5:\r\n", 120},
                                           DeadlineCase{"Sigma", 26, "", 120},
                                           DeadlineCase{"Vortex", 18, "D\r", 120},
                                           DeadlineCase{"GvgRcl", 33, kRclOpen, 120},
                                           DeadlineCase{"Philips", 19, "ZA\r", 60}),
                         [](const ::testing::TestParamInfo<DeadlineCase>& i) { return std::string(i.param.name); });

// ---- the serial line ----

TEST_F(MtxWireTest, DriversSetTheLineBeforeTheyOpen) {
  struct Line {
    u32 make;
    u8 stopBits, handshake;
  };
  for (const Line& l : {Line{19, 1, 1}, Line{22, 1, 2}, Line{9, 3, 1}, Line{6, 1, 1}, Line{33, 1, 1}, Line{16, 1, 1}}) {
    C_CON* con = Port(0);
    // Starting values chosen to differ from the data bits, parity and handshake expected below, so
    // a driver that left those alone would show. The speed of 7 must come through unchanged.
    con->settings = C_SERIAL_SETTINGS{7, 2, 3, 3, 3, 0, 0, 0, 0, 0};
    con->packetSize = 100;
    settings.make = l.make;
    router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(con->settings.speed, 7) << l.make;
    EXPECT_EQ(con->settings.dataBits, 4) << l.make;
    EXPECT_EQ(con->settings.parity, 1) << l.make;
    EXPECT_EQ(con->settings.stopBits, l.stopBits) << l.make;
    EXPECT_EQ(con->settings.handshake, l.handshake) << l.make;
    EXPECT_EQ(con->packetSize, 2000) << l.make;
    // Each make reuses the same port and router pointer, so the router is closed before the next
    // round.
    Close();
  }
}

// ---- what the drivers log ----

TEST_F(MtxWireTest, DriversLogTheRoutersErrors) {
  Open(kMTX_MAKE_PHILIPS, "ZA\r");
  Logged();
  Feed("ZZ\r");
  EXPECT_TRUE(LoggedLine("[MTX PHILIPS] Reset"));
  Close();
  Open(kMTX_MAKE_LEITCH, "\r");
  Logged();
  // Fed in lower case, and with the prompt behind it.
  Feed("*h,0\r>");
  EXPECT_FALSE(LoggedLine("[MTX LEITCH] Error")) << "*H,0 is no error, in any case";
  Feed("*E,12\r>");
  EXPECT_TRUE(LoggedLine("[MTX LEITCH] Error [-1]", "*E,12"));
  Close();
  Open(kMTX_MAKE_QUARTZ, ".#01\r");
  Logged();
  Feed(".E\r");
  EXPECT_TRUE(LoggedLine("[MTX QUARTZ] CMD Error [-1]"));
}

}  // namespace
