// Connection control messages over the in-memory transport: applying a peer's configuration, the
// keep-alive on the test clock, the clock exchange, and system messages with and without the
// pipe's permissions.
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "framework/qvt.h"
#include "pad_fixture.h"

namespace {

// Control packets, fed as raw bytes or sent by a real peer pipe, are judged by pipe flags,
// recorded statuses, application events and globals. Bytes put into la reach pipe a when Pass(a)
// runs, and pipe b joins in where a real sender or answering peer is needed. SetUp pairs the pipes
// before it swaps the application hook, so events from opening them are not recorded. The swapped
// hook has no captures and reaches the running test through statics, which TearDown resets before
// the event list goes away.
class ControlTest : public PadTest {
 protected:
  CLS_PIPE* a = nullptr;
  CLS_PIPE* b = nullptr;
  static inline std::vector<u32>* gEvents = nullptr;
  static inline std::vector<u32> gWords;
  static inline QVAPPHOOK gLogHook = nullptr;
  std::vector<u32> events;

  void SetUp() override {
    PadTest::SetUp();
    Pair(&a, &b);
    ASSERT_TRUE(a && b);
    gEvents = &events;
    gLogHook = ap.hook;
    ap.hook = [](u32 event, std::intptr_t x, std::intptr_t y, std::intptr_t z, std::intptr_t w, void* e) -> u32 {
      // Event 15 goes on to the saved hook, so WasLogged still finds log lines and they stay out
      // of the recorded list.
      if (event == 15) return gLogHook(event, x, y, z, w, e);
      if (gEvents) gEvents->push_back(event);
      if (event == 23 && e) {
        gWords.assign(3, 0);
        std::memcpy(gWords.data(), e, 12);
      }
      return 0;
    };
  }
  void TearDown() override {
    ap.hook = gLogHook;
    gEvents = nullptr;
    PadTest::TearDown();
  }
  static std::vector<u8> ConfigPacket(CLS_CONFIG c) {
    CLS_CONFIG_SWIXEL(&c);
    const u8* p = reinterpret_cast<const u8*>(&c);
    return Raw(kCLS_CONFIG_CODE, kCLS_PAD_F_CONFIG, 40, 40, 1, 1, std::vector<u8>(p, p + 40));
  }
  // The number travels as the packet code. Total and chunk are both the payload size, so the
  // message is one whole packet and a single pass handles it.
  void PrivMsg(u32 number, const std::vector<u8>& payload) {
    la.Feed(Raw(number, kCLS_PAD_F_SYSTEM, u32(payload.size()), u32(payload.size()), 1, 1, payload));
    Pass(a);
  }
};

TEST_F(ControlTest, APeersConfigurationSetsBatchingPacketSizeAndOnAClientItsCoding) {
  struct Case {
    i16 version;
    u32 maxPacket;
    bool serverSide;
    bool batching;
    u32 resultMax;
    u32 msgCompression;
  };
  // Version 4 gets no batching, version 5 does. A packet size of 0 leaves the 8192 set below,
  // while 16384 replaces it. The last case is a server, which ignores the peer's coding and stays
  // at compression 0 without scrambling.
  for (const Case& c : {Case{4, 0, false, false, 8192, 1}, Case{5, 16384, false, true, 16384, 1},
                        Case{5, 0, true, true, 8192, 0}}) {
    // The same pipe serves all cases, so flags left by the one before must go first.
    a->flags &= ~u32(kCLS_PIPE_F_SERVER | kCLS_PIPE_F_MSG_COMPRESS | kCLS_PIPE_F_MSG_SCRAMBLE | kCLS_PIPE_F_BATCHING);
    if (c.serverSide) a->flags |= kCLS_PIPE_F_SERVER;
    a->maxPacket = 8192;
    ra.statuses.clear();
    CLS_CONFIG cfg{};
    cfg.version = c.version;
    cfg.msgCompression = 1;
    cfg.msgScramble = 1;
    cfg.keepAlive = 30;
    cfg.maxPacket = c.maxPacket;
    cfg.platform = FOURCC("UNIX");
    la.Feed(ConfigPacket(cfg));
    Pass(a);
    EXPECT_EQ(bool(a->flags & kCLS_PIPE_F_BATCHING), c.batching);
    EXPECT_EQ(a->maxPacket, c.resultMax);
    EXPECT_EQ((a->flags >> 12) & 3, c.msgCompression);
    EXPECT_EQ(bool(a->flags & kCLS_PIPE_F_MSG_SCRAMBLE), !c.serverSide);
    EXPECT_EQ(a->peerPlatform, FOURCC("UNIX"));
    EXPECT_FALSE(a->flags & kCLS_PIPE_F_SAME_MACHINE);
    EXPECT_EQ(ra.Count(kCLS_PIPE_PEER_CONFIG), 1);
  }
}

TEST_F(ControlTest, ASilentPeerIsPolledAfterOnePeriodAndClosedAfterTwo) {
  for (bool heard : {false, true}) {
    CLS_PIPE* p = MemPipe(&la, &ra);  // opens now: the first sign of life
    la.writes.clear();
    p->keepAlive = 60;
    p->flags |= kCLS_PIPE_F_KEEPALIVE | kCLS_PIPE_F_AUTO_RECONNECT;
    // The peer is silent from the opening at 0: at 59 nothing is sent, at 60 the poll goes out, at
    // 119 the pipe is still open and at 120 it closes. A message heard at 100 leaves only 20 of
    // silence at 120, so that pipe stays open.
    Advance(59);
    Pass(p);
    EXPECT_TRUE(la.writes.empty());
    Advance(1);
    Pass(p);
    ASSERT_EQ(la.writes.size(), 1u);
    EXPECT_EQ(Get32(la.writes[0], 20), kCLS_POLL_CODE);
    EXPECT_EQ(Get32(la.writes[0], 24), u32(kCLS_PAD_F_POLL_REQUEST));
    Advance(40);
    if (heard) {
      la.Feed(Raw(FOURCC("info"), 0, 1, 1, 1, 1, Bytes("!")));
      Pass(p);
    }
    Advance(19);
    Pass(p);
    EXPECT_TRUE(CLS_PIPE_IS_OPEN(p));
    Advance(1);
    Pass(p);
    EXPECT_EQ(CLS_PIPE_IS_OPEN(p), heard);
    EXPECT_EQ(bool(p->flags & kCLS_PIPE_F_BROKEN), !heard);
    CLS_PIPE_KILL(p, &pipes);
    // gLinks is keyed by pipe, so the killed pipe's entry must not stay behind for a later pipe at
    // the same address.
    gLinks.erase(p);
  }
}

TEST_F(ControlTest, APollReplyGivesTheClientTheServersClockPlusHalfTheRoundTrip) {
  QVT now, sent, server;
  QVT_GET(&now);
  sent = now;
  // The request left 4 frames ago and the server's clock is an hour ahead. Half of 4 frames is 2,
  // so the client should land on the server's stamp plus 2 frames. This needs the clock to stand
  // still until Pass.
  QVT_SUB_FRAMES(&sent, 4);
  server = now;
  QVT_ADD_SECONDS(&server, 3600);
  QVT stamps[2] = {sent, server};
  QVT_SWIXEL(&stamps[0]);
  QVT_SWIXEL(&stamps[1]);
  const u8* s = reinterpret_cast<const u8*>(stamps);
  la.Feed(Raw(kCLS_POLL_CODE, kCLS_PAD_F_POLL_REPLY, 16, 16, 1, 1, std::vector<u8>(s, s + 16)));
  Pass(a);
  QVT want = server;
  QVT_ADD_FRAMES(&want, 2);
  EXPECT_EQ(std::memcmp(&gSRV_TIME, &want, sizeof want), 0);
  EXPECT_EQ(ra.Count(kCLS_PIPE_CLOCK_SYNC), 1);
  EXPECT_TRUE(a->flags & kCLS_PIPE_F_POLL_ANSWERED);

  // A poll started by the server side ends with the clock on the client.
  b->flags |= kCLS_PIPE_F_SERVER;
  ASSERT_TRUE(_CLS_PAD_MAKE_SYNC_PACK(&b->outputQueue, b, 8192, 0, nullptr));
  Settle({a, b});
  EXPECT_EQ(ra.Count(kCLS_PIPE_CLOCK_SYNC), 2);
  EXPECT_TRUE(b->flags & kCLS_PIPE_F_POLL_ANSWERED);
}

TEST_F(ControlTest, RemoteControlNeedsThePipesPermission) {
  gTestApp.allowQuit = 0;  // a granted quit asks the application, which refuses
  PrivMsg(kCLS_PRIV_QUIT, {});
  EXPECT_EQ(gTestApp.killAp, 0);
  CLS_PAD_GRANT_REMOTE_CONTROL(a, 1);
  PrivMsg(kCLS_PRIV_QUIT, {});
  EXPECT_EQ(gTestApp.killAp, 1);
  EXPECT_EQ(ap.running, 1);
}

TEST_F(ControlTest, MasterAndSlaveMessagesComeOnlyFromThePartnerServer) {
  PrivMsg(kCLS_PRIV_MAKE_MASTER, {});
  PrivMsg(kCLS_PRIV_MAKE_SLAVE, {});
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(WasLogged("not the partner server"));
  CLS_PAD_SET_PARTNER_SERVER(a, 1);
  PrivMsg(kCLS_PRIV_MAKE_MASTER, {});
  PrivMsg(kCLS_PRIV_MAKE_SLAVE, {});
  PrivMsg(12, {});
  EXPECT_EQ(events, (std::vector<u32>{19, 20}));
  // The mark belongs to the connection.
  CLS_PIPE_CLOSE(a);
  EXPECT_EQ(a->partnerServer, 0);
}

TEST_F(ControlTest, IdentityAndApplicationConfigurationReachTheirReceivers) {
  Str255 client;
  QV_PSTR_FROM_C(client, "Device Client");
  ASSERT_TRUE(CLS_PAD_SND_IDENT_MSG(b, nullptr, client, 7));
  ASSERT_TRUE(CLS_PAD_SND_APP_CONFIG(b));
  // A hook without captures can only hand results out through statics. It copies the name and
  // number, because identity is null again once the passes are over.
  static std::string seen;
  static u32 number = 0;
  a->hook = [](CLS_PIPE* p, i16 status, void*) {
    if (status != kCLS_PIPE_PEER_IDENTITY) return;
    auto* m = static_cast<CLS_PRIV_MSG*>(p->identity);
    seen.assign(reinterpret_cast<const char*>(m->clientName + 1), m->clientName[0]);
    number = m->number;
  };
  Settle({a, b});
  EXPECT_EQ(seen, "Device Client");
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(a->identity, nullptr);
  EXPECT_EQ(events, std::vector<u32>{23});
  EXPECT_EQ(gWords, (std::vector<u32>{1, u32(SMPTE_GET_FORMAT()), 0}));
  // Short payloads are ignored.
  events.clear();
  PrivMsg(kCLS_PRIV_APP_CONFIG, std::vector<u8>(63, 0));
  EXPECT_TRUE(events.empty());
  // A system message that does not fit one packet is refused.
  std::vector<u8> big(8192 - 43, 0);
  EXPECT_FALSE(CLS_PAD_SND_PRIV_MSG(b, big.data(), u32(big.size()), 6));
}

}  // namespace
