// The DV nodes and the stream writer through the router: a DV demultiplexer splitting frames into
// audio and silenced video, the multiplexer filling frames with 48 kHz stereo, and a stream-to-file
// node driven in the sound recorder's order into an AIFF file that ffprobe reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "framework/ft_file.h"
#include "framework/qv_fs_file.h"
#include "media/dv_std.h"
#include "platform/os_firewire.h"
#include "streams/streams_fixture.h"

namespace {

// Feeds made-up DV frames, audio and MPEG blocks into nodes through router sockets and compares
// what the destinations or the written file received. A node comes from
// MST_TRANSCODER_FIND_BY_KIND, and its sockets are wrapped as peers so that they connect like the
// test's own. The usual order is connect, describe, push, then Deliver(), which runs the idle
// passes that carry the data on. Tests share the log of socket calls, the list of live nodes,
// which TearDown empties, and gClosed, which collects the file writer's close callbacks. The
// damaged-block test runs each node in a child process and judges it by its exit code.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// A 625/50 (or 525/60) frame with a recognisable 48 kHz stereo pattern in its audio.
std::vector<u8> Frame(bool ntsc = false, u16 seed = 1) {
  std::vector<u8> f;
  OS_FW_DV_BLACK_FRAME(ntsc, 0x00000010, &f);
  // Samples per channel: 48000 / 25 = 1920 for 625/50. A 525/60 frame lasts 1/29.97 s, about
  // 1601.6 samples, and 1600 are put in here.
  const i16 n = ntsc ? 1600 : 1920;
  std::vector<u16> s(size_t(n) * 2);
  // The interleaved samples count up from seed x 1000, so seed 1 starts at 1000 and seed 7 at
  // 7000. That tells the frame's own audio from silence and from audio muxed in later.
  for (size_t i = 0; i < s.size(); ++i) s[i] = u16(seed * 1000 + i);
  DV_STD_MUX_AUDIO_SAMPLES(f.data(), u32(f.size()), s.data(), 48000, 2, 16, false, n);
  return f;
}

DATADESCRIPTION Describe(const std::vector<u8>& frame) {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  QV_PSTR_FROM_C(d.name, "Cam");
  EXPECT_TRUE(DV_STD_FRAME2DATADESCRIPTION(frame.data(), u32(frame.size()), &d));
  return d;
}

DATADESCRIPTION Audio(u32 rate = 48000, i16 channels = 2) {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  QV_PSTR_FROM_C(d.name, "Mic");
  d.baseKind = F("ears");
  d.dataFormat = F("radi");
  d.audioEncoding = F("twos");
  d.channels = channels;
  d.bitsPerSample = 16;
  // The rate is 16.16 fixed point: 48000 << 16 is 3145728000, which still fits a u32. Rates from
  // 65536 up would overflow it.
  d.sampleRate = rate << 16;
  return d;
}

// The frame's audio as host-order samples.
std::vector<u16> Samples(const std::string& frame) {
  std::vector<u8> f(frame.begin(), frame.end());
  DATADESCRIPTION d{};
  DV_STD_FRAME2DATADESCRIPTION(f.data(), u32(f.size()), &d);
  // samplesPerFrame counts one channel, so a 625/50 frame with 1920 gives 3840 values for its
  // stereo audio.
  std::vector<u16> be(d.samplesPerFrame * 2);
  DV_STD_EXTRACT_AUDIO_SAMPLES(false, f.data(), u32(f.size()), be.data(), nullptr, nullptr, &d, nullptr);
  // The samples come out big-endian. On a little-endian host 1000 (0x03E8) is read as 0xE803, and
  // the swap turns it back.
  for (u16& v : be) v = u16((v >> 8) | (v << 8));
  return be;
}

std::string Bytes(const std::vector<u16>& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

std::vector<u16> Pattern(size_t count, u16 start) {
  std::vector<u16> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = u16(start + i);
  return s;
}

class MstDvTest : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    ASSERT_TRUE(MST_INIT());
  }
  static MstNodeDescriptor Node(MST_KIND kind) {
    MstNodeDescriptor d{};
    EXPECT_NE(MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d), 0u);
    return d;
  }
  // A test socket standing in for the node's socket.
  static Peer Wrap(GVR_SOCKET* s) {
    // Only the socket is filled in, which is what Connect needs here. The peer is a plain value
    // and has to be wrapped again when the node changes.
    Peer p;
    p.socket = s;
    return p;
  }
  static bool Push(Peer* src, const std::string& bytes, const QVT* stamp = nullptr) {
    // The stamped flag is set only together with a stamp, so a push without one goes out as a
    // plain standard push.
    return GVR_SOCKET_PUSH_DATA_EXT(src->socket, bytes.data(), u32(bytes.size()),
                                    kGVR_PUSH_STD | (stamp ? u32(kGVR_PUSH_STAMPED) : 0u), nullptr, stamp, 0);
  }
  // Delivery passes until nothing is queued, the nodes' own pushes included.
  static void Deliver() {
    // The limit of 10 passes keeps a block that cannot be delivered from hanging the test.
    // Whatever is still queued then simply stays there.
    for (int i = 0; i < 10 && Queued() > 0; ++i) _GVR_IDLE(nullptr);
  }
  // Live nodes are destroyed as the registry would, so they let go of what they hold.
  void TearDown() override {
    while (gMSTSYS && gMSTSYS->active) {
      MST_TRANSCODER* node = gMSTSYS->active;
      // Unlinking moves the head of the list on, so the loop ends whatever the node answers. A
      // nonzero answer to the destroy message means that the record is to be freed here.
      MEM_LLD_UNLINK(node, &gMSTSYS->active);
      if (node->entry(node, kMST_MSG_DESTROY, &node->descriptor, node->priv, node->refcon, 0, 0))
        MEM_DISPOSE_PTR(&node);
    }
    StreamsTest::TearDown();
  }
  static std::string S(const std::vector<u8>& v) { return std::string(v.begin(), v.end()); }
  // Counts over the whole log, so the result includes every description since the log was last
  // cleared.
  int Descriptions(const std::string& who) const {
    int n = 0;
    for (const SocketCall& c : log) {
      if (c.who == who && c.message == kGVR_MSG_DESCRIPTION) ++n;
    }
    return n;
  }
};

TEST_F(MstDvTest, DemultiplexerSendsAudioOnlyToADestinationAndSilencesTheVideo) {
  const MstNodeDescriptor n = Node(kMST_DV_DEMUX);
  ASSERT_EQ(n.socketCount, 3);
  EXPECT_EQ(P2S(n.sockets[0].description.name), "DV Demux #" + std::to_string(n.id));
  EXPECT_EQ(P2S(n.sockets[1].description.name), "DV Audio #" + std::to_string(n.id));
  EXPECT_EQ(P2S(n.sockets[2].description.name), "DV Video #" + std::to_string(n.id));
  Peer* cam = Source("cam", F("dv25"));
  Peer* video = Dest("video", F("dv25"));
  Peer* audio = Dest("audio", F("radi"));
  Peer in = Wrap(n.sockets[0].socket), aout = Wrap(n.sockets[1].socket), vout = Wrap(n.sockets[2].socket);
  ASSERT_TRUE(Connect(cam, &in));
  // Only the video output is connected at first, so that the first frame shows what happens to
  // audio without a destination.
  ASSERT_TRUE(Connect(&vout, video));

  const std::vector<u8> frame = Frame();
  const DATADESCRIPTION desc = Describe(frame);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  const QVT stamp{10, 0, 0, 5, 0};
  ASSERT_TRUE(Push(cam, S(frame), &stamp));
  Deliver();
  ASSERT_EQ(Received("video").size(), 1u);
  EXPECT_EQ(Received("audio").size(), 0u) << "no audio block without a destination";
  EXPECT_EQ(Samples(Received("video")[0]), std::vector<u16>(1920 * 2, 0)) << "the copy's audio is silenced";
  EXPECT_EQ(n.sockets[2].socket->data.flags, 1u);

  ASSERT_TRUE(Connect(&aout, audio));
  EXPECT_EQ(Descriptions("audio"), 0) << "the audio description waits for a frame";
  ASSERT_TRUE(Push(cam, S(frame), &stamp));
  Deliver();
  ASSERT_EQ(Received("audio").size(), 1u);
  EXPECT_EQ(Descriptions("audio"), 1);
  // A reference to the socket's own description, not a copy; it was filled in when the second
  // frame came through.
  const DATADESCRIPTION& ad = n.sockets[1].socket->data;
  EXPECT_EQ(ad.baseKind, F("ears"));
  EXPECT_EQ(ad.dataFormat, F("radi"));
  EXPECT_EQ(ad.subformat, 0u);
  EXPECT_EQ(ad.flags, 2u);
  // 1920 samples x 2 channels x 2 bytes = 7680.
  EXPECT_EQ(ad.audioBytesPerFrame, 7680u);
  // The audio leaves as the frame carried it (big-endian samples).
  std::vector<u16> expected(1920 * 2);
  for (size_t i = 0; i < expected.size(); ++i) {
    // Matches Frame() with its default seed of 1, where the first sample is 1000.
    const u16 v = u16(1000 + i);
    expected[i] = u16((v >> 8) | (v << 8));
  }
  EXPECT_EQ(Received("audio")[0], Bytes(expected));
  // Checks the data calls logged so far, all of which stem from stamped pushes. It has to stay
  // ahead of the push without a stamp below.
  for (const SocketCall& c : log)
    if (c.message == kGVR_MSG_DATA) {
      EXPECT_TRUE(c.stamped) << c.who << ": the time stamp goes on";
    }

  // Once the audio destination has gone, no more audio leaves.
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, nullptr, audio->socket));
  ASSERT_TRUE(Push(cam, S(frame)));
  Deliver();
  EXPECT_EQ(Received("audio").size(), 1u);
  // One video frame for each of the three pushes: losing the audio destination does not hold up
  // the video.
  EXPECT_EQ(Received("video").size(), 3u);
}

class MstDvMuxTest : public MstDvTest {
 protected:
  MstNodeDescriptor n{};
  Peer* cam = nullptr;
  Peer* mic = nullptr;
  Peer* out = nullptr;
  Peer vin, ain, vout;
  void SetUp() override {
    MstDvTest::SetUp();
    n = Node(kMST_DV_MUX);
    ASSERT_EQ(n.socketCount, 3);
    EXPECT_EQ(P2S(n.sockets[0].description.name), "DV Muxed #" + std::to_string(n.id));
    cam = Source("cam", F("dv25"));
    mic = Source("mic", F("radi"));
    out = Dest("out", F("dv25"));
    // The order differs from the demultiplexer's: socket 0 is the output, 1 takes the audio and 2
    // the video.
    vout = Wrap(n.sockets[0].socket), ain = Wrap(n.sockets[1].socket), vin = Wrap(n.sockets[2].socket);
    ASSERT_TRUE(Connect(cam, &vin));
    ASSERT_TRUE(Connect(mic, &ain));
    ASSERT_TRUE(Connect(&vout, out));
  }
  // Both inputs are described and delivered before any data, so the node knows the frame size and
  // the audio format when the first block arrives.
  void Start(const DATADESCRIPTION& video, const DATADESCRIPTION& audio) {
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &video, 0));
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &audio, 0));
    Deliver();
  }
};

TEST_F(MstDvMuxTest, OneBlockOfAFramesAudioFillsTheFrameDirectly) {
  // Seed 7 gives the frame audio of its own from 7000 to 10839, clear of the pattern from 20000
  // on, so the comparison proves that the old audio was replaced.
  const std::vector<u8> frame = Frame(false, 7);
  Start(Describe(frame), Audio());
  ASSERT_TRUE(Push(cam, S(frame)));
  Deliver();
  EXPECT_TRUE(Received("out").empty()) << "no audio yet";
  // 3840 samples are 7680 bytes, exactly the audio of one 625/50 frame, with nothing left over.
  const std::vector<u16> audio = Pattern(1920 * 2, 20000);
  ASSERT_TRUE(Push(mic, Bytes(audio)));
  Deliver();
  ASSERT_EQ(Received("out").size(), 1u);
  EXPECT_EQ(Samples(Received("out")[0]), audio);
  // The output was described from the video input, then from the first muxed frame.
  EXPECT_EQ(Descriptions("out"), 2);
  const DATADESCRIPTION& d = n.sockets[0].socket->data;
  EXPECT_EQ(d.subformat, F("sd50"));
  EXPECT_EQ(d.bytesPerFrame, kDV_FRAME_625);
  EXPECT_EQ(d.samplesPerFrame, 1920u);
}

TEST_F(MstDvMuxTest, SmallBlocksGoThroughTheStagingBufferAndTheRestWaits) {
  const std::vector<u8> frame = Frame();
  Start(Describe(frame), Audio());
  // Audio for two frames: 7680 samples or 15360 bytes, sent as 3 x 3000 and then 6360.
  const std::vector<u16> audio = Pattern(1920 * 2 * 2, 3);
  const std::string bytes = Bytes(audio);
  ASSERT_TRUE(Push(cam, S(frame)));
  // The second frame is queued from the start, so after the first delivery only audio is missing
  // for it.
  ASSERT_TRUE(Push(cam, S(frame)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Push(mic, bytes.substr(size_t(i) * 3000, 3000)));
  Deliver();
  ASSERT_EQ(Received("out").size(), 1u) << "9000 bytes make one frame";
  EXPECT_EQ(Samples(Received("out")[0]), std::vector<u16>(audio.begin(), audio.begin() + 3840));
  // 1320 bytes of the third block are left; 6360 more complete the next frame.
  ASSERT_TRUE(Push(mic, bytes.substr(9000, 6360)));
  Deliver();
  ASSERT_EQ(Received("out").size(), 2u);
  EXPECT_EQ(Samples(Received("out")[1]), std::vector<u16>(audio.begin() + 3840, audio.end()));
}

TEST_F(MstDvMuxTest, WithoutUsableAudioFramesLeaveSilencedAfterThirty) {
  // In the last two cases audio does arrive, but at a rate or channel count that the node does not
  // mux. Such audio must hold frames back no differently from none at all.
  struct Case {
    const char* what;
    DATADESCRIPTION audio;
    bool pushAudio;
  } cases[] = {{"no audio", Audio(), false}, {"44.1 kHz", Audio(44100), true}, {"mono", Audio(48000, 1), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one log. Without this the frame delivered in the previous case would still
    // be counted for "out".
    log.clear();
    const std::vector<u8> frame = Frame();
    Start(Describe(frame), c.audio);
    if (c.pushAudio) {
      ASSERT_TRUE(Push(mic, Bytes(Pattern(3840, 9))));
    }
    // Exactly 30 frames may wait for audio, so none has left yet. The next push goes over that
    // limit and releases only the oldest.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(Push(cam, S(frame)));
    Deliver();
    EXPECT_TRUE(Received("out").empty());
    ASSERT_TRUE(Push(cam, S(frame)));
    Deliver();
    ASSERT_EQ(Received("out").size(), 1u) << "the first leaves when the 31st arrives";
    EXPECT_EQ(Samples(Received("out")[0]), std::vector<u16>(3840, 0));
    // Let the queue go for the next case.
    ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, nullptr, vin.socket));
    ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, nullptr, ain.socket));
    ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, nullptr, out->socket));
    // The disconnected node is dealt with on an idle pass, so this has to run before the next node
    // is asked for. The wrappers are then renewed, since they still point to the old node's
    // sockets.
    _MST_IDLE_TASKS(nullptr);
    n = Node(kMST_DV_MUX);
    vout = Wrap(n.sockets[0].socket), ain = Wrap(n.sockets[1].socket), vin = Wrap(n.sockets[2].socket);
    ASSERT_TRUE(Connect(cam, &vin));
    ASSERT_TRUE(Connect(mic, &ain));
    ASSERT_TRUE(Connect(&vout, out));
  }
}

TEST_F(MstDvMuxTest, SixtyHertzFramesTake6400Bytes) {
  const std::vector<u8> frame = Frame(true);
  DATADESCRIPTION video = Describe(frame);
  EXPECT_EQ(video.subformat, F("sd60"));
  // The description names another subformat than the frame itself yields, so the test also shows
  // that dp26 is given the 60 Hz amount of audio: 1600 x 2 x 2 = 6400 bytes.
  video.subformat = F("dp26");
  Start(video, Audio());
  ASSERT_TRUE(Push(cam, S(frame)));
  const std::vector<u16> audio = Pattern(3200, 500);
  ASSERT_TRUE(Push(mic, Bytes(audio)));
  Deliver();
  ASSERT_EQ(Received("out").size(), 1u);
  const std::vector<u16> got = Samples(Received("out")[0]);
  // The frame's description may count more samples than the 3200 that were sent, so only that
  // first part is compared.
  ASSERT_GE(got.size(), audio.size());
  EXPECT_EQ(std::vector<u16>(got.begin(), got.begin() + 3200), audio);
}

// ---- stream to file ----

std::vector<std::pair<i32, std::uintptr_t>> gClosed;
void OnClosed(i32 result, std::uintptr_t refcon) { gClosed.emplace_back(result, refcon); }

class StreamToFileTest : public MstDvTest {
 protected:
  MstNodeDescriptor n{};
  Peer* src = nullptr;
  void SetUp() override {
    MstDvTest::SetUp();
    gClosed.clear();
    n = Node(kMST_STREAM_TO_FILE);
    ASSERT_EQ(n.socketCount, 4);
    // One input for each data format, in this order; Open() picks the socket by its index, 0 for
    // audio and 2 for MPEG.
    const u32 formats[] = {F("radi"), F("cadi"), F("mpeg"), F("cvid")};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(n.sockets[i].description.dataFormat, formats[i]);
      EXPECT_EQ(P2S(n.sockets[i].description.name), "Stream To File #" + std::to_string(n.id));
    }
  }
  // Sets the file type and the file before enabling the node. The stream's description is left to
  // the test, which sends it after this returns.
  void Open(u16 input, u32 format, u32 fileType, const std::string& file) {
    src = Source("src", format);
    Peer in = Wrap(n.sockets[input].socket);
    ASSERT_TRUE(Connect(src, &in));
    // These properties take the address of their value, while COMR in Finish() takes the number 77
    // itself. Mixing up the two would hand the node a wrong pointer.
    ASSERT_TRUE(MST_TRANSCODER_SET_PROPERTY(n.id, F("FTYP"), std::uintptr_t(&fileType)));
    QVFSSPEC spec{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/" + file, &spec, 0));
    ASSERT_TRUE(MST_TRANSCODER_SET_PROPERTY(n.id, F("FSPC"), std::uintptr_t(&spec)));
    const u8 on = 1;
    ASSERT_TRUE(MST_TRANSCODER_SET_PROPERTY(n.id, F("Enab"), std::uintptr_t(&on)));
  }
  // The recorder's way to finish: disable, name the close callback, disconnect.
  void Finish() {
    const u8 off = 0;
    ASSERT_TRUE(MST_TRANSCODER_SET_PROPERTY(n.id, F("Enab"), std::uintptr_t(&off)));
    ASSERT_TRUE(MST_TRANSCODER_SET_PROPERTY(n.id, F("COMR"), 77));
    ASSERT_TRUE(MST_TRANSCODER_SET_PROPERTY(n.id, F("COMc"), std::uintptr_t(&OnClosed)));
    // Cuts all four inputs, whichever one Open() used, so the result is not checked for the ones
    // that were never connected.
    for (u16 i = 0; i < 4; ++i) GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, nullptr, n.sockets[i].socket);
    EXPECT_TRUE(gClosed.empty()) << "the node goes on the next idle pass";
    // The predicate runs the registry's idle itself, so every round gives the node another chance
    // to finish its file before gClosed is looked at.
    ASSERT_TRUE(Drive([] {
      _MST_IDLE_TASKS(nullptr);
      return !gClosed.empty();
    }));
    // One single call, with result 0 and the 77 set through COMR handed back as the refcon.
    EXPECT_EQ(gClosed, (std::vector<std::pair<i32, std::uintptr_t>>{{0, 77}}));
  }
  // Runs the delivery, file and async idles in turn until done() holds, or gives up after 20
  // seconds. The condition is tested first, so no idle runs if it already holds. File work needs
  // these idles, so Deliver() alone would not be enough.
  static bool Drive(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Deliver();
      _QV_FS_FILE_IDLE(nullptr);
      _QV_ASYNC_IDLE(nullptr);
      std::this_thread::yield();
    }
    return true;
  }
  // A file that cannot be opened reads as an empty string, so a missing file fails the comparison
  // in the test.
  std::string Read(const std::string& file) const {
    std::ifstream in(home + "/" + file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::string Probe(const std::string& file) const {
    // Errors are sent to the same output, so that they appear in the message of a failing check.
    // With nw=1 each value stands on its own key=value line, which the tests search for.
    const std::string cmd = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of "
                            "default=nw=1 '" + home + "/" + file + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out;
  }
};

TEST_F(StreamToFileTest, TheRecordersOrderMakesAnAiffFileWithTheSamples) {
  Open(0, F("radi"), F("AIFF"), "take.aif");
  const DATADESCRIPTION d = Audio();
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, 0));
  std::string all;
  for (int i = 0; i < 4; ++i) {
    // 2400 values are 1200 stereo frames, and each block goes on counting where the last one
    // stopped. Four blocks make the 4800 frames that ffprobe must report.
    std::vector<u16> block = Pattern(2400, u16(i * 2400));
    for (u16& v : block) v = u16((v >> 8) | (v << 8));  // big-endian 'twos'
    all += Bytes(block);
    ASSERT_TRUE(Push(src, Bytes(block)));
  }
  ASSERT_TRUE(Drive([] { return Queued() == 0; }));
  Finish();
  const std::string probe = Probe("take.aif");
  EXPECT_NE(probe.find("codec_name=pcm_s16be"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("duration_ts=4800"), std::string::npos) << probe;
  const std::string file = Read("take.aif");
  // Guards the substr below, whose start would wrap round if the file were shorter than the
  // samples.
  ASSERT_GE(file.size(), all.size());
  // The samples must be the very end of the file, so this also fails if anything is written after
  // them.
  EXPECT_EQ(file.substr(file.size() - all.size()), all);
}

TEST_F(StreamToFileTest, MpegOneWritesFromThePackStartOn) {
  Open(2, F("mpeg"), F("mpg "), "take.mpg");
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  d.dataFormat = F("mpeg");
  d.subformat = F("mg1m");
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, 0));
  ASSERT_TRUE(Push(src, std::string("\x11\x22\x00\x00\x01\xB3", 6)));  // a start code, but no pack
  // Extra zeros before the pack start, split across two blocks.
  ASSERT_TRUE(Push(src, std::string("\x47\x00\x00", 3)));
  // Together the two blocks hold 47 00 00 00 01 BA. The search for the pack start has to carry
  // over from one block to the next, and the file begins with just the two zeros next to the 01,
  // so 47 and the first zero are dropped.
  ASSERT_TRUE(Push(src, std::string("\x00\x01\xBA\x44\x55", 5)));
  ASSERT_TRUE(Push(src, std::string("\x66", 1)));
  ASSERT_TRUE(Drive([] { return Queued() == 0; }));
  Finish();
  EXPECT_EQ(Read("take.mpg"), std::string("\x00\x00\x01\xBA\x44\x55\x66", 7));
}

TEST_F(StreamToFileTest, MpegTwoWritesItsSettingsFirst) {
  Open(2, F("mpeg"), F("mpg "), "take.m2v");
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  d.dataFormat = F("mpeg");
  d.subformat = F("mg42");
  // The settings go to the file ahead of the first block. Unlike the MPEG-1 case there is no
  // search for a pack start: "abc" holds none and is still written.
  d.settingsLength = 4;
  std::memcpy(d.settings, "HDR!", 4);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, 0));
  ASSERT_TRUE(Push(src, "abc"));
  ASSERT_TRUE(Push(src, "def"));
  ASSERT_TRUE(Drive([] { return Queued() == 0; }));
  Finish();
  EXPECT_EQ(Read("take.m2v"), "HDR!abcdef");
}

TEST_F(StreamToFileTest, ANodeWithoutAFileIsFreedAndSaysSo) {
  src = Source("src", F("radi"));
  Peer in = Wrap(n.sockets[0].socket);
  ASSERT_TRUE(Connect(src, &in));
  const DATADESCRIPTION d = Audio();
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, 0));
  ASSERT_TRUE(Push(src, "abcd"));  // nowhere to go: dropped
  Deliver();
  // An unknown property is refused, and the node goes on working well enough to be finished below.
  EXPECT_FALSE(MST_TRANSCODER_SET_PROPERTY(n.id, F("what"), 0));
  Finish();  // the registry frees the record (ASan checks it)
  EXPECT_EQ(MEM_LLD_COUNT(gMSTSYS->active), 0u);
}


// A damaged block: a 525/60 frame's 120000 bytes whose header claims 625/50 (144000). Each node
// runs it in a child, so that the sanitizer's report of any write or read past the block fails
// the test; the child says by its exit code whether the node logged and refused the block.
class MstDvDamagedTest : public MstDvTest {
 protected:
  static std::vector<u8> Damaged() {
    std::vector<u8> f = Frame(true);
    // The top bit of this header byte marks a 625/50 frame. Such a frame has 12 sequences of 12000
    // bytes, while the data holds only the 10 of a 525/60 one.
    f[3] |= 0x80;
    return f;
  }
  bool LoggedLine(const char* text) {
    for (const std::string& l : Logged())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(MstDvDamagedTest, ABlockShorterThanTheFrameItClaimsIsDroppedByBothNodes) {
  // In this style the child starts the test program anew and runs this test up to its own
  // EXPECT_EXIT, so it gets a fresh SetUp and does not inherit nodes from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    MST_KIND kind;
    const char* logged;
  } kCases[] = {{kMST_DV_DEMUX, "[DV DEMUX] DV block shorter than its frame"},
                {kMST_DV_MUX, "[DV MUX] DV block shorter than its frame"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.logged);
    // Called only inside EXPECT_EXIT, because it ends the process. Failed gtest checks in the
    // helpers do not change the exit code, so each result that matters goes into ok, which stays
    // false once it is false.
    const auto child = [&] {
          const MstNodeDescriptor n = Node(c.kind);
          Peer* cam = Source("cam", F("dv25"));
          Peer* mic = Source("mic", F("radi"));
          Peer* video = Dest("video", F("dv25"));
          Peer* audio = Dest("audio", F("radi"));
          Peer s0 = Wrap(n.sockets[0].socket), s1 = Wrap(n.sockets[1].socket), s2 = Wrap(n.sockets[2].socket);
          const bool demux = c.kind == kMST_DV_DEMUX;
          bool ok = demux ? Connect(cam, &s0) && Connect(&s1, audio) && Connect(&s2, video)
                          : Connect(cam, &s2) && Connect(mic, &s1) && Connect(&s0, video);
          const std::vector<u8> bad = Damaged();
          // Described as the 625/50 frame it claims to be (what a peer would say of it).
          std::vector<u8> pal = Frame(false);
          const DATADESCRIPTION desc = Describe(pal);
          ok = ok && GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0);
          if (!demux) {
            const DATADESCRIPTION a = Audio();
            ok = ok && GVR_SOCKET_DESCRIBE_DATA(mic->socket, &a, 0);
          }
          Deliver();
          ok = ok && Push(cam, S(bad));
          // The multiplexer needs audio as well: without it a frame would merely wait, and an
          // empty output would prove nothing about the damaged block.
          if (!demux) ok = ok && Push(mic, Bytes(Pattern(1920 * 2, 1)));
          Deliver();
          ok = ok && Received("video").empty() && Received("audio").empty() && LoggedLine(c.logged);
          // A whole frame still goes through afterwards.
          ok = ok && Push(cam, S(pal));
          Deliver();
          // No new audio is pushed for the multiplexer, so this also shows that the 7680 bytes
          // sent earlier were not used up by the damaged block.
          ok = ok && Received("video").size() == 1;
          // _Exit neither flushes stdio buffers nor runs destructors or TearDown, so pending
          // output has to be written out first.
          std::fflush(nullptr);
          std::_Exit(ok ? 0 : 3);
    };
    // Only code 0 passes: 3 means a check in the child failed, and a sanitizer report ends it with
    // some other status. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
