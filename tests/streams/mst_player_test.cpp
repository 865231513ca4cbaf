// The audio sample player through the null sound sink on the stopped clock: the ten-block queue
// played oldest first, the wait after an underrun, the volume and pitch inputs, the VU output and
// a player without a sound channel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/sm_out.h"
#include "platform/os_clock.h"
#include "platform/os_sound.h"
#include "streams/audio_fixture.h"
#include "streams/mst_nodes.h"

namespace {

constexpr u32 kBLOCK_BYTES = 4800;  // 1200 frames of 48 kHz 16-bit stereo: 25 ms
constexpr u64 kBLOCK_US = 25000;

class PlayerTest : public AudioTest {
 protected:
  MstNodeDescriptor node{};
  Peer* mic = nullptr;

  void TearDown() override {
    AudioTest::TearDown();
    OS_SOUND_RESET_DEVICES();
  }

  void Wire(u32 encoding = FOURCC("sowt")) {
    node = Free(kMST_SAMPLE_PLAYER);
    ASSERT_EQ(node.socketCount, 4);
    mic = Source("Mic");
    ASSERT_TRUE(Connect(mic->socket, node.sockets[0].socket));
    const DATADESCRIPTION d = Audio("Mic", encoding, 2, 16, 48000, kBLOCK_BYTES);
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &d, 0));
    Pass();
  }
  MstSamplePlayer* Player() const {
    for (MST_TRANSCODER* n = gMSTSYS->active; n; n = n->next)
      if (n->descriptor.id == node.id) return reinterpret_cast<MstSamplePlayer*>(n->priv);
    return nullptr;
  }
  // Block k: every left sample k x 1000, every right one k x 2000.
  void Push(int k) {
    std::vector<i16> samples(kBLOCK_BYTES / 2);
    for (size_t i = 0; i < samples.size(); i += 2) samples[i] = i16(k * 1000), samples[i + 1] = i16(k * 2000);
    ASSERT_TRUE(GVR_SOCKET_PUSH_DATA(mic->socket, samples.data(), kBLOCK_BYTES, kGVR_PUSH_STD, nullptr));
    Pass();
  }
  // The VU the node answers at a fetch of the given size: the answer and the word.
  std::pair<u32, u32> Fetch(u32 offered = 4) {
    GVR_SOCKET* vu = node.sockets[3].socket;
    u8 buffer[8] = {};
    u32 size = offered;
    const u32 answer = vu->hook(kGVR_MSG_FILL, &vu->description, 0, buffer, &size, nullptr, vu->refcon, nullptr, 0);
    u32 word = 0;
    std::memcpy(&word, buffer, 4);
    return {answer, word};
  }
  // What the null sink's meter shows of a block k at unity volume, as the VU word.
  static u32 Vu(int k, u32 volume88 = 256) {
    const auto meter = [&](int peak) { return u32(u64(peak) * 255 * volume88 / (32767ull * 256)); };
    return k ? meter(k * 2000) * 65536 + meter(k * 1000) : 0;
  }
  // Moves the clock on and lets the sound channel's thread catch up with it.
  void Advance(u64 us) {
    OS_CLOCK_ADVANCE_US(us);
    ASSERT_TRUE(OS_SOUND_SETTLE(Player()->out->channel));
  }
  void Level(int socket, f32 value) {
    ASSERT_TRUE(GVR_SOCKET_PUSH_DATA(levels[socket]->socket, &value, sizeof value, kGVR_PUSH_STD, nullptr));
    Pass();
  }
  Peer* levels[3] = {};
  void WireLevels() {
    levels[1] = Source("Volume", FOURCC("SLEV"));
    levels[2] = Source("Pitch", FOURCC("SLEV"));
    ASSERT_TRUE(Connect(levels[1]->socket, node.sockets[1].socket));
    ASSERT_TRUE(Connect(levels[2]->socket, node.sockets[2].socket));
  }
};

TEST_F(PlayerTest, SocketsAreNamedAfterTheNodeAndOnlyTheVuIsAnOutput) {
  Wire();
  const std::string id = std::to_string(node.id);
  const struct {
    const char* name;
    u32 format, ownerParam;
    u16 output;
  } kSockets[] = {
      {"Audio Player #", FOURCC("radi"), 0, 0},
      {" Volume", FOURCC("SLEV"), FOURCC("volu"), 0},
      {" Pitch", FOURCC("SLEV"), FOURCC("pitc"), 0},
      {" VU", FOURCC("stvu"), 0, 1},
  };
  for (int i = 0; i < 4; ++i) {
    const MstSocketEntry& e = node.sockets[i];
    const std::string want = i == 0 ? "Audio Player #" + id : "Audio Player #" + id + kSockets[i].name;
    EXPECT_EQ(P2S(e.description.name), want);
    EXPECT_EQ(e.description.dataFormat, kSockets[i].format) << want;
    EXPECT_EQ(e.description.ownerCode, FOURCC("MST "));
    EXPECT_EQ(e.description.ownerParams[1], kSockets[i].ownerParam) << want;
    EXPECT_EQ(e.output, kSockets[i].output) << want;
  }
  EXPECT_EQ(node.sockets[3].socket->kind, kGVR_KIND_TIMER);
  EXPECT_EQ(node.sockets[3].description.blockSize, 4u);
  EXPECT_EQ(node.sockets[3].description.timerInterval, 1u);
  EXPECT_NE(Free(kMST_SAMPLE_PLAYER).id, node.id) << "a fresh player is on offer once this one lives";
}

TEST_F(PlayerTest, SilentForNineBlocksThenPlaysTheOldestFirst) {
  Wire();
  for (int k = 1; k <= 9; ++k) {
    Push(k);
    EXPECT_FALSE(OS_SOUND_BUSY(Player()->out->channel)) << "block " << k;
  }
  EXPECT_EQ(Fetch(), std::make_pair(1u, 0u)) << "nothing plays: the VU is 0";
  Push(10);
  EXPECT_TRUE(OS_SOUND_BUSY(Player()->out->channel));
  // Each block plays for its 25 ms; the newest waits until another pushes it on.
  for (int k = 1; k <= 9; ++k) {
    EXPECT_EQ(Fetch(), std::make_pair(1u, Vu(k))) << "block " << k;
    Advance(kBLOCK_US + 1);
  }
  EXPECT_FALSE(OS_SOUND_BUSY(Player()->out->channel)) << "underrun after block 9";
  EXPECT_EQ(Fetch().second, 0u);
  // After the underrun it waits for ten queued again: block 10 and eight more keep it silent, the
  // ninth more starts block 10.
  for (int k = 11; k <= 18; ++k) {
    Push(k);
    EXPECT_FALSE(OS_SOUND_BUSY(Player()->out->channel)) << "block " << k;
  }
  Push(19);
  EXPECT_EQ(Fetch().second, Vu(10));
}

TEST_F(PlayerTest, AFullQueueDropsItsOldestAndEveryBlockIsReleasedAtTheEnd) {
  Wire();
  const u32 before = GVR_SOCKET_GET_POOL()->inUse;
  for (int k = 1; k <= 10; ++k) Push(k);  // block 1 plays, 2 to 10 wait
  Push(11);
  Push(12);
  EXPECT_EQ(GVR_SOCKET_GET_POOL()->inUse, before + 11) << "one playing, ten queued";
  Advance(kBLOCK_US + 1);
  EXPECT_EQ(Fetch().second, Vu(3)) << "block 2 was the oldest of a full queue and was dropped";
  OS_SOUND_CHANNEL* channel = Player()->out->channel;
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, 0, node.sockets[0].number, node.sockets[0].level));
  EXPECT_FALSE(OS_SOUND_BUSY(channel));
  EXPECT_EQ(GVR_SOCKET_GET_POOL()->inUse, before) << "the disconnection released every block";
  EXPECT_EQ(Player()->out->rateMultiplier, 0x10000u);
}

TEST_F(PlayerTest, VolumeAndPitchInputsSetTheChannel) {
  Wire();
  WireLevels();
  Level(1, 50.0f);
  EXPECT_EQ(OS_SOUND_GET_VOLUME(Player()->out->channel), 0x00800080u) << "50 % is 128 on both channels";
  Level(2, 200.0f);
  EXPECT_EQ(Player()->pitchRate, 0x20000u);
  EXPECT_EQ(Player()->out->rateMultiplier, 0x20000u);
  for (int k = 1; k <= 10; ++k) Push(k);
  EXPECT_EQ(Fetch().second, Vu(1, 128)) << "the VU is read after the volume";
  // At twice the rate a block ends after half its time.
  Advance(kBLOCK_US / 2 + 1);
  EXPECT_EQ(Fetch().second, Vu(2, 128));
  for (f32 odd : {-50.0f, 1e9f}) {
    Level(1, odd);
    const u32 v = OS_SOUND_GET_VOLUME(Player()->out->channel);
    EXPECT_EQ(v >> 16, v & 0xFFFF) << odd;
    EXPECT_EQ(v & 0xFFFF, odd < 0 ? 0u : 0xFFFFu) << "kept within the 8.8 word: " << odd;
  }
}

TEST_F(PlayerTest, TheVuFetchAnswersByOfferedSizeAndReachesItsDestination) {
  Wire();
  for (int k = 1; k <= 10; ++k) Push(k);
  EXPECT_EQ(Fetch(3).first, 3u) << "below 4 bytes";
  EXPECT_EQ(Fetch(8), std::make_pair(1u, Vu(1)));
  Peer* vu = Dest("VU", FOURCC("stvu"));
  ASSERT_TRUE(Connect(node.sockets[3].socket, vu->socket));
  _GVR_TIMER(0, nullptr);
  Pass();
  const u32 word = Vu(1);
  ASSERT_EQ(Received("VU").size(), 1u) << "one fetch a frame";
  EXPECT_EQ(Received("VU")[0], std::string(reinterpret_cast<const char*>(&word), 4));
}

TEST_F(PlayerTest, CompressedDataAndDataBeforeADescriptionAreIgnored) {
  node = Free(kMST_SAMPLE_PLAYER);
  mic = Source("Mic");
  ASSERT_TRUE(Connect(mic->socket, node.sockets[0].socket));
  const u32 before = GVR_SOCKET_GET_POOL()->inUse;
  for (int k = 1; k <= 10; ++k) Push(k);
  EXPECT_EQ(GVR_SOCKET_GET_POOL()->inUse, before) << "no description yet";
  const DATADESCRIPTION ima = Audio("Mic", FOURCC("ima4"), 2, 16, 48000, kBLOCK_BYTES);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &ima, 0));
  Pass();
  for (int k = 1; k <= 10; ++k) Push(k);
  EXPECT_EQ(GVR_SOCKET_GET_POOL()->inUse, before) << "'ima4' is not played";
  EXPECT_FALSE(OS_SOUND_BUSY(Player()->out->channel));
}

TEST_F(PlayerTest, WithoutASoundChannelItTakesDataAndPlaysNothing) {
  // A default device that cannot be opened: the channel is never made.
  ASSERT_TRUE(OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT));
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE(kOS_SOUND_DEFAULT, kOS_SOUND_WAV, home + "/no such folder/out.wav"));
  Wire();
  ASSERT_EQ(Player()->out, nullptr);
  const u32 before = GVR_SOCKET_GET_POOL()->inUse;
  for (int k = 1; k <= 12; ++k) Push(k);
  EXPECT_EQ(Fetch().first, 2u) << "no channel to read";
  EXPECT_EQ(GVR_SOCKET_GET_POOL()->inUse, before + 9) << "nine wait; what could not be played was released";
}

}  // namespace
