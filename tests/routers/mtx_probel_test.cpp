// The Pro-Bel drivers: makes 7 and 8 on the real protocol engine against a scripted router on a
// pseudo-terminal (byte-exact frames with the engine's framing and checksum), and on a recording
// engine that shows the commands the driver queues and plays completions and idle events back;
// the MCS switcher (make 35) on the pseudo-terminal.
#include <cstring>
#include <vector>

#include "routers/mtx/mtx_drvr.h"
#include "routers/mtx_fixture.h"

namespace {

// ---- the recording engine ----

struct FakeCommand {
  u32 tag;
  u8 command;
  std::string data;
  // Kept with its reference so that a test can complete the command later, in whatever order it
  // likes.
  STDP_COMPLETION completion;
  STDP_REF ref;
};

// What the driver handed to the engine: its parameters, its hooks and the commands it queued.
// Tests read the commands and call the hooks to play the router's side.
struct FakeEngine {
  StdpPort port{};
  StdpParams params{};
  STDP_EVENT_HOOK event = nullptr;
  STDP_INCOMING_HOOK incoming = nullptr;
  void* owner = nullptr;
  std::vector<FakeCommand> commands;
  int kills = 0;
};
// The functions in the engine table are plain pointers and cannot capture anything, so they reach
// the current test's record through this global. It must be set before a router is opened.
FakeEngine* gFake = nullptr;

const MtxProbelEngine kFake = {
    [](const StdpParams* params, CLS_PIPE*, STDP_EVENT_HOOK event, void* owner, STDP_INCOMING_HOOK incoming) {
      // Copied, not pointed to, so that the parameters can still be read after the call returns.
      gFake->params = *params;
      gFake->event = event;
      gFake->owner = owner;
      gFake->incoming = incoming;
      return &gFake->port;
    },
    [](StdpPort*) -> u32 { return 0; },
    [](StdpPort** port) {
      // Counts the call and clears the caller's handle, as the port itself is a member of the
      // record and is not freed.
      ++gFake->kills;
      *port = nullptr;
    },
    [](StdpPort*, u32 tag, u8 command, const void* data, u8 length, u8, STDP_COMPLETION completion, STDP_REF ref,
       STDP_REF) -> u8 {
      // The length is given, so zero bytes inside the data survive, and the copy does not depend
      // on the driver's buffer.
      gFake->commands.push_back({tag, command, std::string(static_cast<const char*>(data), length), completion, ref});
      return 1;
    },
};

// Runs the driver without any framing: commands end in a list, and Event, Incoming and Complete
// call the driver's hooks directly. Two levels of 16 destinations are set up, and a test changes
// the settings before it calls Open.
class ProbelFakeTest : public MtxWireTest {
 protected:
  FakeEngine fake;
  void SetUp() override {
    MtxWireTest::SetUp();
    gFake = &fake;
    MTX_PROBEL_SET_ENGINE(&kFake);
    settings.levelCount = 2;
    for (int l = 0; l < 2; ++l) settings.levels[l].destinations = 16;
  }
  void TearDown() override {
    // The router goes first, while the table and the record are still in place, because disposing
    // of it calls the kill function, which writes through gFake.
    MtxWireTest::TearDown();
    MTX_PROBEL_SET_ENGINE(nullptr);
    gFake = nullptr;
  }
  void Event(u32 event) { fake.event(&fake.port, event, 0, fake.owner, nullptr); }
  void Incoming(u8 command, const std::string& data) {
    StdpCommand rec{};
    rec.command = command;
    // The data must fit into the record's buffer; no length is checked here.
    std::memcpy(rec.data, data.data(), data.size());
    fake.incoming(&fake.port, kSTDP_INCOMING, &rec, rec.data, u32(data.size()), fake.owner);
  }
  // Completes the recorded command i with the code and answer.
  void Complete(std::size_t i, u32 code, const std::string& answer) {
    ASSERT_LT(i, fake.commands.size());
    StdpCommand rec{};
    // The completion gets the tag of the command it belongs to. An answer without bytes is passed
    // as a null pointer with length 0.
    rec.tag = fake.commands[i].tag;
    std::memcpy(rec.data, answer.data(), answer.size());
    fake.commands[i].completion(&fake.port, code, &rec, answer.empty() ? nullptr : rec.data, u32(answer.size()),
                                fake.commands[i].ref);
  }
  std::string Last() const { return fake.commands.empty() ? "" : Hex(fake.commands.back().data); }
};

TEST_F(ProbelFakeTest, MakeSevenPutsEachLevelInItsOwnBlockOfDestinations) {
  Open(kMTX_MAKE_PROBEL);
  EXPECT_EQ(fake.params.protocol, kSTDP_PROBEL);
  EXPECT_EQ(fake.params.controller, 0);
  EXPECT_EQ(fake.params.tickValue, 60u);
  EXPECT_EQ(settings.levels[1].outputOffset, 128) << "the caller sees the offset the driver set";
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 1, 2, 0));
  ASSERT_EQ(fake.commands.size(), 1u);
  EXPECT_EQ(fake.commands[0].tag, FOURCC("SETX"));
  EXPECT_EQ(fake.commands[0].command, 2);
  // Level 2 starts at 128, so destination 1 is number 128: the high nibble of the first byte holds
  // 128 / 128 = 1, the second byte the remainder 0, the third the source less one.
  EXPECT_EQ(Last(), "10 00 00");
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND));
  // The router's report of a connection frees the driver and records where it says.
  Incoming(4, B({0x10, 0x00, 0x05}));
  EXPECT_EQ(router->busy, 0u);
  // Number 128 is destination 1 of level 2, and source byte 5 is source 6. Level 1 stays
  // untouched.
  EXPECT_EQ(Get(1, 2), 6);
  EXPECT_EQ(Get(1, 1), 0);
  // A number below every block goes on every level.
  settings.levels[0].outputOffset = 4;
  Close();
  Open(kMTX_MAKE_PROBEL);
  // Number 2 lies below both offsets, 4 and 128, so it is destination 3 on both levels, with
  // source 8 + 1 = 9.
  Incoming(3, B({0x00, 0x02, 0x08}));
  EXPECT_EQ(Get(3, 1), 9);
  EXPECT_EQ(Get(3, 2), 9);
}

TEST_F(ProbelFakeTest, MakeSevenWalksTheStateFourSecondsAfterOpening) {
  Open(kMTX_MAKE_PROBEL);
  // Four seconds are 240 ticks; one tick short of that, an idle event must not start the walk.
  Ticks(239);
  Event(kSTDP_EV_IDLE_OFFLINE);
  EXPECT_TRUE(fake.commands.empty());
  Ticks(1);
  Event(kSTDP_EV_IDLE_OFFLINE);
  ASSERT_EQ(fake.commands.size(), 1u);
  EXPECT_EQ(fake.commands[0].command, 1);
  EXPECT_EQ(Last(), "00 00");
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_STATUS));
  // Destination 0 is turned down at the call itself, whereas the next set is accepted and merely
  // has to wait.
  EXPECT_FALSE(MTX_SET_CROSS(router, 0, 1, 1, 0)) << "a selector is not a command";
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 2, 1, 0));
  EXPECT_EQ(fake.commands.size(), 1u) << "a set waits for the tally";
  Incoming(3, B({0x00, 0x00, 0x02}));
  EXPECT_EQ(Get(1, 1), 3);
  Idle();
  EXPECT_EQ(Last(), "00 01 01") << "the waiting set goes once the tally came";
  Incoming(4, B({0x00, 0x01, 0x01}));
  // The walk's next question is due 30 ticks on, so 29 are not enough.
  Ticks(29);
  Event(kSTDP_EV_IDLE_ONLINE);
  EXPECT_EQ(fake.commands.size(), 2u);
  Ticks(1);
  Event(kSTDP_EV_IDLE_ONLINE);
  EXPECT_EQ(Last(), "00 01");
  // After the last destination of the first level the walk goes to the second level's block.
  for (int d = 1; d < 16; ++d) {
    Incoming(3, B({0x00, d, 0x00}));
    Ticks(30);
    Event(kSTDP_EV_IDLE_ONLINE);
  }
  EXPECT_EQ(Last(), "10 00");
  // The same for the second block; after its number 15 no level is left, so no question follows.
  for (int d = 0; d < 16; ++d) {
    Incoming(3, B({0x10, d, 0x00}));
    Ticks(30);
    Event(kSTDP_EV_IDLE_ONLINE);
  }
  const std::size_t n = fake.commands.size();
  Ticks(600);
  Event(kSTDP_EV_IDLE_ONLINE);
  EXPECT_EQ(fake.commands.size(), n) << "the walk ends after the last level";
  EXPECT_EQ(router->busy, 0u);
}

TEST_F(ProbelFakeTest, AnUnansweredInterrogateDoesNotHoldTheQueue) {
  Open(kMTX_MAKE_PROBEL);
  Ticks(240);
  Event(kSTDP_EV_IDLE_OFFLINE);
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 2, 1, 0));
  EXPECT_EQ(fake.commands.size(), 1u);
  // No tally comes in this test. Four seconds release the status wait and let the set go out;
  // another four release the set, which gets no answer either.
  Ticks(4 * 60);
  Idle();
  EXPECT_EQ(Last(), "00 01 01");
  Ticks(4 * 60);
  Idle();
  EXPECT_EQ(router->busy, 0u);
}

TEST_F(ProbelFakeTest, OnlyAnAnsweredSetRecordsAndItRecordsWhatTheAnswerSays) {
  // Without this option the state would be recorded as soon as the driver took the command, and
  // the failed sets below would leave changes behind.
  settings.options |= kMTX_OPT_WAIT_REPORT;
  Open(kMTX_MAKE_PROBEL);
  for (u32 code : {kSTDP_NO_REPLY, kSTDP_NACK}) {
    ASSERT_TRUE(MTX_SET_CROSS(router, 1, 6, 2, 0));
    EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND));
    Complete(fake.commands.size() - 1, code, "");
    EXPECT_EQ(router->busy, 0u) << code;
  }
  EXPECT_TRUE(owner.changes.empty()) << "a timed-out or refused set changes nothing";
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 6, 2, 0));
  // The bytes give number 128, hence destination 1 of level 2, and source 5 + 1 = 6.
  Complete(fake.commands.size() - 1, kSTDP_REPLY, B({0x10, 0x00, 0x05}));
  ASSERT_EQ(owner.changes.size(), 1u);
  EXPECT_EQ(owner.changes[0].destination, 1);
  EXPECT_EQ(owner.changes[0].level, 2) << "the block of 128 gives the level";
  EXPECT_EQ(owner.changes[0].source, 6);
}

TEST_F(ProbelFakeTest, MakeEightCarriesLevelUnitAndHighBits) {
  settings.devId = 1;
  settings.levels[1].destinations = 256;
  settings.levels[1].sources = 512;
  settings.options |= kMTX_OPT_WAIT_REPORT;
  Open(kMTX_MAKE_PROBEL_DLE);
  EXPECT_EQ(fake.params.protocol, kSTDP_PROBEL_DLE);
  EXPECT_EQ(fake.params.controller, 1);
  EXPECT_EQ(fake.params.tickValue, 120u);
  EXPECT_EQ(settings.levels[1].outputOffset, 0) << "make 8 keeps the offsets";
  // On connection a tally dump of each level is asked for, the matrix in the high nibble.
  ASSERT_EQ(fake.commands.size(), 2u);
  for (int l = 0; l < 2; ++l) {
    EXPECT_EQ(fake.commands[l].command, 0x15);
    EXPECT_EQ(Hex(fake.commands[l].data), l ? "11" : "10");
  }
  ASSERT_TRUE(MTX_SET_CROSS(router, 200, 300, 2, 0));
  // The first byte is matrix 1 and level 2 less one. Destination 199 is 1 * 128 + 0x47 and source
  // 299 is 2 * 128 + 0x2B; the second byte, 12, holds the two multiples.
  EXPECT_EQ(Last(), "11 12 47 2B");
  // For make 8 the data begins with the message number itself, unlike the make 7 messages above.
  Incoming(4, B({0x04, 0x11, 0x12, 0x47, 0x2B}));
  EXPECT_EQ(Get(200, 2), 300);
  // Index 2 is the connect, after the two dump requests. The answer names another crosspoint than
  // the one that was set, destination 2 on level 1, and that one is recorded.
  Complete(2, kSTDP_REPLY, B({0x04, 0x10, 0x00, 0x01, 0x02}));
  EXPECT_EQ(Get(2, 1), 3) << "an answer is read as the message it is";
  EXPECT_EQ(router->busy, 0u);
  Ticks(600);
  Event(kSTDP_EV_IDLE_OFFLINE);
  EXPECT_EQ(fake.commands.size(), 3u) << "make 8 does not walk the state";
}

// After a break the router is asked again once the connection is back, not while it is down.
TEST_F(ProbelFakeTest, MakeEightAsksForTheDumpAgainWhenTheConnectionResumes) {
  Open(kMTX_MAKE_PROBEL_DLE);
  ASSERT_EQ(fake.commands.size(), 2u);
  auto reopened = [&] {
    // Calls the driver directly with the reopened message, so the pipe need not really break and
    // come back.
    router->driver(router, kMTX_DRV_REOPENED, &router->settings, 0, 0, 0, nullptr, 0, router->priv);
  };
  reopened();
  EXPECT_EQ(fake.commands.size(), 4u);
  EXPECT_EQ(fake.commands[3].command, 0x15);
  // With the pipe closed the same message must queue nothing.
  CLS_PIPE_CLOSE(router->pipe);
  reopened();
  EXPECT_EQ(fake.commands.size(), 4u) << "a break is no connection";
}

// Tally dumps as the engine hands them over: the message, then its count, checksum and DLE ETX.
TEST_F(ProbelFakeTest, MakeEightTallyDumpsFillTheStateAndStopAtTheirBytes) {
  // More than 256 destinations and sources, so that the two-byte form of the dump has numbers to
  // carry that one byte cannot.
  settings.levels[1].destinations = settings.levels[1].sources = 300;
  Open(kMTX_MAKE_PROBEL_DLE);
  const std::string trailer = B({0x00, 0x00, 0x10, 0x03});
  // After the message number come the level, the count 3, the first destination 5 and the sources
  // 1, 2, 3, all but the count one less than the numbers read back.
  Incoming(0x16, B({0x16, 0x00, 3, 5, 1, 2, 3}) + trailer);  // destinations 6 to 8 of level 1
  EXPECT_EQ(Get(6, 1), 2);
  EXPECT_EQ(Get(7, 1), 3);
  EXPECT_EQ(Get(8, 1), 4);
  // Here the first destination and the sources take two bytes each: 0x0100 is destination 257,
  // 0x0102 source 259 and 0x0005 source 6.
  Incoming(0x17, B({0x17, 0x01, 2, 0x01, 0x00, 0x01, 0x02, 0x00, 0x05}) + trailer);  // from 257, level 2
  EXPECT_EQ(Get(257, 2), 259);
  EXPECT_EQ(Get(258, 2), 6);
  // The count alone must not decide how far to read, or the trailer's bytes would become sources
  // for destination 2 and up.
  Incoming(0x16, B({0x16, 0x00, 10, 0, 9}) + trailer);  // ten announced, one there
  EXPECT_EQ(Get(1, 1), 10);
  EXPECT_EQ(Get(2, 1), 0);
  const std::size_t n = owner.changes.size();
  // The first message ends before its count, the second inside its first destination. Read on into
  // the trailer, the second would give source 17 to destination 1.
  Incoming(0x16, B({0x16, 0x00}) + trailer);
  Incoming(0x17, B({0x17, 0x00, 1, 0x00}) + trailer);
  EXPECT_EQ(owner.changes.size(), n) << "too short to read";
}

TEST_F(ProbelFakeTest, NumbersTheMessagesCannotCarryAreNeverSent) {
  // Makes 129 a valid source of the level, so that only the message format stands in its way.
  settings.levels[0].sources = 200;
  Open(kMTX_MAKE_PROBEL);
  Logged();
  // The call succeeds although nothing is sent: the driver finds out later that source 0 has no
  // number in the message, and the entry is dropped.
  ASSERT_TRUE(MTX_SET_CROSS(router, 3, 0, 1, 0));
  EXPECT_TRUE(LoggedLine("[MTX] Command not sent"));
  ASSERT_TRUE(MTX_SET_CROSS(router, 3, 129, 1, 0));
  EXPECT_TRUE(fake.commands.empty()) << "make 7 has no high bits for a source";
  ASSERT_TRUE(MTX_SET_CROSS(router, 3, 4, 1, 0));
  EXPECT_EQ(Last(), "00 02 03") << "the queue moved on";
  // Recorded without a report, because the option to wait for one is not set.
  EXPECT_EQ(Get(3, 1), 4);
  Close();
  EXPECT_EQ(fake.kills, 1);
}

// ---- on the real engine ----

TEST_F(MtxWireTest, ProbelMakeSevenFramesOnTheEngine) {
  settings.levelCount = 2;
  settings.levels[0].destinations = settings.levels[1].destinations = 16;
  Open(kMTX_MAKE_PROBEL);
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 1, 2, 0));
  // The last byte brings the sum of those after FF to 0x80: 0x02 + 0x10 = 0x12, and 0x80 - 0x12 =
  // 0x6E.
  ExpectWire(B({0xFF, 0x02, 0x10, 0x00, 0x00, 0x6E}));
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND));
  Feed(B({0xFF, 0x04, 0x10, 0x00, 0x05, 0x67}));
  EXPECT_EQ(router->busy, 0u);
  EXPECT_EQ(Get(1, 2), 6);
  // On the real engine the walk starts from an ordinary idle pass once the four seconds are over.
  Ticks(4 * 60);
  Idle();
  ExpectWire(B({0xFF, 0x01, 0x00, 0x00, 0x7F}));
  Feed(B({0xFF, 0x03, 0x00, 0x00, 0x02, 0x7B}));
  EXPECT_EQ(Get(1, 1), 3);
  Ticks(30);
  Idle();
  ExpectWire(B({0xFF, 0x01, 0x00, 0x01, 0x7E}));
}

TEST_F(MtxWireTest, ProbelMakeEightFramesOnTheEngine) {
  settings.devId = 1;
  settings.levelCount = 2;
  settings.levels[1].destinations = 256;
  settings.levels[1].sources = 512;
  settings.options |= kMTX_OPT_WAIT_REPORT;
  // The tally dump requests of the two levels go first, each after the last one's acknowledge.
  Open(kMTX_MAKE_PROBEL_DLE, B({0x10, 0x02, 0x15, 0x10, 0x10, 0x02, 0xD9, 0x10, 0x03}));
  Feed(B({0x10, 0x06}));
  // The count 2 covers 15 and 11, and the checksum brings the sum to 0x100: 0x15 + 0x11 + 0x02 =
  // 0x28, leaving 0xD8. In the first request the data byte 0x10 went out twice, as a single one
  // would start a control pair.
  ExpectWire(B({0x10, 0x02, 0x15, 0x11, 0x02, 0xD8, 0x10, 0x03}));
  Feed(B({0x10, 0x06}));
  ASSERT_TRUE(MTX_SET_CROSS(router, 200, 300, 2, 0));
  // Five message bytes, then the count 05 and the checksum: they add up to 0x9C, and 0x100 - 0x9C
  // = 0x64.
  ExpectWire(B({0x10, 0x02, 0x02, 0x11, 0x12, 0x47, 0x2B, 0x05, 0x64, 0x10, 0x03}));
  // A router that reports without acknowledging: the connected message answers the connect, and
  // is acknowledged.
  Feed(B({0x10, 0x02, 0x04, 0x11, 0x12, 0x47, 0x2B, 0x05, 0x62, 0x10, 0x03}));
  EXPECT_EQ(Get(200, 2), 300);
  EXPECT_EQ(router->busy, 0u);
  ExpectWire(B({0x10, 0x06}));
}

TEST_F(MtxWireTest, ProbelLinesAreSetBeforeTheyOpen) {
  struct Line {
    u32 make;
    u8 speed, parity;
  };
  for (const Line& l : {Line{7, 7, 3}, Line{8, 7, 3}, Line{35, 12, 2}}) {
    C_CON* con = Port(0);
    // Put back for each make, so that the settings one make left on the line cannot pass for those
    // of the next.
    con->settings = C_SERIAL_SETTINGS{7, 2, 3, 3, 3, 0, 0, 0, 0, 0};
    con->packetSize = 100;
    settings.make = l.make;
    router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
    ASSERT_NE(router, nullptr);
    // Read straight after creation, with no idle pass between, so the driver must have set the
    // line by then.
    EXPECT_EQ(con->settings.speed, l.speed) << l.make;
    EXPECT_EQ(con->settings.dataBits, 4) << l.make;
    EXPECT_EQ(con->settings.parity, l.parity) << l.make;
    EXPECT_EQ(con->settings.stopBits, 1) << l.make;
    EXPECT_EQ(con->settings.handshake, 1) << l.make;
    EXPECT_EQ(con->packetSize, 2000) << l.make;
    Close();
  }
}

// ---- MCS ----

TEST_F(MtxWireTest, ProbelMcsPresetAndProgramBuses) {
  Open(kMTX_MAKE_PROBEL_MCS, B({0xFF, 0x02, 0xFF, 0x2B, 0x01, 0x01}));
  struct Case {
    u16 destination, source;
    std::string frame;
  };
  // Destination 2 has its own pair of commands and a closing FF 0F. Sources go out as they are,
  // not less one; source 20 takes the longer form, 7F and then two bytes, 00 14.
  for (const Case& c : {Case{5, 3, B({0xFF, 0x09, 0x03, 0xFF, 0x0A, 0x03})},
                        Case{2, 3, B({0xFF, 0x0B, 0x03, 0xFF, 0x0C, 0x03, 0xFF, 0x0F})},
                        Case{1, 20, B({0xFF, 0x09, 0x7F, 0x00, 0x14, 0xFF, 0x0A, 0x7F, 0x00, 0x14})}}) {
    ASSERT_TRUE(MTX_SET_CROSS(router, c.destination, c.source, 1, 0));
    ExpectWire(c.frame);
    EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND));
    // Twice the keep-alive interval of 30 ticks, so only the pending command can be what holds it
    // back.
    Ticks(60);
    Idle();
    ExpectWire("");  // no keep-alive while a command is pending
    Feed("\x01");
    EXPECT_EQ(router->busy, 0u) << "any answer frees the switcher";
    ExpectWire(B({0xFF, 0x1D}));
  }
  // Source 0 is accepted by the call, yet puts nothing on the wire.
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 0, 1, 0));
  ExpectWire("");
  // Unanswered: two seconds, then the keep-alive resumes.
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 4, 1, 0));
  ExpectWire(B({0xFF, 0x09, 0x04, 0xFF, 0x0A, 0x04}));
  // Two seconds are 120 ticks. The idle passes inside ExpectWire do not move the clock, so this
  // stays one tick short.
  Ticks(119);
  Idle();
  ExpectWire("");
  Ticks(1);
  Idle();
  ExpectWire(B({0xFF, 0x1D}));
  // From the keep-alive just sent, the next is due after 30 ticks.
  Ticks(29);
  Idle();
  ExpectWire("");
  Ticks(1);
  Idle();
  ExpectWire(B({0xFF, 0x1D}));
}

}  // namespace
