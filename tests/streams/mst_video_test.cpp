// The video transcoder through the router: DV frames decoded and compressed as 'rpza' on the
// node's worker, blocks passed through when the codec already matches, the codec kept for an
// identical description and set up again for a different one, and what a failing set-up leaves.
#include <gtest/gtest.h>

#include "streams/video_fixture.h"

namespace {

// Wire puts the node between two recorded peers: "cam" feeds its socket 0 and its socket 3 feeds
// "out". A test then describes and pushes on cam, lets the idle tasks run, and checks what out was
// told and sent.
class VideoTranscoderTest : public VideoTest {
 protected:
  MstNodeDescriptor n{};
  Peer* cam = nullptr;
  Peer* out = nullptr;
  // The node owns its sockets, so these two are Peers wrapped around them, because Connect takes
  // Peers.
  Peer in, output;

  // A transcoder fed by "cam" and heard by "out"; the request, when given, is set first.
  void Wire(const DATADESCRIPTION* request = nullptr) {
    n = Node(kMST_VIDEO_TRANSCODER);
    ASSERT_EQ(n.socketCount, 4);
    if (request) {
      // The request goes in before any connection is made, so it is in place when the first
      // description arrives. It is passed as an address.
      EXPECT_TRUE(MST_TRANSCODER_SET_PROPERTY(n.id, VF("DESC"), std::uintptr_t(request)));
    }
    cam = Source("cam", VF("dv25"));
    out = Dest("out", VF("cvid"));
    in = Wrap(n.sockets[0].socket);
    output = Wrap(n.sockets[3].socket);
    ASSERT_TRUE(Connect(cam, &in));
    ASSERT_TRUE(Connect(&output, out));
  }
  // A reference into the node's live output socket, not a snapshot: after another set-up the same
  // call shows the new description.
  const DATADESCRIPTION& Output() const { return n.sockets[3].socket->data; }
};

TEST_F(VideoTranscoderTest, RegistersItsSocketsInOrder) {
  const MstNodeDescriptor d = Node(kMST_VIDEO_TRANSCODER);
  ASSERT_EQ(d.socketCount, 4);
  const std::string name = "Video Transcoder #" + std::to_string(d.id);
  const u32 formats[] = {VF("dv25"), VF("mpeg"), VF("cvid"), VF("cvid")};
  for (u16 i = 0; i < 4; ++i) {
    EXPECT_EQ(P2S(d.sockets[i].description.name), name);
    EXPECT_EQ(d.sockets[i].description.dataFormat, formats[i]);
    EXPECT_EQ(d.sockets[i].description.ownerCode, VF("MST "));
    EXPECT_EQ(d.sockets[i].output, i == 3 ? 1 : 0);
  }
  const MstNodeDescriptor m = Node(kMST_VIDEO_MONITOR);
  EXPECT_EQ(m.socketCount, 3) << "a monitor sends nothing on";
  EXPECT_EQ(P2S(m.sockets[0].description.name), "Video Monitor #" + std::to_string(m.id));
}

TEST_F(VideoTranscoderTest, PalDvBecomesRpzaAtTheDefaultSizeAndDecodesToBlack) {
  Wire();
  const std::vector<u8> frame = DvFrame();
  const DATADESCRIPTION desc = DvDescription(frame);
  ASSERT_EQ(desc.subformat, VF("sd50"));
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  // The describe call does not set up the codec itself; that happens in later idle turns, so the
  // output's description has to be waited for.
  ASSERT_TRUE(Until([&] { return Descriptions("out") == 1; }));
  const DATADESCRIPTION& o = Output();
  EXPECT_EQ(o.dataFormat, VF("cvid"));
  EXPECT_EQ(o.subformat, VF("qtvi"));
  EXPECT_EQ(o.codec, VF("rpza"));
  // With no request set, the size is half of PAL DV's 720 x 576 each way: 360 x 288.
  EXPECT_EQ(o.width, 360);
  EXPECT_EQ(o.height, 288);
  EXPECT_EQ(o.pixelKind, 5);
  EXPECT_EQ(o.flags, 1u);
  EXPECT_EQ(P2S(o.name), "Cam Transcoded");
  EXPECT_EQ(P2S(n.sockets[3].socket->description.name), "Cam Transcoded") << "the output socket takes the name";
  EXPECT_TRUE(o.audioFlags & 8);
  OS_IMAGEDESC id{};
  ASSERT_TRUE(OS_IMAGEDESC_PARSE(o.settings, o.settingsLength, &id));
  // 86 bytes is a bare image description with no extensions, the same length the byte-exact test
  // below spells out.
  EXPECT_EQ(o.settingsLength, 86);
  EXPECT_EQ(id.codecType, VF("rpza"));
  EXPECT_EQ(id.width, 360);
  EXPECT_EQ(id.height, 288);

  ASSERT_TRUE(Push(cam, frame));
  ASSERT_TRUE(Until([&] { return Received("out").size() == 1; }));
  // Received builds a new list on each call, so the block is copied out before that list goes
  // away.
  const std::string block = Received("out")[0];
  OS_IMGPICT pict;
  ASSERT_TRUE(OS_IMGPICT_NEW(&pict, 360, 288, kOS_PICT_32BIT, nullptr, 0, false));
  OS_IMGDECODER* dec = nullptr;
  // The decoder is started from the description the node sent, not from one made here, so
  // description and block are shown to fit each other. Rectangles run top, left, bottom, right,
  // hence 288 before 360.
  ASSERT_EQ(OS_IMGDECODER_BEGIN(&id, &pict, OS_RECT{0, 0, 288, 360}, OS_RECT{0, 0, 288, 360}, 0, &dec), kOS_IMG_OK);
  // the picture starts white so that black has to come from the block
  OS_SURF_FILL_RGB(pict.surface, OS_RECT{0, 0, 288, 360}, OS_RGB{0xFFFF, 0xFFFF, 0xFFFF});
  ASSERT_EQ(OS_IMGDECODER_FRAME(dec, block.data(), u32(block.size())), kOS_IMG_OK);
  int notBlack = 0;
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 360; ++x) {
      OS_RGB c{};
      OS_SURF_GET_RGB(pict.surface, x, y, &c);
      // Channels are 16 bits wide, so 0x0800 allows 2048 of 65535, about 3 percent, for
      // compression error. A pixel counts once however many of its channels are too bright.
      notBlack += (c.red > 0x0800 || c.green > 0x0800 || c.blue > 0x0800) ? 1 : 0;
    }
  EXPECT_EQ(notBlack, 0);
  // The decoder was begun on the picture, so it is ended before the picture is disposed of.
  OS_IMGDECODER_END(&dec);
  OS_IMGPICT_DISPOSE(&pict);
}

TEST_F(VideoTranscoderTest, TheRequestedCodecPassesThroughByteForByte) {
  const std::vector<u8> frame = DvFrame();
  const DATADESCRIPTION desc = DvDescription(frame);
  DATADESCRIPTION request{};
  request.dataFormat = VF("cvid");
  request.subformat = VF("qtvi");
  // Asking for the codec the source already has is what selects the pass-through path; compare the
  // NTSC test, where the two differ and the frame is compressed.
  request.codec = desc.codec;
  Wire(&request);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  Pass();
  std::vector<u8> marked = frame;
  // The remainder keeps the index inside the frame: a PAL DV frame of 144000 bytes gives 200000 -
  // 144000 = 56000. Exclusive-or with a value other than zero is sure to change the byte.
  marked[200000 % marked.size()] ^= 0x5A;  // not a frame any codec would make again
  ASSERT_TRUE(Push(cam, marked));
  ASSERT_TRUE(Until([&] { return Received("out").size() == 1; }));
  EXPECT_EQ(Received("out")[0], std::string(marked.begin(), marked.end()));
}

TEST_F(VideoTranscoderTest, AnIdenticalDescriptionKeepsTheCodecADifferentOneRestartsItNextIdle) {
  Wire();
  const std::vector<u8> frame = DvFrame();
  const DATADESCRIPTION desc = DvDescription(frame);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  ASSERT_TRUE(Until([&] { return Descriptions("out") == 1; }));
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  // There is no event to wait for when nothing should happen, so several turns are given in which
  // an unwanted restart would show itself.
  for (int i = 0; i < 5; ++i) Pass();
  EXPECT_EQ(Descriptions("out"), 1) << "the same description again changes nothing";

  // The stream's name is the one thing changed, which is enough to make the description count as
  // different.
  const DATADESCRIPTION other = DvDescription(frame, "Deck");
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &other, 0));
  _GVR_IDLE(nullptr);  // delivered: the codec is torn down, not yet set up
  EXPECT_EQ(Descriptions("out"), 1);
  // The turns are stepped by hand from here, since Until would run past the state in between. The
  // idle tasks set the codec up, and the router's next idle delivers the new description to "out".
  _MST_IDLE_TASKS(nullptr);
  _GVR_IDLE(nullptr);
  EXPECT_EQ(Descriptions("out"), 2);
  EXPECT_EQ(P2S(Output().name), "Deck Transcoded");
  ASSERT_TRUE(Push(cam, frame));
  EXPECT_TRUE(Until([&] { return Received("out").size() == 1; })) << "the codec set up again works";
}

TEST_F(VideoTranscoderTest, ALongCompressorDescriptionIsCutAndLoggedOncePerSetUp) {
  // 1200 bytes is more than the 1000 a data description's settings hold, which forces the cut.
  OS_IMGCODEC_TEST_SET_DESCRIPTION_SIZE(1200);
  Wire();
  const std::vector<u8> frame = DvFrame();
  // Empties the log, so that the counts below start from this point.
  Logged();
  const DATADESCRIPTION desc = DvDescription(frame);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  // The result is kept and checked at the end, so a failed wait still lets the test reach the line
  // that puts the compressor's description size back.
  const bool described = Until([&] { return Descriptions("out") == 1; });
  const std::vector<std::string> line = {"kDEF_DATADESC_MAX_SIZE Reached", "-1", "_MST_VIDEO_TRANSCODER_INIT_CODER"};
  EXPECT_EQ(LoggedLines(line), 1);
  EXPECT_EQ(Output().settingsLength, 1000);
  OS_IMAGEDESC id{};
  // Parsing accepts the cut record: its size word says 1200 while 1000 bytes are stored, but the
  // 86 byte fixed part is whole.
  EXPECT_TRUE(OS_IMAGEDESC_PARSE(Output().settings, Output().settingsLength, &id));
  EXPECT_EQ(id.size, 1200) << "the description keeps its own size word";
  const DATADESCRIPTION other = DvDescription(frame, "Deck");
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &other, 0));
  EXPECT_TRUE(Until([&] { return Descriptions("out") == 2; }));
  // LoggedLines counts what came since it was last asked, so 1 here means one new line, not one in
  // total.
  EXPECT_EQ(LoggedLines(line), 1) << "once more for the second set-up";
  OS_IMGCODEC_TEST_SET_DESCRIPTION_SIZE(0);
  EXPECT_TRUE(described);
}

TEST_F(VideoTranscoderTest, AnNtscSourceOf486LinesComesOutAs480LineDv) {
  DATADESCRIPTION request{};
  request.dataFormat = VF("cvid");
  request.subformat = VF("qtvi");
  request.codec = VF("dvc ");
  // The height is left at 0, so it has to come from the source: 486 lines in, and 480 out, the
  // line count of 525-line DV.
  request.width = 720;
  request.pixelKind = 5;
  Wire(&request);
  const std::vector<u8> frame = DvFrame(true);
  DATADESCRIPTION desc = DvDescription(frame);
  desc.height = 486;
  desc.codec = VF("dvsd");  // the decoder goes by the subformat; the codec only has to differ
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  ASSERT_TRUE(Until([&] { return Descriptions("out") == 1; }));
  EXPECT_EQ(Output().height, 480);
  EXPECT_EQ(Output().codec, VF("dvc "));
  ASSERT_TRUE(Push(cam, frame));
  ASSERT_TRUE(Until([&] { return Received("out").size() == 1; }));
  const std::string block = Received("out")[0];
  ASSERT_EQ(block.size(), kDV_FRAME_525);
  DATADESCRIPTION back{};
  // Reads the format out of the block's own bytes, so the 480 lines are confirmed apart from what
  // the output's description claims.
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(block.data()), u32(block.size()), &back));
  EXPECT_EQ(back.height, 480);
}

TEST_F(VideoTranscoderTest, AFailedSetUpQueuesBlocksUntilTheInputsOverflow) {
  DATADESCRIPTION request{};
  request.dataFormat = VF("cvid");
  request.subformat = VF("qtvi");
  request.codec = VF("zzzz");  // no compressor makes it
  request.width = 360;
  request.height = 288;
  request.pixelKind = 5;
  Wire(&request);
  const std::vector<u8> frame = DvFrame();
  const DATADESCRIPTION desc = DvDescription(frame);
  Logged();
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  Pass();
  EXPECT_EQ(LoggedLines({"Compress Setup Error", "SCCompressSequenceBegin"}), 1);
  EXPECT_EQ(Descriptions("out"), 0);
  // With no codec to take them the blocks stay queued: the first and second push leave the
  // overflow flag clear, and the third sets it.
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(Push(cam, frame));
    Pass();
    Pass();
    const bool overflow = (n.sockets[0].socket->state & kGVR_STATE_OVERFLOW) != 0;
    EXPECT_EQ(overflow, k > 2) << k << " waiting";
    // Socket 2 has nothing connected, yet it is flagged together with socket 0: the overflow state
    // is not confined to the input that filled up.
    EXPECT_EQ((n.sockets[2].socket->state & kGVR_STATE_OVERFLOW) != 0, k > 2);
  }
  ASSERT_TRUE(Push(cam, frame));  // dropped by the router while the inputs overflow
  Pass();
  Pass();
  EXPECT_EQ(Received("out").size(), 0u);
  EXPECT_EQ(LoggedLines({"Compress Setup Error"}), 0) << "a failed set-up is not tried again";
}

// ---- the decoder's image description ----

TEST(VideoImageDescription, TheDefaultDescriptionIsByteExact) {
  // No settings are given, so the image description has to be built from the subformat, codec and
  // size alone.
  DATADESCRIPTION in{};
  in.subformat = VF("sd50");
  in.codec = VF("dvcp");
  in.width = 720;
  in.height = 576;
  OS_IMAGEDESC d{};
  ASSERT_TRUE(_MST_VIDEO_TRANSCODER_IMAGE_DESC(&in, &d));
  std::vector<u8> bytes;
  OS_IMAGEDESC_WRITE(&d, 0, &bytes);
  // Numbers are big-endian: 2, 208 is 2 * 256 + 208 = 720 and 2, 64 is 576. The resolution is
  // 16.16 fixed point, so 0, 72, 0, 0 is 72. The name takes 32 bytes, a length of 8, "DV - PAL"
  // and zeros, and the final 0xFF, 0xFF is -1 for no colour table.
  const std::vector<u8> expected = {
      0, 0, 0, 86, 'd', 'v', 'c', 'p', 0, 0, 0, 0, 0, 0, 0, 0,  // size, type, reserved, data ref index
      0, 1, 0, 0, 'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 3, 0,   // version, revision, vendor, qualities
      2, 208, 2, 64, 0, 72, 0, 0, 0, 72, 0, 0, 0, 0, 0, 0,       // 720 x 576, 72 dpi, data size
      0, 1, 8, 'D', 'V', ' ', '-', ' ', 'P', 'A', 'L', 0, 0, 0, 0, 0,  // frame count, name
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 24, 0xFF, 0xFF};                                  // depth, colour table
  EXPECT_EQ(bytes, expected);
}

TEST(VideoImageDescription, TheSubformatChoosesTheCodecType) {
  const struct {
    u32 subformat;
    u32 codec;
  } cases[] = {{VF("dp25"), VF("dvpp")}, {VF("dp26"), VF("dvc ")}, {VF("sd60"), VF("dvc ")},
               {VF("sd50"), VF("dvcp")}, {VF("qtvi"), VF("rpza")}};
  for (const auto& c : cases) {
    DATADESCRIPTION in{};
    in.subformat = c.subformat;
    // The codec is 'rpza' in every row, so the four DV rows can get their type from the subformat
    // alone.
    in.codec = VF("rpza");
    OS_IMAGEDESC d{};
    ASSERT_TRUE(_MST_VIDEO_TRANSCODER_IMAGE_DESC(&in, &d));
    EXPECT_EQ(d.codecType, c.codec) << c.subformat;
  }
}

TEST(VideoImageDescription, SettingsAreReadInEitherByteOrderWithinTheirLength) {
  OS_IMAGEDESC d{};
  d.codecType = VF("rpza");
  d.width = 320;
  d.height = 240;
  d.depth = 16;
  d.clutId = -1;
  // Any value but 0 would do; it lets the check below see that the field was cleared.
  d.dataSize = 777;
  std::vector<u8> be;
  OS_IMAGEDESC_WRITE(&d, 0, &be);
  DATADESCRIPTION in{};
  std::memcpy(in.settings, be.data(), be.size());
  in.settingsLength = u16(be.size());
  OS_IMAGEDESC got{};
  ASSERT_TRUE(_MST_VIDEO_TRANSCODER_IMAGE_DESC(&in, &got));
  // The size field of d was left at 0, so the 86 is filled in on the way and not copied from d.
  EXPECT_EQ(got.size, 86);
  EXPECT_EQ(got.codecType, VF("rpza"));
  EXPECT_EQ(got.width, 320);
  EXPECT_EQ(got.depth, 16);
  EXPECT_EQ(got.dataSize, 0u) << "the data size is cleared";
  // host order as it stands
  OS_IMAGEDESC host = d;
  // The raw copy below bypasses the writer, so the size has to be set by hand. It is also what can
  // tell the byte orders apart: 86 read the wrong way round is 1442840576.
  host.size = 86;
  std::memcpy(in.settings, &host, sizeof host);
  ASSERT_TRUE(_MST_VIDEO_TRANSCODER_IMAGE_DESC(&in, &got));
  EXPECT_EQ(got.height, 240);
  // a length shorter than a description is refused, whatever the bytes behind it say
  in.settingsLength = 85;
  EXPECT_FALSE(_MST_VIDEO_TRANSCODER_IMAGE_DESC(&in, &got));
  // a size word below a description's is refused
  in.settingsLength = 86;
  host.size = 40;
  std::memcpy(in.settings, &host, sizeof host);
  EXPECT_FALSE(_MST_VIDEO_TRANSCODER_IMAGE_DESC(&in, &got));
  // a length beyond the record is read as the record's
  in.settingsLength = 60000;
  // Puts the good big-endian record back over the one with size 40, so the length is the one thing
  // out of the ordinary.
  std::memcpy(in.settings, be.data(), be.size());
  EXPECT_TRUE(_MST_VIDEO_TRANSCODER_IMAGE_DESC(&in, &got));
}

}  // namespace
