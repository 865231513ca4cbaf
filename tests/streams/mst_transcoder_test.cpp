// The audio transcoder node: when it builds its converter, how it cuts blocks into chunks, how a
// stalled converter stops intake, and what comes out for plain, uLaw and layer-3 targets.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "streams/audio_fixture.h"

namespace {

// Runs one transcoder between test peers: "Mic" feeds sockets[0], sockets[3] is the plain output
// and sockets[1] the compressed one. A test calls Wire first, then Target and Describe, and only
// then pushes data.
class TranscoderTest : public AudioTest {
 protected:
  MstNodeDescriptor node{};
  Peer* mic = nullptr;
  Peer* plain = nullptr;  // on the 'radi' output
  Peer* coded = nullptr;  // on the 'cadi' output

  // A transcoder fed by "Mic", its outputs connected.
  void Wire() {
    node = Free(kMST_AUDIO_TRANSCODER);
    ASSERT_EQ(node.socketCount, 4);
    mic = Source("Mic");
    plain = Dest("Plain");
    coded = Dest("Coded", FOURCC("cadi"));
    // The input is connected first, which brings the node to life before its outputs are used.
    ASSERT_TRUE(Connect(mic->socket, node.sockets[0].socket));
    ASSERT_TRUE(Connect(node.sockets[3].socket, plain->socket));
    ASSERT_TRUE(Connect(node.sockets[1].socket, coded->socket));
  }
  // Sets the wanted output format as a property of the node, addressed by id, and not through a
  // socket.
  void Target(u32 encoding) {
    DATADESCRIPTION t = Audio("Target", encoding, 2, 16, 48000, 4096);
    ASSERT_TRUE(MST_TRANSCODER_SET_PROPERTY(node.id, FOURCC("DESC"), std::uintptr_t(&t)));
  }
  // The default of 4096 bytes is 1024 frames of 16-bit stereo, and it is also the chunk size the
  // converter works with in these tests.
  void Describe(u32 encoding, u32 bytesPerFrame = 4096) {
    const DATADESCRIPTION d = Audio("Mic", encoding, 2, 16, 48000, bytesPerFrame);
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &d, 0));
    Pass();
  }
  void Push(const std::string& bytes) {
    ASSERT_TRUE(GVR_SOCKET_PUSH_DATA(mic->socket, bytes.data(), u32(bytes.size()), kGVR_PUSH_STD, nullptr));
    Pass();
  }
  // A pattern that shows misplaced bytes. Without the i >> 8 term it would repeat every 256 bytes,
  // as 256 x 7 is a multiple of 256; with it, byte 256 is one more than byte 0. The seed shifts
  // the whole block by 13 per step, so blocks differ.
  static std::string Bytes(size_t n, u32 seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return s;
  }
  // Reads the state of the live socket, as the entry is a copy taken when the node was looked up.
  static bool Overflowing(const MstSocketEntry& e) { return e.socket->state & kGVR_STATE_OVERFLOW; }
};

TEST_F(TranscoderTest, ATargetAloneBuildsNothingUntilTheInputIsDescribed) {
  Wire();
  // The count is compared with its value at the start, so the test does not depend on converters
  // open elsewhere.
  const u32 open = OS_SNDCONV_OPEN_COUNT();
  Target(FOURCC("ulaw"));
  Pass();
  EXPECT_EQ(OS_SNDCONV_OPEN_COUNT(), open);
  EXPECT_TRUE(Described("Coded").empty());
  Describe(FOURCC("sowt"));
  EXPECT_EQ(OS_SNDCONV_OPEN_COUNT(), open + 1);
  EXPECT_EQ(Described("Coded"), std::vector<std::string>{"Mic Transcoded"});
  EXPECT_TRUE(Described("Plain").empty()) << "a compressed target goes out on 'cadi'";
  Describe(FOURCC("sowt"));
  EXPECT_EQ(OS_SNDCONV_OPEN_COUNT(), open + 1) << "a new description closes the old converter";
}

// Three blocks of 3000 bytes make 9000, which gives two chunks of 4096. The first takes 3000 +
// 1096 bytes, the second 1904 + 2192, and the last 808 wait for more data. Source and target share
// an encoding so that the bytes can be compared directly.
TEST_F(TranscoderTest, BlocksAreCutIntoChunksOfTheConvertersSizeAndComeOutUnchangedForTheSameEncoding) {
  Wire();
  Target(FOURCC("twos"));
  Describe(FOURCC("twos"));
  EXPECT_EQ(Described("Plain"), std::vector<std::string>{"Mic Transcoded"}) << "a plain target goes out on 'radi'";
  const std::string b1 = Bytes(3000, 1), b2 = Bytes(3000, 2), b3 = Bytes(3000, 3);
  Push(b1);
  Push(b2);
  // Conversion finishes on its own time, so the result is waited for and not expected right after
  // the push.
  ASSERT_TRUE(Until([&] { return Received("Plain").size() == 1; }));
  EXPECT_EQ(Received("Plain")[0], b1 + b2.substr(0, 1096));
  Push(b3);  // the 1904 bytes left of the second block and 2192 of the third
  ASSERT_TRUE(Until([&] { return Received("Plain").size() == 2; }));
  EXPECT_EQ(Received("Plain")[1], b2.substr(1096) + b3.substr(0, 2192));
  EXPECT_TRUE(Received("Coded").empty());
}

// Each push is exactly one chunk, so pushes and waiting chunks count alike. The flag is still down
// before the eleventh push and up after it.
TEST_F(TranscoderTest, AStalledConverterStopsIntakeAfterTheEleventhWaitingChunk) {
  Wire();
  Target(FOURCC("twos"));
  Describe(FOURCC("twos"));
  OS_SNDCONV_STALL(true);
  for (int i = 0; i < 11; ++i) {
    EXPECT_FALSE(Overflowing(node.sockets[0])) << "chunk " << i;
    Push(Bytes(4096, u32(i)));
  }
  EXPECT_TRUE(Overflowing(node.sockets[0]));
  EXPECT_TRUE(Overflowing(node.sockets[2]));
  // Deliveries are counted at the source, so an unchanged count shows that block 99 never got to
  // the node. The eleven chunks received at the end confirm it.
  const u32 reached = mic->socket->deliveries;
  Push(Bytes(4096, 99));
  EXPECT_EQ(mic->socket->deliveries, reached) << "the router drops what comes meanwhile";
  OS_SNDCONV_STALL(false);
  ASSERT_TRUE(Until([&] { return Received("Plain").size() == 11 && !Overflowing(node.sockets[0]); }));
  EXPECT_FALSE(Overflowing(node.sockets[2]));
  EXPECT_EQ(Received("Plain")[10], Bytes(4096, 10));
}

TEST_F(TranscoderTest, ULawOutputIsWhatTheLibraryMakesOfTheSameSamples) {
  Wire();
  Target(FOURCC("ulaw"));
  Describe(FOURCC("sowt"));
  std::string samples(4096, 0);
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    // A sine with a small five-step ramp on top. The peak is at most 12000 + 3600 = 15600, well
    // inside 16 bits.
    const i16 v = i16(std::lround(12000 * std::sin(double(i) / 7.0)) + (i % 5) * 900);
    // Low byte first, the order that 'sowt' stands for.
    samples[2 * i] = char(v & 0xFF), samples[2 * i + 1] = char((v >> 8) & 0xFF);
  }
  Push(samples);
  ASSERT_TRUE(Until([&] { return Received("Coded").size() == 1; }));

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 48000;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&ctx->ch_layout, 2);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  // 4096 bytes at 4 bytes per stereo frame.
  frame->nb_samples = 1024;
  frame->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&frame->ch_layout, 2);
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  std::memcpy(frame->data[0], samples.data(), samples.size());
  AVPacket* pkt = av_packet_alloc();
  ASSERT_EQ(avcodec_send_frame(ctx, frame), 0);
  ASSERT_EQ(avcodec_receive_packet(ctx, pkt), 0);
  const std::string expected(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size));
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  // uLaw takes one byte per sample, so 2048 samples of 16 bits shrink to half their size.
  EXPECT_EQ(expected.size(), 2048u);
  EXPECT_EQ(Received("Coded")[0], expected);
}

// This target opens no platform converter, and neither a description nor data reaches either
// output, even after two chunks' worth of input.
TEST_F(TranscoderTest, ALayerThreeTargetPreparesPacketsButSendsNothing) {
  Wire();
  const u32 open = OS_SNDCONV_OPEN_COUNT();
  Target(FOURCC("MPA3"));
  Describe(FOURCC("sowt"));
  EXPECT_EQ(OS_SNDCONV_OPEN_COUNT(), open);
  Push(Bytes(8192, 1));
  Pass();
  EXPECT_TRUE(Described("Coded").empty());
  EXPECT_TRUE(Received("Coded").empty());
  EXPECT_TRUE(Received("Plain").empty());
}

TEST_F(TranscoderTest, ConverterFailuresAreLoggedAndLeaveTheNodeDeaf) {
  Wire();
  Target(FOURCC("ulaw"));
  // Ten failures use up all the node's tries for this description; the nine set further down leave
  // it one.
  OS_SNDCONV_FAIL_BUFFER_SIZES(10);
  Describe(FOURCC("sowt"));
  EXPECT_TRUE(LoggedLine("[AUDIO CODEC] SoundConverterGetBufferSizes (Still) failed [-207]"));
  Push(Bytes(4096, 1));
  // The blocks are still taken and released, so a node without a chunk size does not hold on to
  // pool entries.
  ASSERT_TRUE(Until([&] { return Queued() == 0; }));
  EXPECT_TRUE(Received("Coded").empty()) << "no chunk size: nothing is converted";

  OS_SNDCONV_FAIL_BUFFER_SIZES(9);  // the tenth try answers
  Describe(FOURCC("sowt"));
  EXPECT_FALSE(LoggedLine("SoundConverterGetBufferSizes"));

  // The description that follows closes the working converter first, so after the failed open the
  // node has none.
  OS_SNDCONV_FAIL_OPEN(-206);
  Describe(FOURCC("sowt"));
  EXPECT_TRUE(LoggedLine("[AUDIO CODEC] SoundConverterOpen failed [-206]"));
  Push(Bytes(4096, 2));
  Pass();
  EXPECT_TRUE(Received("Coded").empty());
}

// A description whose audio bytes per frame is near 4 GB (from a damaged stream or a remote ORMIX
// peer) once made the chunk size plus its 4-byte head wrap, and every block was written past a
// 3-byte chunk. Run in a child so that the sanitizer's report fails the test.
TEST_F(TranscoderTest, AudioBytesPerFrameNear4GBBuildsNoConverterAndIsLogged) {
  // The child starts the test program afresh and runs this test up to the death check, instead of
  // forking a process whose worker threads would be missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Adding the 4-byte head in 32 bits turns the first value into 3 and the second into 0. The
  // third does not wrap but is still far too large.
  for (const u32 huge : {0xFFFFFFFFu, 0xFFFFFFFCu, 0x80000000u}) {
    SCOPED_TRACE(huge);
    // Failed expectations inside the child do not reach the parent, so the outcome is gathered in
    // ok and handed over as the exit code.
    const auto child = [&] {
          Wire();
          Target(FOURCC("twos"));
          Describe(FOURCC("twos"), huge);
          bool ok = LoggedLine("[AUDIO CODEC] Audio bytes per frame out of range");
          Push(Bytes(4096, 1));
          ok = ok && Until([&] { return Queued() == 0; }) && Received("Plain").empty();
          // A sound description afterwards works as before.
          Describe(FOURCC("twos"), 4096);
          Push(Bytes(4096, 2));
          ok = ok && Until([&] { return Received("Plain").size() == 1; });
          // _Exit skips the usual flushing of streams, so pending output is written here.
          std::fflush(nullptr);
          std::_Exit(ok ? 0 : 3);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
