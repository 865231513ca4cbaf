// The audio stream nodes: the demultiplexer's split of stereo, many-channel and mono blocks and
// the descriptions of its two outputs.
#include <gtest/gtest.h>

#include "streams/audio_fixture.h"

namespace {

class DemuxTest : public AudioTest {
 protected:
  MstNodeDescriptor node{};
  Peer* mic = nullptr;
  Peer* left = nullptr;
  Peer* right = nullptr;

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
    ASSERT_TRUE(GVR_SOCKET_PUSH_DATA(mic->socket, samples.data(), u32(samples.size() * 2), kGVR_PUSH_STD, nullptr));
    Pass();
  }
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
    EXPECT_EQ(d.bytesPerSample, 2048u);
    EXPECT_EQ(d.audioBytesPerFrame, 2048u);
  }
  EXPECT_EQ(Described("Left"), std::vector<std::string>{"Mic (L)"});
  EXPECT_EQ(Described("Right"), std::vector<std::string>{"Mic (R)"});
  std::vector<i16> frames(2048), l, r;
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

TEST_F(DemuxTest, DataItCannotSplitOrThatNobodyHearsIsIgnored) {
  node = Free(kMST_AUDIO_DEMUX);
  mic = Source("Mic");
  left = Dest("Left");
  ASSERT_TRUE(Connect(mic->socket, node.sockets[0].socket));
  Push(std::vector<i16>(100, 1));  // before any description
  Describe(2, 4096);
  Push(std::vector<i16>(100, 2));  // no destination on either output
  ASSERT_TRUE(Connect(node.sockets[1].socket, left->socket));
  const DATADESCRIPTION eight = Audio("Mic", FOURCC("raw "), 2, 8, 48000, 2048);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &eight, 0));
  Pass();
  Push(std::vector<i16>(100, 3));  // 8-bit samples
  EXPECT_TRUE(Received("Left").empty());
}

}  // namespace
