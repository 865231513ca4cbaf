// The network stream player on the real stream nodes: our ORMIX encoder serves a stream on a
// loopback port, the player's decoder receives it; Play crosses the decoder's picture to a video
// monitor and its sound to the sample player, Stop takes them down, and the decoder's reports and
// the sample player's levels become the status and the VU block.
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "media/dff.h"
#include "mpr_fixture.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"
#include "platform/os_net.h"
#include "players/mpr_streams.h"
#include "streams/gvr_router.h"
#include "streams/mst.h"
#include "streams/mst_ormix.h"
#include "support/free_port.h"

namespace {

// Runs a stream encoder and a network player in one process and watches the player through its
// status bytes, VU levels and router crosspoints. Nothing here advances by itself: Drive repeats
// Pass, which turns the core, the stream nodes, the router, the players and the network, until a
// condition holds. Tests that need a live stream call StartEncoder before NetSetup, because the
// setup carries the port chosen there. Commands go through Command, which leaves its completion in
// the shared done list for the caller to read the clip reference from.
constexpr u32 kNET = 24;
// The array bound of 5 admits four characters and the terminator, so a code of another length does
// not compile.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// Names are Pascal strings, with the length in byte 0 and the text from byte 1. A null socket
// gives an empty string.
std::string Name(const GVR_SOCKET* s) {
  return s ? std::string(reinterpret_cast<const char*>(s->description.name + 1), s->description.name[0]) : "";
}
std::string P2S(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
u32 SourceHook(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

class OrmixPlayerTest : public PlayerTest {
 protected:
  // Null means not registered, which StopEncoder tests, so tests that never start an encoder can
  // share the same TearDown.
  GVR_SOCKET* mic = nullptr;
  GVR_SOCKET* cam = nullptr;
  // Stays 0 until StartEncoder picks one; NetSetup copies whatever is here at the time of its
  // call.
  u16 port = 0;

  void SetUp() override {
    PlayerTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
    ASSERT_TRUE(MST_INIT());
  }
  // The order matters: the encoder goes first, then the players, and the active node list must run
  // empty while Pass can still turn it. Only then are the stream system and the router it crosses
  // through taken down.
  void TearDown() override {
    StopEncoder();
    MPR_KILL();
    EXPECT_TRUE(Drive([] { return !gMSTSYS || !gMSTSYS->active; }));
    _MST_KILL();
    _GVR_KILL();
    PlayerTest::TearDown();
  }
  static void Pass() {
    _QV_CORE_YIELD_TO_CORE(0);
    _MST_IDLE_TASKS(nullptr);
    // The router gets ten turns per pass against one for the other layers.
    for (int i = 0; i < 10; ++i) _GVR_IDLE(nullptr);
    Idle();
    OS_NET_READY_WAIT(1);
  }
  // The condition is tested before the first pass and once between passes, so it may do work of
  // its own, such as pushing data. After 20 seconds it gives up and returns false rather than
  // hanging the run.
  static bool Drive(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pass();
    }
    return true;
  }
  static GVR_SOCKET* Source(const char* name, u32 format) {
    GvrSocketDescription d{};
    QV_PSTR_FROM_C(d.name, name);
    d.dataFormat = format;
    return GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 0, &d, 0, SourceHook, 0);
  }
  // An encoder serving on a free loopback port, fed by two sources of our own.
  void StartEncoder() {
    port = u16(FreeLoopbackPort());
    MstNodeDescriptor n{};
    const u32 id = MST_TRANSCODER_FIND_BY_KIND(kMST_ORMIX_ENCODER, 0, 0, &n);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(id, F("IPPO"), std::uintptr_t(&port)), 1);
    mic = Source("mic", F("radi"));
    cam = Source("cam", F("cvid"));
    // The encoder's socket 0 takes the sound and socket 1 the picture.
    ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, mic, n.sockets[0].socket));
    ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, cam, n.sockets[1].socket));
  }
  // The encoder goes with its inputs, first: a decoder that closes while an encoder of this
  // process lives would wait for a closing handshake that nobody serves.
  void StopEncoder() {
    // Runs twice when a test stops the encoder itself and TearDown follows, so this relies on the
    // pointer being cleared through the address passed.
    if (mic) GVR_SOCKET_UNREGISTER(&mic);
    if (cam) GVR_SOCKET_UNREGISTER(&cam);
    // Waits for two things: no encoder left on the active list, and no client connection still
    // online.
    EXPECT_TRUE(Drive([] {
      for (MST_TRANSCODER* n = gMSTSYS ? gMSTSYS->active : nullptr; n; n = n->next)
        if (n->descriptor.kind == kMST_ORMIX_ENCODER) return false;
      for (CLS_CLIENT* c = gCLSC; c; c = c->next)
        if (CLS_CLIENT_IS_ONLINE(c)) return false;
      return true;
    }));
  }
  // The player takes its stream address from the start of the driver bytes, as a raw CLS_ADR
  // holding the loopback address and the current port.
  DEVSETUP NetSetup() const {
    DEVSETUP s = Setup(kMPR_ORMIXP, "Network Stream", kNET);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, port);
    std::memcpy(s.driver, &a, sizeof a);
    return s;
  }
  static MPR_DEV* Player() { return _MPR_DEV_FIND(nullptr, kNET, 0); }
  // Every crosspoint of the built-in router as "source -> destination".
  static std::set<std::string> Crosses() {
    std::set<std::string> out;
    GVR_ROUTER* r = GVR_ROUTER_GET(kGVR_BUILT_IN_ROUTER);
    for (GvrLevel* l = r ? r->levels : nullptr; l; l = l->next)
      for (GvrPort* d = l->destinations; d; d = d->next)
        if (d->source) out.insert(Name(d->source->socket) + " -> " + Name(d->socket));
    return out;
  }
  // Both names match as prefixes, since the source must begin the entry and the destination must
  // follow the arrow. "Audio Player #" therefore matches whatever number the socket carries.
  static bool HasCross(const std::string& from, const std::string& to) {
    for (const std::string& c : Crosses())
      if (c.rfind(from, 0) == 0 && c.find(" -> " + to) != std::string::npos) return true;
    return false;
  }
  // Clears done first, so the result belongs to this command alone. 99 means that nothing
  // completed within the two idles, which no expected value here equals.
  i32 Command(u16 cmd, const void* data = nullptr, u32 clipRef = 0) {
    done.clear();
    EXPECT_TRUE(Send(kNET, cmd, data, nullptr, 0, clipRef));
    Idle(2);
    return done.empty() ? 99 : done.back().error;
  }
  // The block is disposed of only after Command has idled, so it outlives the handling of the
  // command.
  i32 SetProp(u32 code, f32 value, u32 object = 0) {
    auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    prop->code = code;
    prop->value = value;
    prop->object = object;
    const i32 r = Command(kMPR_SET_PROPS, prop);
    MEM_DISPOSE_PTR(&prop);
    return r;
  }
  // Copies bytes at an offset from the start of the status record, which avoids alignment trouble.
  // The tests read the VU output's number at 40, the volume at 42 and the channel mask at 44.
  template <typename T>
  static T At(u32 offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const u8*>(&Player()->status) + offset, sizeof v);
    return v;
  }
  static MPR_VULEVELS Levels() {
    MPR_VULEVELS v{};
    EXPECT_TRUE(MPR_GET_VUMETER_LEVELS(kNET, &v));
    return v;
  }
};

TEST_F(OrmixPlayerTest, PlayCrossesTheDecodedStreamToTheMonitorAndTheSamplePlayer) {
  StartEncoder();
  StartWith({NetSetup()});
  ASSERT_NE(Player(), nullptr);
  EXPECT_EQ(P2S(Player()->desc.label), "Network Stream Player");
  EXPECT_EQ(At<u16>(42), 100) << "the volume at open";
  CLIPSPEC clip{};
  clip.flags = kCLIPSPEC_NAME_DEVICE;
  ASSERT_EQ(Command(kMPR_OPEN_PLAY, &clip), 0);
  // Taken now, because the next Command clears done.
  const u32 ref = done.back().clipRef;
  ASSERT_EQ(Command(kMPR_PLAY, nullptr, ref), 0);
  EXPECT_TRUE(Player()->status.state & kMPR_STATE_PLAY);
  EXPECT_TRUE(HasCross("ORMIX Decoder V#", "Video Monitor")) << ::testing::PrintToString(Crosses());
  EXPECT_TRUE(HasCross("ORMIX Decoder A#", "Audio Player #"));
  EXPECT_TRUE(HasCross("Audio Player #", "AV Monitor VU"));
  EXPECT_NE(At<u16>(40), 0) << "the VU output's number";

  // Until the decoder reports, meters 1 and 2 show the monitor levels.
  MPR_VULEVELS v = Levels();
  ASSERT_EQ(v.count, 10);
  const u16 ids[10] = {1, 2, 3, 4, 5, 6, 7, 8, 100, 101};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v.entry[i].channel, ids[i]);
  // Two amplitudes in one word: 100 in the low half feeds entry 8 (channel 100), 200 in the high
  // half feeds entry 9 (channel 101), hence the larger second level below.
  u32 stereo = (200u << 16) | 100u;
  u32 size = 4;
  _MPR_DEV_ORMIXP_LEVEL_SOCKET(kGVR_MSG_DATA, nullptr, 0, &stereo, &size, nullptr,
                               std::uintptr_t(Player()->driver), nullptr, 0);
  v = Levels();
  EXPECT_GT(v.entry[8].level, 0.f);
  EXPECT_GT(v.entry[9].level, v.entry[8].level);
  EXPECT_EQ(v.entry[0].level, v.entry[8].level);
  EXPECT_EQ(v.entry[1].level, v.entry[9].level);

  // The stream arrives: the decoder reports the encoder's mask, and meters 1 and 2 are its own.
  DATADESCRIPTION sound{};
  sound.size = kDFF_DESC_SIZE;
  QV_PSTR_FROM_C(sound.name, "Mic");
  sound.dataFormat = F("radi");
  sound.baseKind = F("ears");
  sound.channels = 2;
  sound.bitsPerSample = 16;
  // The rate is 16.16 fixed point. 48000 shifted by 16 is 3145728000, which fits only an unsigned
  // 32-bit value.
  sound.sampleRate = 48000u << 16;
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic, &sound, 0));
  // 1920 bytes are 480 frames of two 16-bit channels, or 10 ms at 48 kHz.
  const std::vector<u8> silence(1920, 0);
  ASSERT_TRUE(Drive([&] {
    // Pushed again at each check, so sound keeps flowing until the decoder has connected and
    // reported a mask.
    GVR_SOCKET_PUSH_DATA(mic, silence.data(), u32(silence.size()), kGVR_PUSH_STD, nullptr);
    return At<u32>(44) != 0;
  }));
  EXPECT_EQ(At<u32>(44), kORMIX_DEFAULT_MASK);
  v = Levels();
  // Silence reads 0 here, although the monitor level injected above was not zero; that shows the
  // meter has changed its source.
  EXPECT_EQ(v.entry[0].level, 0.f);

  StopEncoder();
  ASSERT_EQ(Command(kMPR_STOP, nullptr, ref), 0);
  EXPECT_FALSE(Player()->status.state & kMPR_STATE_PLAY);
  EXPECT_FALSE(HasCross("ORMIX Decoder V#", "Video Monitor"));
  EXPECT_FALSE(HasCross("ORMIX Decoder A#", "Audio Player #"));
  // Playing again sets it up afresh.
  ASSERT_EQ(Command(kMPR_STILL_CMD, nullptr, ref), 0);
  EXPECT_TRUE(HasCross("ORMIX Decoder V#", "Video Monitor"));
  ASSERT_EQ(Command(kMPR_CLOSE_PLAY, nullptr, ref), 0);
  EXPECT_FALSE(HasCross("ORMIX Decoder V#", "Video Monitor"));
}

TEST_F(OrmixPlayerTest, VolumePropertiesTakeEffectYetReportNotTaken) {
  StartWith({NetSetup()});
  struct Case { f32 value; u16 stored; };
  // The rows run in order on one player, so each starts from the volume before it: NAN keeps the
  // 150 of the previous row, -20 becomes 0, and 87.9 is cut to 87, not rounded.
  const Case cases[] = {{250, 100}, {150, 150}, {NAN, 150}, {-20, 0}, {200, 200}, {87.9f, 87}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(SetProp(F("VOLU"), c.value), -1);
    EXPECT_EQ(At<u16>(42), c.stored);
  }
  // The mask travels in the object field, and the value stays 0.
  EXPECT_EQ(SetProp(F("asel"), 0, 0x30003), -1);
  EXPECT_EQ(At<u32>(44), 0x30003u);
  // 'WIND' with an id that names no window leaves the monitor without an output.
  EXPECT_EQ(SetProp(F("WIND"), 1, 12345), -1);
  // A property block shorter than one property is not read.
  void* tiny = MEM_NEW_PTR(8, kMEM_CLEAR);
  EXPECT_EQ(Command(kMPR_SET_PROPS, tiny), -1);
  MEM_DISPOSE_PTR(&tiny);
  EXPECT_EQ(Command(kMPR_EJECT), -1);
}

TEST_F(OrmixPlayerTest, AClipAddressReplacesTheStreamAddressInEitherByteOrder) {
  StartWith({NetSetup()});
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    CLIPSPEC clip{};
    clip.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_URL;
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    CLS_ADR_SET_TCPIP(&a, 0x0A000002, 9000);
    // Swaps the whole address, yet the checks below expect the same ip and port in both rounds.
    if (swapped) CLS_ADR_SWIXEL(&a);
    std::memcpy(clip.url, &a, sizeof a);
    ASSERT_EQ(Command(kMPR_OPEN_PLAY, &clip), 0);
    const CLS_ADR* now = reinterpret_cast<const CLS_ADR*>(Player()->setup.driver);
    EXPECT_EQ(now->ip, 0x0A000002u);
    EXPECT_EQ(u16(now->port), 9000);
    // The clip reference is copied as an argument before Command clears done, so reading it from
    // the list here is sound.
    ASSERT_EQ(Command(kMPR_CLOSE_PLAY, nullptr, done.back().clipRef), 0);
  }
}

}  // namespace
