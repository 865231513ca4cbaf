// The audio stream nodes: the demultiplexer's split of stereo, many-channel and mono blocks and
// the descriptions of its two outputs.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "framework/qv_ui_services.h"
#include "streams/audio_fixture.h"

namespace {

// Drives the audio demultiplexer and the VU meter through router sockets: a source is connected,
// described and then pushed, with Pass() after each send, before anything is checked. The
// description has to come first, since a block that arrives without one is ignored. The
// demultiplexer's results are read from its two outputs and from what the destinations received.
// For the meter, the UI service table is filled with static functions that write into
// MeterUi::windows, a static list that SetUp empties. Its levels are read by sending the window's
// hook an idle message, and time moves on through OS_CLOCK_ADVANCE_US.
class DemuxTest : public AudioTest {
 protected:
  MstNodeDescriptor node{};
  Peer* mic = nullptr;
  Peer* left = nullptr;
  Peer* right = nullptr;

  // Socket 0 takes the input, socket 1 leads to Left and socket 2 to Right; the tests below rely
  // on this order when they call OutputDescription(1) or (2).
  void Wire() {
    node = Free(kMST_AUDIO_DEMUX);
    ASSERT_EQ(node.socketCount, 3);
    EXPECT_EQ(P2S(node.sockets[1].description.name), "Audio Demultiplexed (L) #" + std::to_string(node.id));
    mic = Source("Mic");
    left = Dest("Left");
    right = Dest("Right");
    ASSERT_TRUE(Connect(mic->socket, node.sockets[0].socket));
    ASSERT_TRUE(Connect(node.sockets[1].socket, left->socket));
    ASSERT_TRUE(Connect(node.sockets[2].socket, right->socket));
  }
  void Describe(i16 channels, u32 bytesPerFrame) {
    const DATADESCRIPTION d = Audio("Mic", FOURCC("sowt"), channels, 16, 48000, bytesPerFrame);
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &d, 0));
    Pass();
  }
  void Push(const std::vector<i16>& samples) {
    // The length goes in bytes, two for each i16, so 2048 samples are pushed as 4096 bytes.
    ASSERT_TRUE(GVR_SOCKET_PUSH_DATA(mic->socket, samples.data(), u32(samples.size() * 2), kGVR_PUSH_STD, nullptr));
    Pass();
  }
  // Gives the samples' raw memory image, in host byte order, so that it can be compared directly
  // with the received blocks, which are strings.
  static std::string Bytes(const std::vector<i16>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  }
  const DATADESCRIPTION& OutputDescription(u16 at) const { return node.sockets[at].socket->data; }
};

TEST_F(DemuxTest, StereoSplitsIntoTheFirstAndSecondSampleOfEveryFrame) {
  Wire();
  Describe(2, 4096);
  for (u16 at : {1, 2}) {
    const DATADESCRIPTION& d = OutputDescription(at);
    EXPECT_EQ(P2S(d.name), at == 1 ? "Mic (L)" : "Mic (R)");
    EXPECT_EQ(d.flags, at == 1 ? 4u : 8u);
    EXPECT_EQ(d.channels, 1);
    // The 4096 bytes described for two channels are halved, 2048 for each output.
    EXPECT_EQ(d.bytesPerSample, 2048u);
    EXPECT_EQ(d.audioBytesPerFrame, 2048u);
  }
  EXPECT_EQ(Described("Left"), std::vector<std::string>{"Mic (L)"});
  EXPECT_EQ(Described("Right"), std::vector<std::string>{"Mic (R)"});
  std::vector<i16> frames(2048), l, r;
  // Even indexes stay positive and odd ones turn negative (0, -1, 2, -3), so Left must get 0, 2, 4
  // and Right -1, -3, -5. Swapped or shifted channels would show at once.
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = i16(i % 2 ? -int(i) : int(i));
  for (size_t i = 0; i < frames.size(); i += 2) l.push_back(frames[i]), r.push_back(frames[i + 1]);
  Push(frames);
  ASSERT_EQ(Received("Left").size(), 1u);
  EXPECT_EQ(Received("Left")[0].size(), 2048u);
  EXPECT_EQ(Received("Left")[0], Bytes(l));
  EXPECT_EQ(Received("Right")[0], Bytes(r));
}

TEST_F(DemuxTest, SixChannelsGiveTheirFirstTwoAsOneStereoBlockOnBothOutputs) {
  Wire();
  Describe(6, 1200);
  EXPECT_EQ(OutputDescription(1).channels, 2);
  std::vector<i16> frames(600), pair;
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = i16(i * 3 + 1);
  // Each frame has six samples, of which the first two are kept. Frame 1 gives samples 6 and 7,
  // with the values 19 and 22. 100 frames x 2 samples x 2 bytes make the 400 bytes expected below.
  for (size_t f = 0; f < 100; ++f) pair.push_back(frames[6 * f]), pair.push_back(frames[6 * f + 1]);
  Push(frames);
  ASSERT_EQ(Received("Left").size(), 1u);
  EXPECT_EQ(Received("Left")[0].size(), 400u);
  EXPECT_EQ(Received("Left")[0], Bytes(pair));
  EXPECT_EQ(Received("Right"), Received("Left"));
}

TEST_F(DemuxTest, MonoPassesTheBlockAsItCame) {
  Wire();
  Describe(1, 2000);
  EXPECT_EQ(P2S(OutputDescription(1).name), "Mic") << "mono keeps the input's description";
  std::vector<i16> samples(1000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = i16(i);
  Push(samples);
  EXPECT_EQ(Received("Left"), std::vector<std::string>{Bytes(samples)});
  EXPECT_EQ(Received("Right"), Received("Left"));
}

// Three blocks are pushed, each meeting a different reason to be ignored, and the single check at
// the end covers them all. The blocks hold 1, 2 and 3, so a failure shows which one came through.
TEST_F(DemuxTest, DataItCannotSplitOrThatNobodyHearsIsIgnored) {
  node = Free(kMST_AUDIO_DEMUX);
  mic = Source("Mic");
  left = Dest("Left");
  ASSERT_TRUE(Connect(mic->socket, node.sockets[0].socket));
  Push(std::vector<i16>(100, 1));  // before any description
  Describe(2, 4096);
  Push(std::vector<i16>(100, 2));  // no destination on either output
  // From here on a destination listens, so the third block can no longer be dropped for want of
  // one.
  ASSERT_TRUE(Connect(node.sockets[1].socket, left->socket));
  const DATADESCRIPTION eight = Audio("Mic", FOURCC("raw "), 2, 8, 48000, 2048);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &eight, 0));
  Pass();
  Push(std::vector<i16>(100, 3));  // 8-bit samples
  EXPECT_TRUE(Received("Left").empty());
}

}  // namespace

// ---- the VU and peak meter through a recording window layer ----

namespace {

// A window of the fake layer (QVWIND is opaque to the node: the fake's own record stands behind it).
struct MeterWindow {
  i16 layout = 0;
  u32 flags = 0;
  QVWINDHOOK hook = nullptr;
  void* userData = nullptr;
  std::string title;
  // Counters rather than flags, so that a second show, hide or close would be noticed too.
  int shown = 0, hidden = 0, closed = 0;
  i16 width = 0, height = 0;
  std::map<u16, std::vector<i32>> meters;  // element: style and four range values
  std::map<u16, u16> variants;
  std::map<u16, i32> values;
};

struct MeterUi {
  // The raw address of each record is handed out as the window handle. The unique_ptr keeps that
  // address valid when the vector grows.
  static inline std::vector<std::unique_ptr<MeterWindow>> windows;
  static MeterWindow* Of(QVWIND* w) { return reinterpret_cast<MeterWindow*>(w); }
  static QVWIND* New(i16 layout, u32 flags, QVWINDHOOK hook, void* userData, u32) {
    windows.push_back(std::make_unique<MeterWindow>());
    MeterWindow* w = windows.back().get();
    w->layout = layout, w->flags = flags, w->hook = hook, w->userData = userData;
    // The hook is called before New returns, so the node must cope with message 18 while it does
    // not yet have the result of windowNewExt.
    EXPECT_EQ(hook(reinterpret_cast<QVWIND*>(w), 18, 0, 0, nullptr, 0, userData), 0u) << "0 takes the window";
    return reinterpret_cast<QVWIND*>(w);
  }
  static void Meter(QVWIND* w, u16 e, i32 style, i32 a, i32 b, i32 c, i32 d) { Of(w)->meters[e] = {style, a, b, c, d}; }
  static void Variant(QVWIND* w, u16 e, u16 v) { Of(w)->variants[e] = v; }
  static void Show(void* w) { ++static_cast<MeterWindow*>(w)->shown; }
  static void Hide(QVWIND* w) { ++Of(w)->hidden; }
  static void Close(QVWIND* w) { ++Of(w)->closed; }
  static void Title(QVWIND* w, ConstStringPtr t) { Of(w)->title = P2S(t); }
  static void Size(QVWIND* w, i16 width, i16 height) { Of(w)->width = width, Of(w)->height = height; }
  static void Value(QVWIND* w, u16 e, i32 v) { Of(w)->values[e] = v; }
  static u32 Std(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t) { return 0; }
};

class MeterTest : public AudioTest {
 protected:
  QVUISERVICES ui{};
  MstNodeDescriptor node{};
  Peer* mic = nullptr;

  // The service table is installed before Wire picks a node, because the node opens its window
  // through it. Clearing the list first lets Wire expect exactly one window.
  void SetUp() override {
    AudioTest::SetUp();
    MeterUi::windows.clear();
    ui.windowNewExt = MeterUi::New;
    ui.meterSetup = MeterUi::Meter;
    ui.elementSetVariant = MeterUi::Variant;
    ui.windowShow = MeterUi::Show;
    ui.windowHide = MeterUi::Hide;
    ui.windowClose = MeterUi::Close;
    ui.windowSetTitle = MeterUi::Title;
    ui.viewSetSize = MeterUi::Size;
    ui.elementSetValue = MeterUi::Value;
    ui.windHandleStdEvent = MeterUi::Std;
    QV_UI_INSTALL(&ui);
  }
  void Wire(i16 channels = 2) {
    node = Free(kMST_VU_METER);
    ASSERT_EQ(node.socketCount, 1);
    EXPECT_EQ(P2S(node.sockets[0].description.name), "Audio VU & Peak #" + std::to_string(node.id));
    mic = Source("Mic");
    ASSERT_TRUE(Connect(mic->socket, node.sockets[0].socket));
    // The window is already there once the source is connected, before any description is sent.
    ASSERT_EQ(MeterUi::windows.size(), 1u);
    const DATADESCRIPTION d = Audio("Mic", FOURCC("sowt"), channels, 16, 48000, 4096);
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &d, 0));
    Pass();
  }
  MeterWindow* Window() { return MeterUi::windows.back().get(); }
  void Push(const std::vector<i16>& samples) {
    ASSERT_TRUE(GVR_SOCKET_PUSH_DATA(mic->socket, samples.data(), u32(samples.size() * 2), kGVR_PUSH_STD, nullptr));
    Pass();
  }
  // The window's idle, and what the meter then shows: clip light, second and first level.
  std::vector<i32> Shown() {
    MeterWindow* w = Window();
    // An idle is not a mere read: each one moves the levels a step, so calling Shown() twice gives
    // different values.
    w->hook(reinterpret_cast<QVWIND*>(w), 22, 0, 0, nullptr, 0, w->userData);
    // Element 3 belongs to the first channel and element 2 to the second. An element that was
    // never set reads as 0, because the map's [] inserts a default.
    return {w->values[1], w->values[2], w->values[3]};
  }
  // Turns 60ths of a second into microseconds. The extra 1 makes up for the division rounding
  // down: 31 ticks are 516666.67 us, and 516667 is just past them.
  static void Ticks(u32 n) { OS_CLOCK_ADVANCE_US(u64(n) * 1000000u / 60u + 1); }
};

TEST_F(MeterTest, TheWindowShowsTwoPairsOfMetersSizedToTheChannels) {
  Wire(2);
  MeterWindow* w = Window();
  EXPECT_EQ(w->layout, 4910);
  EXPECT_EQ(w->flags, 0x4049u);
  EXPECT_EQ(w->meters[2], (std::vector<i32>{2, 0, 165, 239, 255}));
  EXPECT_EQ(w->meters[3], (std::vector<i32>{2, 0, 165, 239, 255}));
  EXPECT_EQ(w->meters[4], (std::vector<i32>{16, 0, 165, 239, 255}));
  EXPECT_EQ(w->meters[5], (std::vector<i32>{16, 0, 165, 239, 255}));
  EXPECT_EQ(w->variants[1], 1);
  EXPECT_EQ(w->shown, 1);
  EXPECT_EQ(w->title, "Mic");
  EXPECT_EQ(w->width, 275);
  EXPECT_EQ(w->height, 105);
  const DATADESCRIPTION mono = Audio("", FOURCC("sowt"), 1, 16, 48000, 2048);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &mono, 0));
  Pass();
  // Half of the stereo width in whole numbers: 275 / 2 = 137.
  EXPECT_EQ(w->width, 137);
  EXPECT_EQ(w->title, "Mic") << "an empty name leaves the title";
  w->hook(reinterpret_cast<QVWIND*>(w), 3, 0, 0, nullptr, 0, w->userData);
  EXPECT_EQ(w->hidden, 1) << "closing only hides it";
  EXPECT_EQ(w->closed, 0);
}

TEST_F(MeterTest, LevelsFollowThePeaksAndNegativeSamplesCountAsSilence) {
  Wire(2);
  // At -20000 the samples are far from quiet, so a meter that took absolute values would show a
  // level where this test expects decay.
  std::vector<i16> loud(200), negative(200, -20000);
  for (size_t f = 0; f < 100; ++f) loud[2 * f] = 32767, loud[2 * f + 1] = 8191;
  Push(loud);
  // First level (200 x sqrt(32767 / 32767) + 0) / 2 = 100; second (200 x sqrt(8191 / 32767)) / 2 = 50.
  EXPECT_EQ(Shown(), (std::vector<i32>{1, 63, 127}));
  Push(negative);
  // The levels go from 100 to 50 and from 50 to 25. The expected values fit a scale on which 200
  // reads as 255, so 50 shows as 63 and 25 as 31. The clip light is still on because the clock has
  // not been moved.
  EXPECT_EQ(Shown(), (std::vector<i32>{1, 31, 63})) << "peak 0: each level halves";
}

TEST_F(MeterTest, TheClipLightHoldsASecondAndFiveSilentSecondsDropEverything) {
  Wire(1);
  std::vector<i16> clip(100, 30001), quiet(100, 100);
  Push(clip);
  EXPECT_EQ(Shown()[0], 1);
  Ticks(30);
  Push(quiet);
  EXPECT_EQ(Shown()[0], 1) << "held for a second";
  // With the 30 ticks before, 61 have passed since the clip, just over the 60 of one second. The
  // quiet blocks do not light it again.
  Ticks(31);
  Push(quiet);
  EXPECT_EQ(Shown()[0], 0);
  Push(std::vector<i16>(100, 30000));
  EXPECT_EQ(Shown()[0], 0) << "30000 is no clip";
  EXPECT_GT(Shown()[1], 0);
  // Five seconds are 300 ticks, so 301 is just past the limit. Nothing is pushed in between, and
  // the check above made sure that a level was there to drop.
  Ticks(301);
  EXPECT_EQ(Shown(), (std::vector<i32>{0, 0, 0})) << "no data for 5 s";
}

}  // namespace

namespace {

TEST_F(MeterTest, TheListenSwitchSendsTheMetersSourceToAFreeSamplePlayerAndBack) {
  Wire(2);
  // Taken before the switch is turned on, so that its input can be looked up afterwards: the meter
  // is expected to pick this same free player.
  const MstNodeDescriptor player = Free(kMST_SAMPLE_PLAYER);
  ASSERT_GE(player.socketCount, 1);
  const u16 playerIn = player.sockets[0].number, level = player.sockets[0].level;
  MeterWindow* w = Window();
  // Message 35 carries the switch's new state in the argument before userData: 1 here, 0 further
  // down.
  w->hook(reinterpret_cast<QVWIND*>(w), 35, 1, 6, nullptr, 1, w->userData);
  u16 source = 0;
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, playerIn, level), mic->socket);
  EXPECT_EQ(source, Number(mic));
  EXPECT_NE(Free(kMST_SAMPLE_PLAYER).id, player.id) << "the player it listens through came to life";
  w->hook(reinterpret_cast<QVWIND*>(w), 35, 1, 6, nullptr, 0, w->userData);
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, playerIn, level), nullptr);
  u16 meterSource = 0;
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &meterSource, node.sockets[0].number, node.sockets[0].level),
            mic->socket)
      << "the meter itself stays connected";
}

}  // namespace
