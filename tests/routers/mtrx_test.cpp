// The Rudodud router device: defaults, the simulated router's delayed state, the command rules,
// the names file, and the request queue against a scripted NUVRA Vantor peer on a pty.
#include <fstream>

#include "framework/ft_prefs.h"
#include "framework/qv_app.h"
#include "routers/mtrx_fixture.h"

namespace {

// The tests follow a command from MTRX_SET_CROSS, which checks it, changes the stored state and
// queues it, to MTRX_IDLE, which sends it, reads the reply and raises events. Three kinds split
// this path: the simulated router needs no line, the local one shows checks and queue without any
// idle pass, and the NUVRA one talks to a peer played by the test. Time moves only through Ticks,
// so delays and time-outs fall exactly where a test puts them.
TEST_F(MtrxTest, DefaultsSitAtTheirOffsets) {
  const auto* raw = reinterpret_cast<const u8*>(&settings);
  auto u16at = [&](int o) { return raw[o] | raw[o + 1] << 8; };
  EXPECT_EQ(u16at(0), 16);
  EXPECT_EQ(u16at(2), 16);
  EXPECT_EQ(u16at(4), 1);
  EXPECT_EQ(u16at(468), 1);
  EXPECT_EQ(u16at(470), 2);
  EXPECT_EQ(u16at(472), 1);
  EXPECT_EQ(u16at(540), 8);
  EXPECT_EQ(u16at(12 + 454), kCLS_ADR_SERIAL);
}

TEST_F(MtrxTest, TheSimulatedRouterTakesACommandAfterItsPollDelay) {
  settings.options = 30u << 17;
  Open(kMTRX_DUMMY);
  Idle();
  EXPECT_EQ(events, (std::vector<MtrxEvent>{{1001, 0, 0, 0, 0}})) << "online at the first pass";
  events.clear();
  EXPECT_EQ(MTRX_SET_CROSS(device, 4, 9, 1), 1);
  EXPECT_TRUE(events.empty());
  Ticks(29);
  Idle();
  EXPECT_TRUE(events.empty());
  Ticks(2);
  Idle();
  // The fields are the new source from 1, the output from 0, the former source and the layer from
  // 1; output 4 is therefore 3. The two steps make 31 ticks, just over the delay of 30.
  EXPECT_EQ(events, (std::vector<MtrxEvent>{{1009, 9, 3, 0, 1}}));
  events.clear();
  EXPECT_EQ(MTRX_SET_CROSS(device, 4, 9, 1), 1);
  Ticks(31);
  Idle();
  EXPECT_TRUE(events.empty()) << "the present source raises nothing";
  EXPECT_EQ(MTRX_SET_CROSS(device, 4, 0, 1), 1) << "source 0 disconnects on the simulated router";
  Ticks(31);
  Idle();
  EXPECT_EQ(events, (std::vector<MtrxEvent>{{1009, 0, 3, 9, 1}}));
}

TEST_F(MtrxTest, WithoutPollDelayTheSimulatedRouterChangesInsideTheCall) {
  Open(kMTRX_DUMMY);
  Idle();
  events.clear();
  EXPECT_EQ(MTRX_SET_CROSS(device, 1, 2, 1), 1);
  // No idle pass follows the command, so the event must have been raised before the call returned.
  EXPECT_EQ(events, (std::vector<MtrxEvent>{{1009, 2, 0, 0, 1}}));
}

TEST_F(MtrxTest, CommandsAreCheckedAndQueuedPerLayer) {
  settings.layers = 3;
  Open(kMTRX_LOCAL);
  // With 16 inputs, 16 outputs and 3 layers, the refused rows lie just outside a range and the
  // last row is its upper corner. Source 0 is refused here although the simulated router takes it
  // as a disconnect.
  struct { i16 output, source, layer; u16 accepted; } cases[] = {
      {0, 1, 1, 0}, {17, 1, 1, 0}, {1, 1, 4, 0}, {1, 0, 1, 0}, {1, -1, 1, 0}, {1, 1, -1, 0}, {16, 16, 3, 1}};
  for (auto c : cases)
    EXPECT_EQ(MTRX_SET_CROSS(device, c.output, c.source, c.layer), c.accepted) << c.output << " " << c.source;
  events.clear();
  EXPECT_EQ(MTRX_SET_CROSS(device, 2, 5, 0), 1);
  // The accepted row above left one entry, and layer 0 is split into one for each of the three
  // layers: 1 + 3.
  EXPECT_EQ(QueueLength(), 4) << "three more entries, one per layer";
  int all = 0;
  for (MtrxQueueEntry* e = device->queue; e; e = e->next) all += e->allLayers;
  EXPECT_EQ(all, 3);
  EXPECT_EQ(events.size(), 3u) << "each layer's state changes";
  EXPECT_EQ(MTRX_SET_CROSS_EXTENDED(device, 2, 5, 2, 1), 1);
  EXPECT_EQ(QueueLength(), 4) << "flags bit 0: the layer has this source, nothing queued";
  // Output 2 on layer 2 already waits in the queue, so the entry gets source 6 in place of 5 and
  // the older command never goes out.
  EXPECT_EQ(MTRX_SET_CROSS(device, 2, 6, 2), 1);
  EXPECT_EQ(QueueLength(), 4) << "coalesced onto the queued entry";
  EXPECT_EQ(MTRX_SET_CROSS_EXTENDED(device, 3, 6, 1, 2), 1);
  EXPECT_EQ(Source(1, 3), 0) << "flags bit 1 leaves the state alone";
}

TEST_F(MtrxTest, TheConfirmFlagLeavesTheStateToTheRouter) {
  settings.confirm = 1;
  Open(kMTRX_LOCAL);
  EXPECT_EQ(MTRX_SET_CROSS(device, 2, 5, 1), 1);
  EXPECT_EQ(Source(1, 2), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(QueueLength(), 1);
  // Plays the part of the router's report, which is what changes the state when the confirm flag
  // is set.
  EXPECT_EQ(_MTRX_SET_LOCAL_CROSS(device, 2, 5, 1, 1), 1);
  EXPECT_EQ(Source(1, 2), 5);
}

TEST_F(MtrxTest, TheNamesFileHoldsTheTagAndTheDefaultsAndAWrongLengthIsReplaced) {
  Open(kMTRX_LOCAL, "Names");
  // The file name is the device name followed by the inputs, outputs and layers: 16, 16 and 1.
  const std::string path = SettingsDir() + "/Names16161";
  std::string file = Slurp(path);
  // A header of 12 bytes and 33 records of 40, for 1 layer, 16 inputs and 16 outputs: 12 + 33 * 40
  // = 1332. The header gives both numbers high byte first, 28 for 40 and 21 for 33.
  ASSERT_EQ(file.size(), 1332u) << path;
  EXPECT_EQ(Hex(file.substr(0, 12)), "4E 41 4D 45 00 00 00 28 00 00 00 21");
  auto name = [&](int record) {
    const char* r = file.data() + 12 + 40 * record;
    return std::string(r + 1, u8(r[0]));
  };
  EXPECT_EQ(name(0), "L 1");
  EXPECT_EQ(name(1), "Input 1");
  EXPECT_EQ(name(16), "Input 16");
  EXPECT_EQ(name(17), "Out 1");
  // The second number asks for an input and the third for an output; asking for both gives null.
  // The length byte is name[0], so the digit of Out 2 is at index 5.
  EXPECT_EQ(MTRX_GET_NAME(device->names, 1, 0, 2, 1, 16, 16)->name[5], '2');
  EXPECT_EQ(MTRX_GET_NAME(device->names, 1, 3, 3, 1, 16, 16), nullptr);
  EXPECT_EQ(device->names[0].red, 65535);
  MTRX_DISPOSE(&device);

  // Skips the header, the layer's record and the length byte to reach the first letter of input 1.
  file[12 + 40 + 1] = 'X';  // a renamed input is read back
  { std::ofstream(path, std::ios::binary) << file; }
  Open(kMTRX_LOCAL, "Names");
  EXPECT_EQ(device->names[1].name[1], 'X');
  MTRX_DISPOSE(&device);

  { std::ofstream(path, std::ios::binary) << file.substr(0, 1331); }
  // One byte is missing, and the whole file is given up, including the X that was readable in it.
  Open(kMTRX_LOCAL, "Names");
  EXPECT_EQ(device->names[1].name[1], 'I') << "a short file gives the defaults";
  EXPECT_EQ(Slurp(path).size(), 1332u) << "written at once";
}

TEST_F(MtrxTest, ANuvraPeerGetsOneFrameForTwoSetsAndTheStatusCircle) {
  Open(kMTRX_NUVRA);
  // The last byte is the sum of those before it: 02 + 01 + 01 is 04.
  EXPECT_EQ(Wire(4), "02 01 01 04") << "status request for output 1";
  EXPECT_EQ(MTRX_SET_CROSS(device, 3, 5, 1), 1);
  // The status request is still unanswered, so the first command has not left the queue and can be
  // overwritten.
  EXPECT_EQ(MTRX_SET_CROSS(device, 3, 7, 1), 1);
  EXPECT_EQ(QueueLength(), 1);
  events.clear();
  Reply(std::string("\x02\x01\x01\x02\x06", 5));
  // Any valid first reply brings the device online, and that event comes before the source the
  // reply reports.
  EXPECT_EQ(events, (std::vector<MtrxEvent>{{1001, 0, 0, 0, 0}, {1009, 2, 0, 0, 1}}));
  EXPECT_EQ(Wire(5), "02 00 03 07 0C") << "the second source only";
  Reply(std::string("\x02\x04\x06", 3));
  EXPECT_EQ(Wire(4), "02 01 02 05");
  Reply(std::string("\x02\x04\x06", 3));
  EXPECT_EQ(Wire(4), "02 01 04 07") << "output 3's request is skipped once after the command";
  MTRX_DISPOSE(&device);
  ReadFarNow(far[0]);

  settings.options = 0;
  Open(kMTRX_NUVRA);
  Wire(4);
  // Layer 0 on a device with one layer makes a single command.
  EXPECT_EQ(MTRX_SET_CROSS(device, 3, 5, 0), 1);
  Reply(std::string("\x02\x04\x06", 3));
  EXPECT_EQ(Wire(5), "02 00 03 05 0A");
}

TEST_F(MtrxTest, SilenceTimesOutOnceAndTheNextReplyBringsItBack) {
  Open(kMTRX_NUVRA);
  Wire(4);
  // The device has to be online first, or the silence that follows would have no change to report.
  Reply(std::string("\x02\x04\x06", 3));
  EXPECT_EQ(Wire(4), "02 01 02 05");
  events.clear();
  Logged();
  Ticks(31);
  Idle();
  EXPECT_EQ(events, (std::vector<MtrxEvent>{{1002, 0, 0, 0, 0}}));
  auto lines = Logged();
  EXPECT_TRUE(LoggedContains(lines, "[MTX] Timeout", "Matrix"));
  EXPECT_EQ(Wire(4), "02 01 03 06") << "the circle goes on";
  Ticks(31);
  Idle();
  EXPECT_EQ(events.size(), 1u) << "later time-outs raise nothing";
  EXPECT_EQ(Wire(4), "02 01 04 07");
  Reply(std::string("\x02\x04\x06", 3));
  EXPECT_EQ(events.back(), (MtrxEvent{1001, 0, 0, 0, 0}));
}

TEST_F(MtrxTest, ACommandThatTimesOutIsSentAgain) {
  Open(kMTRX_NUVRA);
  Wire(4);
  Reply(std::string("\x02\x04\x06", 3));
  Wire(4);
  EXPECT_EQ(MTRX_SET_CROSS(device, 9, 1, 1), 1);
  // Lets the unanswered status request time out, since the command cannot go while it is in
  // flight.
  Ticks(31);
  EXPECT_EQ(Wire(5), "02 00 09 01 0C");
  Ticks(31);
  EXPECT_EQ(Wire(5), "02 00 09 01 0C") << "no reply: the command goes out again";
}

TEST_F(MtrxTest, ACommandWhoseWriteIsRefusedStaysQueued) {
  Open(kMTRX_NUVRA);
  Wire(4);
  Reply(std::string("\x02\x04\x06", 3));
  Wire(4);
  Reply(std::string("\x02\x04\x06", 3));
  ReadFarNow(far[0]);
  ASSERT_NE(device->current, nullptr) << "a status request in flight";
  CLS_PIPE_CLOSE(device->pipe);
  EXPECT_EQ(MTRX_SET_CROSS(device, 5, 2, 1), 1);
  Ticks(31);
  // Several passes give the device the chance to try the command, fail and lose it.
  Idle(3);
  ASSERT_EQ(QueueLength(), 1) << "not dropped after the refused write";
  EXPECT_EQ(device->queue->source, 2);
  EXPECT_EQ(device->current, nullptr);
}

TEST_F(MtrxTest, NuvraRepliesAreJudgedByTheirSecondByte) {
  settings.protocol = kMTRX_NUVRA;
  Open(kMTRX_NUVRA);
  MtrxQueueEntry r{};
  r.kind = kMTRX_Q_STATUS;
  // A reply must start with 02, and its second byte then sets its length: 04 needs 3 bytes, 05
  // needs 4 and 01 needs 5. An unknown byte in either place ends the request at once instead of
  // waiting for more.
  struct { std::string bytes; u8 complete; const char* log; } cases[] = {
      {"\x02", 0, nullptr},
      {"\x03", 1, "[MTX] Unexpected response data"},
      {"\x02\x04", 0, nullptr},
      {"\x02\x05\x06", 0, nullptr},
      {std::string("\x02\x05\x07\x00", 4), 1, "[MTX] Nack"},
      {"\x02\x01\x05\x04", 0, nullptr},
      {"\x02\x09", 1, "[MTX] Unexpected response data"},
  };
  for (const auto& c : cases) {
    Logged();
    // The count alone limits what is judged, as rx still holds bytes of the case before.
    r.rxCount = u8(c.bytes.size());
    std::memcpy(r.rx, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(_MTRX_Q_JUDGE(device, &r), c.complete) << Hex(c.bytes);
    if (c.log) {
      EXPECT_TRUE(LoggedContains(Logged(), c.log)) << Hex(c.bytes);
    }
  }
  events.clear();
  // The explicit length keeps the final zero byte, which a plain C string would lose. Output 5 is
  // reported as 4, counted from 0.
  const std::string report("\x02\x01\x05\x04\x00", 5);
  r.rxCount = 5;
  std::memcpy(r.rx, report.data(), 5);
  EXPECT_EQ(_MTRX_Q_JUDGE(device, &r), 1);
  EXPECT_EQ(events, (std::vector<MtrxEvent>{{1009, 4, 4, 0, 1}}));
  // 11 is output 17 on a device with 16.
  const std::string outside("\x02\x01\x11\x04\x00", 5);
  std::memcpy(r.rx, outside.data(), 5);
  EXPECT_EQ(_MTRX_Q_JUDGE(device, &r), 1);
  EXPECT_EQ(events.size(), 1u) << "an output the device does not have is dropped";
}

}  // namespace
