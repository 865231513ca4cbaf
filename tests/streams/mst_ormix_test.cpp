// The ORMIX encoder and decoder: packets built from audio and video blocks, the descriptions they
// carry, the send-queue limits per client, mask requests, the packet checks of the decoder in
// both byte orders, the allow list of the encoder's server, and a stream over loopback TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_pad.h"
#include "net/cls_server.h"
#include "framework/qv_core.h"
#include "framework/qvt.h"
#include "media/def.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"
#include "streams/mst_ormix.h"
#include "streams/streams_fixture.h"
#include "support/free_port.h"

namespace {

// Turns a four-character literal into its code. The parameter is an array of exactly five chars,
// four letters and the terminator, so a literal of another length does not compile.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// Builds a description that the decoder accepts as it stands; tests spoil single fields of a copy
// to get a bad one. A format of radi gives the base kind ears, and other formats give eyes. The
// audio and video fields are filled in either way, so a test can tell which description a merged
// field came from.
DATADESCRIPTION Dd(const char* name, u32 format) {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  QV_PSTR_FROM_C(d.name, name);
  d.dataFormat = format;
  d.baseKind = format == F("radi") ? F("ears") : F("eyes");
  d.channels = 2;
  d.bitsPerSample = 16;
  // The rate is 16.16 fixed point: 48000 shifted up by 16 is 3145728000. That fits 32 unsigned
  // bits but not a signed int, hence the unsigned literal.
  d.sampleRate = 48000u << 16;
  d.codec = F("rpza");
  d.width = 360;
  d.height = 288;
  return d;
}

// Reads a 32-bit word in this machine's byte order at a byte offset, through memcpy because the
// offset need not be aligned. Past the end it gives 0, so an expected 0 does not prove the word is
// there; tests that care check the packet's size too.
u32 Word(const std::string& p, size_t at) {
  u32 v = 0;
  if (at + 4 <= p.size()) std::memcpy(&v, p.data() + at, 4);
  return v;
}

// A host-order packet.
std::string Packet(const DATADESCRIPTION* audio, const DATADESCRIPTION* video, const std::string& a,
                   const std::string& v, u32 mask = kORMIX_DEFAULT_MASK) {
  // Nine words make a 36-byte header: the mask at byte 8, the description sizes at 20 and 24, the
  // data sizes at 28 and 32. Then come audio description, video description, audio data and video
  // data, where an absent part takes no room. With both descriptions, "abc" and "wxyz", the packet
  // is 36 + 1276 + 1276 + 3 + 4 = 2595 bytes.
  const u32 h[9] = {2, 0, mask, 0, 0, audio ? 1276u : 0u, video ? 1276u : 0u, u32(a.size()), u32(v.size())};
  std::string p(reinterpret_cast<const char*>(h), sizeof h);
  if (audio) p.append(reinterpret_cast<const char*>(audio), sizeof *audio);
  if (video) p.append(reinterpret_cast<const char*>(video), sizeof *video);
  return p + a + v;
}

// The same packet as a sender of the other byte order writes it.
std::string Swapped(std::string p) {
  // The description sizes are read before the header is turned round, as afterwards they would no
  // longer be readable as host numbers and the loop below could not step by them.
  const u32 sizes[2] = {Word(p, 20), Word(p, 24)};
  for (size_t at = 0; at < 36; at += 4) {
    u32 v = __builtin_bswap32(Word(p, at));
    std::memcpy(&p[at], &v, 4);
  }
  size_t at = 36;
  // Each description present is copied out, swapped field by field and put back; a size of 0 means
  // it is absent and the offset stays. The media bytes behind the descriptions are left alone,
  // since they have no byte order here.
  for (size_t size : sizes) {
    if (!size) continue;
    DATADESCRIPTION d;
    std::memcpy(&d, p.data() + at, sizeof d);
    DEF_DATADESCRIPTION_SWIXEL(&d);
    std::memcpy(&p[at], &d, sizeof d);
    at += size;
  }
  return p;
}

// Collects the calls of the nodes' change callback as three values and the refcon. It is global
// because the callback is a plain function, so SetUp empties it for each test.
std::vector<std::tuple<u32, u32, u32, std::uintptr_t>> gChanges;
void OnChange(u32 a, u32 b, u32 c, std::uintptr_t refcon) { gChanges.emplace_back(a, b, c, refcon); }

// A plain client that keeps every packet it is sent.
struct Listener {
  CLS_CLIENT* client = nullptr;
  std::vector<std::string> packets;
  // The block belongs to this callback: the bytes are copied into packets first, and then the
  // block is disposed of whatever its code was. Other codes are dropped without being kept.
  static u32 Data(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
    auto* l = static_cast<Listener*>(refcon);
    if (code == kORMIX_PACKET_CODE && data) l->packets.emplace_back(static_cast<const char*>(data), size);
    if (data) MEM_DISPOSE_PTR(&data);
    return 1;
  }
  // The listener's own address goes to the client as refcon, so a Listener must not move or die
  // while its client lives.
  void Open(CLS_ADR* a) {
    client = CLS_CLIENT_INIT(Data, nullptr, nullptr, this);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(CLS_CLIENT_OPEN_ASYNC(client, a));
  }
};

// Common ground for the encoder, decoder and network tests: it sets up the networking and the node
// registry, pumps both by hand through Pass and Drive, and takes everything down in an order that
// lets connections close.
class OrmixTest : public StreamsTest {
 protected:
  // A deque, because adding at its end leaves the existing elements where they are; a vector could
  // move them and leave the clients with stale refcons.
  std::deque<Listener> listeners;  // killed once the encoders are gone
  Listener* Listen(CLS_ADR* a) {
    listeners.emplace_back();
    listeners.back().Open(a);
    return &listeners.back();
  }
  void SetUp() override {
    StreamsTest::SetUp();
    gChanges.clear();
    ASSERT_TRUE(CLS_INIT());
    ASSERT_TRUE(MST_INIT());
  }
  void TearDown() override {
    // The allow list outlives a test, so the defaults go back in before anything else. Otherwise a
    // test that admits nobody would make the next one fail.
    OrmixAllowList defaults;
    ORMIX_ALLOW_DEFAULTS(&defaults);
    ORMIX_ALLOW_SET(&defaults);
    // Encoders first: a decoder's client then sees its connection drop instead of waiting on a
    // closing handshake that no served encoder would answer.
    Destroy(kMST_ORMIX_ENCODER);
    // The listeners must still exist here, since it is Pass that idles their clients until each
    // has noticed the drop. Only then are they killed, and Destroy(0) takes the remaining nodes,
    // decoders among them.
    EXPECT_TRUE(Drive([] {
      for (CLS_CLIENT* c = gCLSC; c; c = c->next)
        if (CLS_CLIENT_IS_ONLINE(c)) return false;
      return true;
    }));
    for (Listener& l : listeners) CLS_CLIENT_KILL(l.client);
    listeners.clear();
    Destroy(0);
    StreamsTest::TearDown();
  }
  // The active nodes of one kind (0: all) destroyed as the registry does.
  static void Destroy(u32 kind) {
    // The successor is read before the node is touched, because the node may be freed in this
    // round.
    for (MST_TRANSCODER* node = gMSTSYS ? gMSTSYS->active : nullptr; node;) {
      MST_TRANSCODER* next = node->next;
      if (!kind || node->descriptor.kind == kind) {
        // The instanciators pointing at this node go first, so that none is left with a pointer to
        // freed memory. Here too the next one is fetched before the deletion.
        for (MstInstanciator* i = gMSTSYS->instanciators; i;) {
          MstInstanciator* after = i->next;
          if (i->active == node) MEM_LLD_DELETE(i, &gMSTSYS->instanciators);
          i = after;
        }
        MEM_LLD_UNLINK(node, &gMSTSYS->active);
        // The node is already out of the active list when it gets the destroy message. A nonzero
        // answer leaves its memory to be disposed of here; on zero this code does not touch it
        // again.
        if (node->entry(node, kMST_MSG_DESTROY, &node->descriptor, node->priv, node->refcon, 0, 0))
          MEM_DISPOSE_PTR(&node);
      }
      node = next;
    }
  }
  // Asks the registry for a free node of the kind and returns its descriptor by value. When none
  // is found the expectation fails and the descriptor stays zeroed, which is why the callers check
  // the socket count or the properties they set.
  static MstNodeDescriptor Node(MST_KIND kind) {
    MstNodeDescriptor d{};
    EXPECT_NE(MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d), 0u);
    return d;
  }
  // Gives the private data of an active node, so a test can call the node's data callback directly
  // without a connection. It is null when no active node has that id.
  static void* Private(u32 id) {
    for (MST_TRANSCODER* n = gMSTSYS->active; n; n = n->next)
      if (n->descriptor.id == id) return n->priv;
    return nullptr;
  }
  // Dresses a node's own socket as a Peer, so that Connect can join it to a test's source or
  // destination.
  static Peer Wrap(GVR_SOCKET* s) {
    Peer p;
    p.socket = s;
    return p;
  }
  // Runs the router until its queue is empty, but at most ten times, so that blocks which keep
  // coming back cannot hang a test. It does not idle the nodes or the network; Pass does that.
  static void Deliver() {
    for (int i = 0; i < 10 && Queued() > 0; ++i) _GVR_IDLE(nullptr);
  }
  static bool Push(Peer* src, const std::string& bytes) {
    return GVR_SOCKET_PUSH_DATA(src->socket, bytes.data(), u32(bytes.size()), kGVR_PUSH_STD, nullptr);
  }
  int Count(const std::string& who, u32 message) const {
    int n = 0;
    for (const SocketCall& c : log) {
      if (c.who == who && c.message == message) ++n;
    }
    return n;
  }
  // Drains first so that messages still under way are counted. It counts matching lines, so a text
  // found twice in one line counts once.
  int Logged(const std::string& text) {
    Drain();
    int n = 0;
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  // One main-thread pass: the loop's hooks and ready sockets, the nodes' idle, the listeners,
  // the deliveries and the log; it waits at most a millisecond for a socket.
  void Pass() {
    _QV_CORE_YIELD_TO_CORE(0);
    _MST_IDLE_TASKS(nullptr);
    for (Listener& l : listeners) CLS_CLIENT_IDLE(l.client);
    Deliver();
    Drain();
    OS_NET_READY_WAIT(1);
  }
  // Passes until the condition holds.
  bool Drive(const std::function<bool()>& done) {
    // The limit is twenty seconds of real time, independent of the clock the tests advance
    // themselves. The condition is tried before the first pass, so one that holds already costs no
    // pass, and one with side effects, such as pushing blocks, runs once per round.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pass();
    }
    return true;
  }
};

// ---- the encoder ----

class OrmixEncoderTest : public OrmixTest {
 protected:
  // Socket 0 of the node takes audio, socket 1 video, and socket 2 gives out the packets. The mic
  // and cam peers feed the first two, and out stays null unless Make is asked for a destination.
  MstNodeDescriptor n{};
  Peer* mic = nullptr;
  Peer* cam = nullptr;
  Peer* out = nullptr;
  void Make(u16 port, bool destination) {
    n = Node(kMST_ORMIX_ENCODER);
    ASSERT_EQ(n.socketCount, 3);
    EXPECT_EQ(P2S(n.sockets[0].description.name), "ORMIX Encoder (A) #" + std::to_string(n.id));
    EXPECT_EQ(P2S(n.sockets[2].description.name), "ORMIX Encoder Out#" + std::to_string(n.id));
    EXPECT_EQ(n.sockets[2].output, 1);
    // The property takes the address of the port number, not the number itself, and is set before
    // the sources are connected.
    EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(n.id, F("IPPO"), std::uintptr_t(&port)), 1);
    mic = Source("mic", F("radi"));
    cam = Source("cam", F("cvid"));
    Peer a = Wrap(n.sockets[0].socket), v = Wrap(n.sockets[1].socket), o = Wrap(n.sockets[2].socket);
    ASSERT_TRUE(Connect(mic, &a));
    ASSERT_TRUE(Connect(cam, &v));
    if (destination) {
      out = Dest("out", F("orxf"));
      ASSERT_TRUE(Connect(&o, out));
    }
  }
  void DescribeBoth() {
    const DATADESCRIPTION a = Dd("Mic", F("radi")), v = Dd("Cam", F("cvid"));
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &a, 0));
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &v, 0));
    Deliver();
  }
};

TEST_F(OrmixEncoderTest, AudioAloneLeavesAsOnePacketPerBlock) {
  Make(0, true);
  const DATADESCRIPTION a = Dd("Mic", F("radi"));
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(mic->socket, &a, 0));
  Deliver();
  // A block leaves only when its successor arrives, so three pushes give two packets: 36 + 1276 +
  // 3 = 1315 bytes for "one" and 1316 for "two!". The later "four" releases "three" without a
  // description.
  for (const char* block : {"one", "two!", "three"}) ASSERT_TRUE(Push(mic, block));
  Deliver();
  const std::vector<std::string> got = Received("out");
  ASSERT_EQ(got.size(), 2u) << "the third waits for the next block";
  struct Expect {
    u32 audioDesc;
    std::string audio;
  } expect[] = {{1276, "one"}, {1276, "two!"}};  // a new destination gets the descriptions twice
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& p = got[i];
    EXPECT_EQ(Word(p, 0), 2u);
    EXPECT_EQ(Word(p, 8), kORMIX_DEFAULT_MASK);
    EXPECT_EQ(Word(p, 20), expect[i].audioDesc);
    EXPECT_EQ(Word(p, 24), 0u);
    EXPECT_EQ(Word(p, 28), expect[i].audio.size());
    EXPECT_EQ(Word(p, 32), 0u) << "no video";
    ASSERT_EQ(p.size(), 36 + expect[i].audioDesc + expect[i].audio.size());
    EXPECT_EQ(p.substr(36 + expect[i].audioDesc), expect[i].audio);
  }
  ASSERT_TRUE(Push(mic, "four"));
  Deliver();
  ASSERT_EQ(Received("out").size(), 3u);
  EXPECT_EQ(Word(Received("out")[2], 20), 0u) << "described twice, then no more";
  const DATADESCRIPTION& o = n.sockets[2].socket->data;
  EXPECT_EQ(o.baseKind, F("muxd"));
  EXPECT_EQ(o.dataFormat, F("orxf"));
  EXPECT_EQ(o.channels, 2);
}

TEST_F(OrmixEncoderTest, WithNobodyListeningNoPacketIsBuiltButChangesAreDescribed) {
  Make(0, false);
  DescribeBoth();
  // Three pairs are pushed so that at least two have a successor and would leave as packets if
  // there were a destination.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Push(mic, "aaaa"));
    ASSERT_TRUE(Push(cam, "vvvvvv"));
  }
  Deliver();
  GVR_SOCKET* o = n.sockets[2].socket;
  EXPECT_EQ(o->bytesPushed, 0u) << "no packet";
  EXPECT_EQ(o->data.dataFormat, F("orxf"));
  EXPECT_EQ(o->data.codec, F("rpza")) << "the video fields came from the video description";
  EXPECT_EQ(o->data.width, 360);
}

TEST_F(OrmixEncoderTest, AMaskRequestSetsTheNextPacketsMask) {
  Make(0, true);
  DescribeBoth();
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(n.id, F("nvrs"), std::uintptr_t(&OnChange)), 1);
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(n.id, F("COMR"), 55), 1);
  void* e = Private(n.id);
  ASSERT_NE(e, nullptr);
  // The cases build on each other: the two of wrong length expect the mask left by the second. A
  // request is 16 bytes, and the mask is its second word. In the other order 0x04000400 turns
  // round to 0x00040004.
  struct Case {
    const char* what;
    std::vector<u32> words;
    u32 mask;
    bool called;
  } cases[] = {
      {"host order", {1, 0x30003, 7, 8}, 0x30003, true},
      {"other order", {0x01000000, 0x04000400, 0x09000000, 0x0A000000}, 0x40004, true},
      {"too short", {1, 0x50005, 0}, 0x40004, false},
      {"too long", {1, 0x50005, 0, 0, 0}, 0x40004, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gChanges.clear();
    const u32 size = u32(c.words.size() * 4);
    void* m = MEM_NEW_PTR(size, 0);
    std::memcpy(m, c.words.data(), size);
    _MST_ORMIX_ENCODER_DATA(e, kORMIX_MASK_CODE, m, size, nullptr);
    EXPECT_EQ(gChanges.size(), c.called ? 1u : 0u);
    // Two blocks are needed, as the second releases the first. The last packet received then holds
    // a block pushed after the request, whatever was still waiting from the case before.
    ASSERT_TRUE(Push(mic, "a"));
    ASSERT_TRUE(Push(mic, "b"));
    Deliver();
    EXPECT_EQ(Word(Received("out").back(), 8), c.mask);
  }
  EXPECT_EQ(Logged("ORMIX mask request rejected"), 2);
}

TEST(OrmixAllow, TheDefaultAdmitsThisMachineAndThePartnerOnly) {
  OrmixAllowList list;
  ORMIX_ALLOW_DEFAULTS(&list);
  ASSERT_TRUE(ORMIX_ALLOW_SET(&list));
  struct Case {
    u32 ip;
    u8 partner;
    bool allowed;
  } cases[] = {{0x7F000001, 0, true}, {0x0A000005, 0, false}, {0x0A000005, 1, true}, {0, 0, false}};
  for (const Case& c : cases) {
    CLS_PIPE pipe{};
    pipe.peerIp = c.ip;
    pipe.partnerServer = c.partner;
    EXPECT_EQ(ORMIX_ALLOW_PIPE(&pipe), c.allowed) << std::hex << c.ip;
  }
  // Setting a list replaces the former one: the single entry admits 0x0A000005, since masking it
  // with 0xFF000000 gives 0x0A000000, and the loopback address allowed by default is now refused.
  list.count = 1;
  list.entries[0] = OrmixAllowEntry{0x0A000000, 0xFF000000, kORMIX_MATCH_ADDRESS};
  ASSERT_TRUE(ORMIX_ALLOW_SET(&list));
  CLS_PIPE pipe{};
  pipe.peerIp = 0x0A000005;
  EXPECT_TRUE(ORMIX_ALLOW_PIPE(&pipe));
  pipe.peerIp = 0x7F000001;
  EXPECT_FALSE(ORMIX_ALLOW_PIPE(&pipe));
  list.count = kORMIX_ALLOW_MAX + 1;
  EXPECT_FALSE(ORMIX_ALLOW_SET(&list));
  // This test has no fixture to restore the global list, so it does so itself.
  ORMIX_ALLOW_DEFAULTS(&list);
  ORMIX_ALLOW_SET(&list);
}

// ---- the decoder ----

class OrmixDecoderTest : public OrmixTest {
 protected:
  MstNodeDescriptor n{};
  Peer* src = nullptr;
  Peer* audio = nullptr;
  Peer* video = nullptr;
  void* priv = nullptr;
  // With an address the decoder gets a client that connects to it; with null, packets reach it
  // only through Hand or its input socket.
  void Make(const CLS_ADR* address) {
    n = Node(kMST_ORMIX_DECODER);
    ASSERT_EQ(n.socketCount, 3);
    EXPECT_EQ(P2S(n.sockets[1].description.name), "ORMIX Decoder A#" + std::to_string(n.id));
    if (address) {
      ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(n.id, F("CLSa"), std::uintptr_t(address)), 1);
    }
    ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(n.id, F("nvrs"), std::uintptr_t(&OnChange)), 1);
    audio = Dest("audio", F("radi"));
    video = Dest("video", F("cvid"));
    Peer a = Wrap(n.sockets[1].socket), v = Wrap(n.sockets[2].socket);
    ASSERT_TRUE(Connect(&a, audio));
    ASSERT_TRUE(Connect(&v, video));
    priv = Private(n.id);
    ASSERT_NE(priv, nullptr);
  }
  // Gives the packet to the decoder as its client would, in a block of its own from the memory
  // manager with no pipe, and then lets the router carry the results to the destinations.
  void Hand(const std::string& packet) {
    void* m = MEM_NEW_PTR(u32(packet.size()), 0);
    std::memcpy(m, packet.data(), packet.size());
    _MST_ORMIX_DECODER_DATA(priv, kORMIX_PACKET_CODE, m, u32(packet.size()), nullptr);
    Deliver();
  }
};

TEST_F(OrmixDecoderTest, BothByteOrdersDecodeAlike) {
  Make(nullptr);
  const DATADESCRIPTION a = Dd("Mic", F("radi")), v = Dd("Cam", F("cvid"));
  const std::string packet = Packet(&a, &v, "abc", "wxyz", 0x10001);
  for (const std::string& p : {packet, Swapped(packet)}) {
    log.clear();
    gChanges.clear();
    Hand(p);
    EXPECT_EQ(Received("audio"), std::vector<std::string>{"abc"});
    EXPECT_EQ(Received("video"), std::vector<std::string>{"wxyz"});
    EXPECT_EQ(Count("audio", kGVR_MSG_DESCRIPTION), 1);
    EXPECT_EQ(Count("video", kGVR_MSG_DESCRIPTION), 1);
    EXPECT_EQ(n.sockets[1].socket->data.sampleRate, 48000u << 16);
    EXPECT_EQ(n.sockets[2].socket->data.width, 360);
  }
  // The values at 8, 12 and 16 told once: the second packet carried the same.
  EXPECT_TRUE(gChanges.empty());
  // Through the router, in host order.
  log.clear();
  src = Source("src", F("orxf"));
  Peer in = Wrap(n.sockets[0].socket);
  ASSERT_TRUE(Connect(src, &in));
  ASSERT_TRUE(Push(src, "ab")) << "a block too short for a header";
  ASSERT_TRUE(Push(src, Packet(nullptr, nullptr, "A", "", 0x20002)));
  Deliver();
  EXPECT_EQ(Received("audio"), std::vector<std::string>{"A"});
  EXPECT_TRUE(Received("video").empty());
  ASSERT_EQ(gChanges.size(), 1u);
  EXPECT_EQ(std::get<0>(gChanges[0]), 0x20002u);
}

TEST_F(OrmixDecoderTest, UnsoundPacketsAreRejectedAndLoggedOnce) {
  Make(nullptr);
  const DATADESCRIPTION a = Dd("Mic", F("radi"));
  // Overwrites one header word of a copy, so each case departs from the good packet only where it
  // says.
  auto edit = [](std::string p, size_t at, u32 v) {
    std::memcpy(&p[at], &v, 4);
    return p;
  };
  const std::string good = Packet(&a, nullptr, "abc", "");
  DATADESCRIPTION shortRecord = a;
  shortRecord.size = 1275;
  DATADESCRIPTION longSettings = a;
  longSettings.settingsLength = 1001;
  DATADESCRIPTION longCodec = a, negativeCodec = a;
  longCodec.audioCodecLength = 103;
  negativeCodec.audioCodecLength = -1;
  // The good packet is 1315 bytes, and two cases keep that total so that only a closer check finds
  // them. A description of 1000 bytes is balanced by 279 of audio: 36 + 1000 + 279 = 1315. The
  // data sizes 0xFFFFFFFF and 4 add up to 3 in 32 bits, just like the true length of "abc".
  struct Case {
    const char* what;
    std::string packet;
  } cases[] = {
      {"shorter than its sizes", good.substr(0, good.size() - 1)},
      {"longer than its sizes", good + "x"},
      {"a description size of 1000", edit(edit(good, 20, 1000), 28, 279)},
      {"sizes that wrap around", edit(edit(good, 28, 0xFFFFFFFF), 32, 4)},
      {"a record of 1275 bytes", Packet(&shortRecord, nullptr, "abc", "")},
      {"settings over 1000 bytes", Packet(&longSettings, nullptr, "abc", "")},
      {"settings over 1000 bytes, other order", Swapped(Packet(&longSettings, nullptr, "abc", ""))},
      {"audio codec data over 102 bytes", Packet(&longCodec, nullptr, "abc", "")},
      {"audio codec data of a negative length", Packet(&negativeCodec, nullptr, "abc", "")},
      {"no header", std::string("\x02\0\0\0", 4)},
      {"a description cut short, other order", Swapped(good).substr(0, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hand(c.packet);
    EXPECT_TRUE(Received("audio").empty());
    EXPECT_EQ(Count("audio", kGVR_MSG_DESCRIPTION), 0);
  }
  Drain();
  EXPECT_EQ(Logged("ORMIX packet rejected"), 1) << "once per connection";
  // A rejected packet leaves the decoder usable: the next good one is decoded as usual.
  Hand(good);
  EXPECT_EQ(Received("audio"), std::vector<std::string>{"abc"});
}

TEST_F(OrmixDecoderTest, WithTwentyFivePacketsWaitingTheNextIsDropped) {
  CLS_ADR address;
  CLS_ADR_INIT(&address);
  CLS_ADR_SET_TCPIP(&address, 0x7F000001, u16(FreeLoopbackPort()));
  Make(&address);
  ASSERT_NE(gCLSC, nullptr);
  CLS_PIPE* pipe = gCLSC->pipe;
  ASSERT_NE(pipe, nullptr);
  const DATADESCRIPTION a = Dd("Mic", F("radi"));
  for (u32 waiting : {24u, 25u}) {
    SCOPED_TRACE(waiting);
    // Tops the input queue up to the wanted length, so the second round adds just one packet. With
    // 24 waiting a packet still passes, with 25 it is dropped.
    while (MEM_LLD_COUNT(pipe->inputList) < waiting) {
      CLS_PACKET* q = CLS_PAD_NEW_PACKET(1);
      ASSERT_NE(q, nullptr);
      q->pipe = pipe;
      MEM_LLD_LINK_END(q, &pipe->inputList);
    }
    log.clear();
    Hand(Packet(&a, nullptr, "abc", ""));
    EXPECT_EQ(Received("audio").size(), waiting <= 24 ? 1u : 0u);
  }
  CLS_PAD_DISPOSE(&pipe->inputList);
}

// ---- over the network ----

class OrmixNetTest : public OrmixEncoderTest {
 protected:
  u16 port = 0;
  CLS_ADR Address(u16 p) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, p);
    return a;
  }
  CLS_SERVER* Server() { return gCLSSE; }
  // Counts the connections that are open and past their handshake, as only those can be sent
  // packets. A server that does not exist yet counts as none, so Drive can wait on this from the
  // start.
  static u32 OpenPipes(CLS_SERVER* s) {
    u32 n = 0;
    for (CLS_PIPE* p = s ? s->pipes : nullptr; p; p = p->next) n += CLS_PIPE_IS_OPEN(p) && !p->handshakePending;
    return n;
  }
};

TEST_F(OrmixNetTest, ADecoderJoiningMidStreamGetsBothDescriptionsAndTheData) {
  port = u16(FreeLoopbackPort());
  Make(port, false);
  DescribeBoth();
  // The stream runs before anyone listens.
  ASSERT_TRUE(Push(mic, "early"));
  ASSERT_TRUE(Push(cam, "early"));
  Deliver();
  const MstNodeDescriptor d = Node(kMST_ORMIX_DECODER);
  CLS_ADR a = Address(port);
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(d.id, F("CLSa"), std::uintptr_t(&a)), 1);
  Peer* audio = Dest("audio", F("radi"));
  Peer* video = Dest("video", F("cvid"));
  Peer ao = Wrap(d.sockets[1].socket), vo = Wrap(d.sockets[2].socket);
  ASSERT_TRUE(Connect(&ao, audio));
  ASSERT_TRUE(Connect(&vo, video));
  ASSERT_TRUE(Drive([&] { return OpenPipes(Server()) == 1; }));
  int sent = 0;
  // Fresh blocks go in on each round because a pair leaves only when the next arrives. They stop
  // after fifty, so a decoder that receives nothing does not pile up data until the deadline.
  ASSERT_TRUE(Drive([&] {
    if (sent < 50) {
      ++sent;
      Push(mic, "aud" + std::to_string(sent));
      Push(cam, "vid" + std::to_string(sent));
    }
    return !Received("audio").empty() && !Received("video").empty();
  }));
  EXPECT_EQ(Count("audio", kGVR_MSG_DESCRIPTION), 1);
  EXPECT_EQ(Count("video", kGVR_MSG_DESCRIPTION), 1);
  EXPECT_EQ(P2S(d.sockets[2].socket->data.name), "Cam");
  EXPECT_EQ(Received("video")[0], "early") << "the pair that waited for its successor";

  // The decoder asks for another mask: the encoder tells its callback and the following packets
  // carry it, which the decoder tells its own.
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(n.id, F("nvrs"), std::uintptr_t(&OnChange)), 1);
  // Both nodes report to the same function, so the refcons 9 and 4 tell the encoder's calls from
  // the decoder's.
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(n.id, F("COMR"), 9), 1);
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(d.id, F("nvrs"), std::uintptr_t(&OnChange)), 1);
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(d.id, F("COMR"), 4), 1);
  gChanges.clear();
  u32 mask = 0x70007;
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(d.id, F("Amsk"), std::uintptr_t(&mask)), 1);
  // Judges only the first call with that refcon: if it carried another mask the answer is false,
  // even when a later call has the right one.
  auto told = [](std::uintptr_t refcon) {
    for (const auto& c : gChanges)
      if (std::get<3>(c) == refcon) return std::get<0>(c) == 0x70007u;
    return false;
  };
  ASSERT_TRUE(Drive([&] {
    Push(mic, "aud");
    Push(cam, "vid");
    return told(4);
  }));
  EXPECT_TRUE(told(9)) << "the encoder's callback came first";
  EXPECT_EQ(std::get<1>(gChanges[0]), 0u);
}

TEST_F(OrmixNetTest, ALongQueueLosesTheVideoThenEverything) {
  port = u16(FreeLoopbackPort());
  Make(port, false);
  DescribeBoth();
  CLS_ADR a = Address(port);
  for (int i = 0; i < 3; ++i) Listen(&a);
  ASSERT_TRUE(Drive([&] { return OpenPipes(Server()) == 3; }));
  // Fill the servers' send queues without serving them: 12, 3 and 41 packets wait.
  std::vector<CLS_PIPE*> pipes;
  for (CLS_PIPE* p = Server()->pipes; p; p = p->next)
    if (CLS_PIPE_IS_OPEN(p)) pipes.push_back(p);
  ASSERT_EQ(pipes.size(), 3u);
  const u32 waiting[3] = {12, 3, 41};
  for (int i = 0; i < 3; ++i)
    while (MEM_LLD_COUNT(pipes[i]->outputQueue) < waiting[i])
      ASSERT_TRUE(CLS_PAD_MAKE(&pipes[i]->outputQueue, pipes[i], "x", 1, 99, u16(pipes[i]->maxPacket), 0));
  // The third push releases the first pair. Deliver runs the router without serving the network,
  // so the packets stay in the send queues, where they can be inspected.
  ASSERT_TRUE(Push(mic, "AUDIO"));
  ASSERT_TRUE(Push(cam, "VIDEO!"));
  ASSERT_TRUE(Push(mic, "next"));
  Deliver();
  auto last = [](CLS_PIPE* p) {
    CLS_PACKET* q = static_cast<CLS_PACKET*>(p->outputQueue);
    while (q && q->next) q = q->next;
    return q;
  };
  CLS_PACKET* slow = last(pipes[0]);
  CLS_PACKET* quick = last(pipes[1]);
  ASSERT_EQ(slow->h.code, kORMIX_PACKET_CODE);
  ASSERT_EQ(quick->h.code, kORMIX_PACKET_CODE);
  const std::string s(reinterpret_cast<const char*>(CLS_PAD_PAYLOAD(slow)), slow->h.chunkSize);
  const std::string q(reinterpret_cast<const char*>(CLS_PAD_PAYLOAD(quick)), quick->h.chunkSize);
  // With 12 packets waiting the video data is left out, with 3 the pair goes whole. The slow
  // client's packet is shorter by exactly the six bytes of "VIDEO!", so leaving out the data does
  // not take out its description.
  EXPECT_EQ(Word(s, 32), 0u);
  EXPECT_EQ(Word(q, 32), 6u);
  EXPECT_EQ(q.substr(q.size() - 11), "AUDIOVIDEO!");
  EXPECT_EQ(s.size(), q.size() - 6);
  EXPECT_EQ(s.substr(s.size() - 5), "AUDIO");
  EXPECT_EQ(MEM_LLD_COUNT(pipes[2]->outputQueue), 41u) << "above 40 nothing";
}

TEST_F(OrmixNetTest, APeerOffTheAllowListIsRefused) {
  // A list without entries admits nobody, not even this machine. It has to be in place before the
  // listener connects.
  OrmixAllowList none{};
  ASSERT_TRUE(ORMIX_ALLOW_SET(&none));
  port = u16(FreeLoopbackPort());
  Make(port, false);
  DescribeBoth();
  CLS_ADR a = Address(port);
  Listener& l = *Listen(&a);
  ASSERT_TRUE(Drive([&] { return Logged("ORMIX client refused") > 0; }));
  // Twenty more passes with data flowing show that the refused client gets nothing later either
  // and that the refusal is not logged again.
  for (int i = 0; i < 20; ++i) {
    Push(mic, "a");
    Push(cam, "v");
    Pass();
  }
  EXPECT_TRUE(l.packets.empty());
  EXPECT_EQ(Logged("ORMIX client refused"), 1);
}

TEST_F(OrmixNetTest, AFailedConnectRetriesAfterThreeSeconds) {
  port = u16(FreeLoopbackPort());
  const MstNodeDescriptor d = Node(kMST_ORMIX_DECODER);
  CLS_ADR a = Address(port);
  ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(d.id, F("CLSa"), std::uintptr_t(&a)), 1);
  Peer* audio = Dest("audio", F("radi"));
  Peer ao = Wrap(d.sockets[1].socket);
  ASSERT_TRUE(Connect(&ao, audio));
  ASSERT_NE(gCLSC, nullptr);
  QVT before;
  QVT_GET_LAST(&before);
  ASSERT_TRUE(Drive([] { return gCLSC->pipe && (gCLSC->pipe->flags & kCLS_PIPE_F_BROKEN); }));
  // The retry time must equal the start plus three seconds to the byte, which works because the
  // test's clock stands still until it is advanced below.
  QVT expected = before;
  QVT_ADD_SECONDS(&expected, 3);
  EXPECT_EQ(std::memcmp(&gCLSC->pipe->reconnectTime, &expected, sizeof expected), 0);

  // An encoder comes up on that port: the decoder reaches it only once the three seconds are over.
  Make(port, false);
  // 2.9 seconds fall short of the three, and the further 0.2 make 3.1. The passes in between give
  // an early retry the chance to show itself.
  OS_CLOCK_ADVANCE_US(2900000);
  for (int i = 0; i < 50; ++i) Pass();
  EXPECT_EQ(OpenPipes(Server()), 0u) << "too early";
  OS_CLOCK_ADVANCE_US(200000);
  EXPECT_TRUE(Drive([&] { return OpenPipes(Server()) == 1; }));
}

}  // namespace
