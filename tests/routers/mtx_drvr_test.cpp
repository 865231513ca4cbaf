// The text-protocol drivers against a scripted router on a pseudo-terminal: the frames they write,
// the reports they record, their deadlines, the line they set and the errors they log.
#include <functional>

#include "routers/mtx_fixture.h"

namespace {

struct FrameCase {
  const char* name;
  u32 make;
  std::function<void(MtxSettings&)> tweak;
  std::string opening;    // what the router writes when the line opens
  std::string reply;      // what the far end answers first (if anything)
  std::string afterReply; // and what the router writes to that
  u32 waitSeconds;        // how long the router holds its queue after opening
  u16 destination, source, level;
  std::string frame;
};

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
    OS_CLOCK_ADVANCE_US(u64(c.waitSeconds) * 1000000 + 1);
    Idle();
  }
  EXPECT_TRUE(MTX_SET_CROSS(router, c.destination, c.source, c.level, 0));
  ExpectWire(c.frame);
}

void TwoLevels(MtxSettings& s) { s.levelCount = 2; }
void Eight(MtxSettings& s) {
  s.levels[0].destinations = 8;
  s.levels[0].sources = 8;
}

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

}  // namespace
