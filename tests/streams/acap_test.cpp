// Audio capture: the defaults, the dummy digitizer, a capture from the test-tone device on the
// stopped clock (events, block size, the blocks byte for byte, the channel copies), the wiring
// to the stream nodes, the outputs consumers connect to, failures and the digitizer list.
#include "streams/acap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/smpte.h"
#include "streams/audio_fixture.h"

namespace {

// Opens captures with ACAP_OPEN, starts and stops them, and checks the events, the wiring and the
// bytes that reach a listening socket. The hook given at opening writes into the running test's
// vector through the pointer below, so the order of events can be checked too. Blocks moves the
// clock by one block at a time, lets the device thread settle, and then runs a stream pass that
// delivers what was recorded. The ramp signal makes the samples predictable, so Ramp can rebuild
// the expected bytes. TearDown kills a capture still open before it lets go of the event vector.
std::vector<u32>* gEvents = nullptr;

// A plain function has no access to the fixture, so it goes through gEvents. The null check covers
// calls made while no test has its vector installed.
u32 Hook(ACAP*, u32 event, u32, u32, u32, std::uintptr_t) {
  if (gEvents) gEvents->push_back(event);
  return 0;
}

class AcapTest : public AudioTest {
 protected:
  std::vector<u32> events;
  ACAP* acap = nullptr;

  // The 25 fps format and the ramp are set before a capture exists, because the expected block
  // sizes and bytes below are worked out from them.
  void SetUp() override {
    AudioTest::SetUp();
    gEvents = &events;
    SMPTE_SET_FORMAT(kSMPTE_25);
    OS_SNDIN_SET_SIGNAL(kOS_SNDIN_RAMP);
  }
  void TearDown() override {
    // The stall is lifted before the kill, so a capture that is still running can have its last
    // record completed.
    OS_SNDIN_STALL(false);
    if (acap) ACAP_KILL(&acap);
    OS_SNDIN_SET_SIGNAL(kOS_SNDIN_SINES);
    OS_SNDIN_SET_DEVICE_BUFFER(4096);
    OS_SNDIN_FAIL_OPEN(0);
    OS_SNDIN_FAIL_RECORD(0);
    // Cleared only after the kill, which still reports event 4 through the hook; the vector
    // belongs to this fixture and must not be reached once the test is gone.
    gEvents = nullptr;
    AudioTest::TearDown();
    EXPECT_EQ(_ACAP_OPEN_COUNT(), 0u);
  }
  // Starts from the defaults and changes only the device, options and compression, so a test
  // differs from the default rate and sample format only where it says so. The name is stored as a
  // Pascal string, and kind 2 is the one the digitizer list gives for "Test Tone".
  static AcapSettings Settings(const char* digitizer = "Test Tone", u32 options = 0, u32 compression = FOURCC("NONE")) {
    AcapSettings s;
    ACAP_INIT_PREFS(&s);
    QV_PSTR_FROM_C(s.digitizer, digitizer, 63);
    s.digitizerKind = 2;
    s.options = options;
    s.compression = compression;
    return s;
  }
  void Open(const AcapSettings& s) {
    Str255 name;
    QV_PSTR_FROM_C(name, "Capture");
    // The 0x1234 passed here comes back in the reserved field of the stream's description, where
    // the block-by-block test looks for it.
    acap = ACAP_OPEN(&s, 3, 0, 0, 0x1234, name, Hook, 0);
    ASSERT_NE(acap, nullptr);
  }
  // Moves the clock on by whole blocks and lets the device's thread complete them.
  void Blocks(int n) {
    for (int i = 0; i < n; ++i) {
      // 176400 is the bytes per second of 44.1 kHz stereo at 16 bits (44100 * 4). The division
      // rounds down, so 1 is added to get past the end of the block: 8192 bytes give 46439 + 1 =
      // 46440 us.
      const u64 us = u64(acap->blockSize) * 1000000u / 176400u + 1;
      OS_CLOCK_ADVANCE_US(us);
      ASSERT_TRUE(OS_SNDIN_SETTLE());
    }
    // One pass after the loop delivers all the blocks recorded in it, so Blocks(3) leaves three
    // separate blocks with the listener.
    Pass();
  }
  // The 16-bit ramp as the device makes it, little-endian, from sample `from`.
  static std::string Ramp(u32 from, u32 bytes) {
    std::string s(bytes, 0);
    for (u32 i = 0; i < bytes / 2; ++i) {
      const u16 v = u16(from + i);
      s[2 * i] = char(v & 0xFF), s[2 * i + 1] = char(v >> 8);
    }
    return s;
  }
};

TEST_F(AcapTest, DefaultsAreTheDummyInStereoSixteenBitsAtCdRate) {
  AcapSettings s;
  // Filled with a non-zero pattern first, so a byte that ACAP_INIT_PREFS leaves unwritten fails
  // the comparison. The record is compared as raw bytes at fixed offsets, which also pins its
  // layout and the zeros between the fields.
  std::memset(&s, 0xEE, sizeof s);
  ACAP_INIT_PREFS(&s);
  u8 expected[264] = {};
  expected[0] = 5;
  std::memcpy(expected + 1, "Dummy", 5);
  auto put16 = [&](int at, u16 v) { std::memcpy(expected + at, &v, 2); };
  auto put32 = [&](int at, u32 v) { std::memcpy(expected + at, &v, 4); };
  put16(64, 2), put16(66, 16), put16(68, 2), put32(76, FOURCC("NONE")), put32(80, 44100u << 16);
  put32(84, 0x10000), put16(96, 1), put16(98, 1), put32(228, 1);
  EXPECT_EQ(std::memcmp(&s, expected, 264), 0);
}

TEST_F(AcapTest, TheDummyOpensAndWiresButNeverStarts) {
  AcapSettings s;
  ACAP_INIT_PREFS(&s);
  // Asking for a split gives the capture something to be wired to, which shows that the wiring
  // happens at opening and does not depend on a start.
  s.options = kACAP_SPLIT;
  Str255 name;
  QV_PSTR_FROM_C(name, "Dummy Capture");
  acap = ACAP_OPEN(&s, 0, 0, 0, 0, name, Hook, 0);
  ASSERT_NE(acap, nullptr);
  EXPECT_EQ(acap->kind, kACAP_DUMMY);
  ASSERT_NE(acap->socket, nullptr);
  EXPECT_EQ(P2S(acap->socket->description.name), "Dummy Capture");
  EXPECT_NE(acap->demux.id, 0u) << "wired to a demultiplexer";
  EXPECT_EQ(acap->socket->connections, 1);
  EXPECT_FALSE(ACAP_STREAM_START(acap, 1));
  EXPECT_FALSE(ACAP_STREAM_STOP(acap));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ACAP_OPEN(nullptr, 0, 0, 0, 0, name, Hook, 0), nullptr);
}

TEST_F(AcapTest, ATestToneCaptureRunsBlockByBlockUntilStopped) {
  Open(Settings());
  Peer* ear = Dest("Ear");
  ASSERT_TRUE(Connect(acap->socket, ear->socket));
  ASSERT_TRUE(ACAP_STREAM_START(acap, 1));
  EXPECT_EQ(events, (std::vector<u32>{5, 7}));
  // One frame at 25 fps is 176400 / 25 = 7056 bytes, which does not fill two 4096-byte buffers, so
  // the block grows to 8192. At 4 bytes a stereo sample that is the 2048 samples per frame checked
  // below.
  EXPECT_EQ(acap->blockSize, 8192u) << "7056 bytes a frame, made whole multiples of the 4096-byte device buffer";
  // The description has to reach the listener in a pass of its own before any block is recorded.
  Pass();
  const DATADESCRIPTION& d = acap->socket->data;
  EXPECT_EQ(d.reserved, 0x1234u);
  EXPECT_EQ(d.audioEncoding, FOURCC("sowt"));
  EXPECT_EQ(d.flags, 2u);
  EXPECT_EQ(d.samplesPerFrame, 2048u);
  EXPECT_EQ(d.audioBytesPerFrame, 8192u);
  EXPECT_EQ(Described("Ear"), std::vector<std::string>{"Capture"});
  Blocks(3);
  ASSERT_EQ(Received("Ear").size(), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(Received("Ear")[i], Ramp(i * 4096, 8192)) << "block " << i;
  events.clear();
  EXPECT_TRUE(ACAP_STREAM_STOP(acap));
  EXPECT_EQ(events, (std::vector<u32>{8, 6}));
  // A second stop finds nothing running and returns false.
  EXPECT_FALSE(ACAP_STREAM_STOP(acap));
  // Emptied so that the kill's own event stands alone; as the capture is already stopped, 8 and 6
  // are not sent again.
  events.clear();
  ACAP_KILL(&acap);
  EXPECT_EQ(acap, nullptr);
  EXPECT_EQ(events, (std::vector<u32>{4}));
}

// The block is the frame count times the bytes of a frame, fitted to the device buffer, and the
// corrected frame count is written back to the settings: 0 becomes 1 and 300 becomes 250. Two
// frames at 29.97 are 11771.76 bytes, brought down to 11768, a whole number of 4-byte stereo
// samples. With a buffer of 7056, a frame of exactly 7056 bytes still becomes two buffers, 14112.
TEST_F(AcapTest, TheBlockFollowsRateFramesAndTheDeviceBuffer) {
  struct Case {
    u16 frames, storedFrames;
    u32 deviceBuffer, format, size;
  } cases[] = {
      {1, 1, 0, kSMPTE_25, 7056},      {1, 1, 4096, kSMPTE_25, 8192}, {0, 1, 0, kSMPTE_25, 7056},
      {300, 250, 0, kSMPTE_25, 1764000}, {2, 2, 0, kSMPTE_2997, 11768}, {1, 1, 7056, kSMPTE_25, 14112},
  };
  for (const Case& c : cases) {
    SMPTE_SET_FORMAT(i16(c.format));
    AcapSettings s = Settings();
    s.blockFrames = c.frames;
    EXPECT_EQ(_ACAP_BLOCK_SIZE(&s, c.deviceBuffer), c.size) << c.frames << " frames, buffer " << c.deviceBuffer;
    EXPECT_EQ(s.blockFrames, c.storedFrames);
  }
  SMPTE_SET_FORMAT(kSMPTE_25);
  OS_SNDIN_SET_DEVICE_BUFFER(0);
  AcapSettings s = Settings();
  s.blockFrames = 300;
  Open(s);
  ASSERT_TRUE(ACAP_STREAM_START(acap, 0));
  EXPECT_EQ(acap->blockSize, 1764000u) << "a device without a buffer size keeps the block";
  EXPECT_EQ(acap->settings.blockFrames, 250);
}

TEST_F(AcapTest, TheChannelCopiesTakeOneSideIntoTheOther) {
  // With both options set the expected result is that of right to left alone.
  for (u32 options : {u32(kACAP_LEFT_TO_RIGHT), u32(kACAP_RIGHT_TO_LEFT), u32(kACAP_LEFT_TO_RIGHT | kACAP_RIGHT_TO_LEFT)}) {
    // Exactly one block is expected per round, so what the previous round logged for "Ear" has to
    // go first.
    log.clear();
    Open(Settings("Test Tone", options));
    Peer* ear = Dest("Ear");
    ASSERT_TRUE(Connect(acap->socket, ear->socket));
    ASSERT_TRUE(ACAP_STREAM_START(acap, 1));
    Blocks(1);
    ASSERT_EQ(Received("Ear").size(), 1u);
    const std::string b = Received("Ear")[0];
    const std::string ramp = Ramp(0, 8192);
    const bool rightToLeft = options & kACAP_RIGHT_TO_LEFT;
    for (size_t f = 0; f < b.size(); f += 4) {
      // A stereo frame is 4 bytes, left at f and right at f + 2. Frame 0 of the ramp holds 0 and
      // 1, so left to right gives 0, 0 and right to left gives 1, 1.
      const size_t from = rightToLeft ? f + 2 : f;
      ASSERT_EQ(b.substr(f, 2), ramp.substr(from, 2)) << options << " frame " << f / 4;
      ASSERT_EQ(b.substr(f + 2, 2), ramp.substr(from, 2)) << options << " frame " << f / 4;
    }
    // Killed inside the loop because the next Open overwrites the pointer.
    ACAP_KILL(&acap);
  }
}

TEST_F(AcapTest, OptionsWireMetersSplitAndCompressionAsTheRouterShows) {
  // Compression without a split: capture -> transcoder.
  Open(Settings("Test Tone", 0, FOURCC("ulaw")));
  ASSERT_NE(acap->transcoder1.id, 0u);
  u16 source = 0;
  const MstSocketEntry& in = acap->transcoder1.sockets[0];
  // Asks the router which socket feeds the transcoder's input; sockets[0] is the input, and the
  // outputs follow it.
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, in.number, in.level), acap->socket);
  // The 9 is there to be overwritten: without a split there is no second output and its number
  // must come back as 0.
  u16 level = 0, number = 0, second = 9;
  GVR_SOCKET *out = nullptr, *out2 = nullptr;
  EXPECT_TRUE(ACAP_GET_OUTPUT(acap, &level, &number, &second, &out, &out2));
  EXPECT_EQ(out, acap->transcoder1.sockets[1].socket) << "the transcoder's 'cadi' output";
  EXPECT_EQ(number, acap->transcoder1.sockets[1].number);
  EXPECT_EQ(second, 0);
  ACAP_KILL(&acap);

  // Split with compression: each side of the demultiplexer -> its own transcoder.
  Open(Settings("Test Tone", kACAP_SPLIT, FOURCC("ulaw")));
  ASSERT_NE(acap->demux.id, 0u);
  const MstSocketEntry& demuxIn = acap->demux.sockets[0];
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, demuxIn.number, demuxIn.level), acap->socket);
  ASSERT_NE(acap->transcoder2.id, 0u);
  // Two ids prove that the sides do not share one transcoder.
  EXPECT_NE(acap->transcoder1.id, acap->transcoder2.id);
  const MstSocketEntry& t1 = acap->transcoder1.sockets[0];
  const MstSocketEntry& t2 = acap->transcoder2.sockets[0];
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, t1.number, t1.level), acap->demux.sockets[1].socket);
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, t2.number, t2.level), acap->demux.sockets[2].socket);
  EXPECT_TRUE(ACAP_GET_OUTPUT(acap, &level, &number, &second, &out, &out2));
  EXPECT_EQ(out2, acap->transcoder2.sockets[1].socket);
  ACAP_KILL(&acap);

  // Split without compression: the demultiplexer's two outputs.
  Open(Settings("Test Tone", kACAP_SPLIT));
  EXPECT_TRUE(ACAP_GET_OUTPUT(acap, &level, &number, &second, &out, &out2));
  EXPECT_EQ(out, acap->demux.sockets[1].socket);
  EXPECT_EQ(out2, acap->demux.sockets[2].socket);
  EXPECT_EQ(second, acap->demux.sockets[2].number);
  ACAP_KILL(&acap);

  // Compression with no transcoder to be had: zeros.
  Open(Settings("Test Tone"));
  // Changed after opening, so the settings ask for compression while no transcoder was wired. The
  // outputs are preset to non-zero values to show that they are really cleared and that the
  // uncompressed socket is not handed out instead.
  acap->settings.compression = FOURCC("ulaw");
  out = acap->socket;
  number = 7;
  EXPECT_TRUE(ACAP_GET_OUTPUT(acap, &level, &number, nullptr, &out, nullptr));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(level, 0);
}

TEST_F(AcapTest, ACompressedCaptureComesOutOfItsTranscoder) {
  Open(Settings("Test Tone", 0, FOURCC("ulaw")));
  Peer* ear = Dest("Ear", FOURCC("cadi"));
  GVR_SOCKET* out = nullptr;
  ASSERT_TRUE(ACAP_GET_OUTPUT(acap, nullptr, nullptr, nullptr, &out, nullptr));
  ASSERT_TRUE(Connect(out, ear->socket));
  ASSERT_TRUE(ACAP_STREAM_START(acap, 1));
  Pass();
  EXPECT_EQ(Described("Ear"), std::vector<std::string>{"Capture Transcoded"});
  Blocks(2);
  // The transcoder may need more passes than Blocks makes, so the test keeps passing until both
  // blocks are out. Each 8192-byte block holds 4096 samples and shrinks to 4096 bytes.
  ASSERT_TRUE(Until([&] { return Received("Ear").size() == 2; }));
  EXPECT_EQ(Received("Ear")[0].size(), 4096u) << "one uLaw byte a sample";
}

TEST_F(AcapTest, DeviceFailuresAreLoggedWithTheCallThatFailed) {
  Str255 name;
  QV_PSTR_FROM_C(name, "Capture");
  AcapSettings unknown = Settings("No Such Device");
  EXPECT_EQ(ACAP_OPEN(&unknown, 0, 0, 0, 0, name, Hook, 0), nullptr);
  EXPECT_TRUE(LoggedLine("SPBOpenDevice failed [-227] - ACAP_OPEN"));
  Open(Settings());
  // The failure comes after a successful open, so it tests the start alone: no event may be sent
  // and the state must be idle again, or the retry below could not work.
  OS_SNDIN_FAIL_RECORD(-228);
  EXPECT_FALSE(ACAP_STREAM_START(acap, 1));
  EXPECT_TRUE(LoggedLine("SPBRecord failed [-228] - ACAP_STREAM_START"));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(acap->state, kACAP_IDLE);
  OS_SNDIN_FAIL_RECORD(0);
  EXPECT_TRUE(ACAP_STREAM_START(acap, 1)) << "a later start works";
}

TEST_F(AcapTest, AStopWhoseLastRecordNeverEndsGivesUpAfterTwoBlocksAndASecond) {
  Open(Settings());
  ASSERT_TRUE(ACAP_STREAM_START(acap, 1));
  OS_SNDIN_STALL(true);
  // Nobody is there to abort the wait: the clock runs on, from another thread, while it waits.
  std::atomic<bool> stopped{false};
  // ACAP_STREAM_STOP blocks this thread, and its timeout is measured on the test clock, so without
  // a second thread moving that clock it would wait forever.
  std::thread clock([&] {
    while (!stopped.load()) {
      OS_CLOCK_ADVANCE_US(100000);
      std::this_thread::yield();
    }
  });
  const u64 before = OS_CLOCK_STEADY_US();
  EXPECT_TRUE(ACAP_STREAM_STOP(acap));
  // Set before the join, since the clock thread ends only when it sees the flag.
  stopped = true;
  clock.join();
  // A block lasts 46439 us, so the wait is at least 1000000 + 92878 = 1092878 us of test clock.
  EXPECT_GE(OS_CLOCK_STEADY_US() - before, 1000000u + 2 * 46439u);
  EXPECT_TRUE(LoggedLine("SPBStopRecording timed out"));
  // A stop that times out sends the same events as an ordinary one.
  EXPECT_EQ(events, (std::vector<u32>{5, 7, 8, 6}));
  ACAP_KILL(&acap);  // the record still held by the device goes with it
}

TEST_F(AcapTest, TheDigitizerListHasTheTwoDevicesAndTheDummy) {
  u16 count = 0;
  AcapDigitizer* list = ACAP_LIST_DIGITIZERS(&count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(P2S(list[0].name), "Test Tone");
  EXPECT_EQ(list[0].kind, 2u);
  EXPECT_EQ(list[0].flags, u32(kACAP_CAN_MONO | kACAP_CAN_STEREO | kACAP_CAN_8BIT | kACAP_CAN_16BIT | kACAP_CAN_GAIN |
                               kACAP_CAN_VOX_START | kACAP_CAN_VOX_STOP));
  ASSERT_EQ(list[0].rateCount, 2);
  EXPECT_EQ(P2S(list[0].rates[0].label), "44.1KHz");
  EXPECT_EQ(P2S(list[0].rates[1].label), "48KHz");
  // The rate sits in the upper 16 bits; 48000 << 16 is 3145728000, which fits only an unsigned
  // 32-bit value.
  EXPECT_EQ(list[0].rates[1].rate, 48000u << 16);
  ASSERT_EQ(list[0].sourceCount, 2);
  EXPECT_EQ(P2S(list[0].sources[0]), "Line");
  EXPECT_EQ(P2S(list[0].sources[1]), "Mic");
  EXPECT_EQ(P2S(list[1].name), "File Input");
  EXPECT_EQ(P2S(list[2].name), "Dummy");
  EXPECT_EQ(list[2].kind, 1u);
  ACAP_LIST_DIGITIZERS_DISPOSE(list);

  // A device that cannot be opened stays in the list, with that one flag and no rates.
  OS_SNDIN_FAIL_OPEN(-227);
  list = ACAP_LIST_DIGITIZERS(&count);
  EXPECT_EQ(list[0].flags, u32(kACAP_CANNOT_OPEN));
  EXPECT_EQ(list[0].rateCount, 0);
  ACAP_LIST_DIGITIZERS_DISPOSE(list);
}

}  // namespace
