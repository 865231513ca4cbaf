// The player server and the remote player in one process: the server listens on a free loopback
// port; a raw message client speaks the protocol byte for byte, and a remote player (type 13) is
// the server's own client. The test clock moves a tick per pass; the sockets are real.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "framework/ft_prefs.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "mpr_fixture.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_pad_snd.h"
#include "net/cls_server.h"
#include "platform/os_net.h"

// Declared here by hand so that the alias test can call it directly; keep it in step with its
// definition.
u8 _MPR_DEV_REMOTE_CHOSEN(DEVSETUP* setup, u32 deviceId, ConstStringPtr name, u16 type);

namespace {

using Bytes = std::vector<u8>;
// The ids under which the tests look players up. Server and alias live in one system, so the three
// must differ.
constexpr u32 kSIM = 2, kHUMAN = 3, kREMOTE = 5;

// One received message with its own copy of the payload. Null data and a zero size both end as
// empty bytes.
struct Msg {
  u32 code;
  Bytes bytes;
};

// What one receiver got, in order of arrival. Nothing is removed during a test, so counts are
// running totals, and a second reply is awaited as "at least two".
struct Peer {
  std::vector<Msg> got;
  std::size_t Count(u32 code) const {
    std::size_t n = 0;
    for (const Msg& m : got) n += m.code == code;
    return n;
  }
  // Searches from the newest back and answers null when the code never came. The pointer leads
  // into the vector, so the next received message may invalidate it: use it before another pass
  // runs.
  const Msg* Last(u32 code) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (it->code == code) return &*it;
    return nullptr;
  }
};

// Receives for a Peer given as the refcon. It owns the data it is handed: the bytes are copied
// first and the block is disposed after, so a caller must not touch or free the data again.
u32 PeerData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* p = static_cast<Peer*>(refcon);
  const u8* b = static_cast<const u8*>(data);
  p->got.push_back({code, b ? Bytes(b, b + size) : Bytes()});
  MEM_DISPOSE_PTR(&data);
  return 1;
}

// Runs server, players and raw client by hand from the test itself. Nothing travels unless Pass is
// called, so every wait for a result has to go through Until or Got.
class PlayerServerTest : public PlayerTest {
 protected:
  Peer peer;
  CLS_CLIENT* client = nullptr;
  CLS_SERVER* scripted = nullptr;  // a server of the test's own that a remote player talks to
  // The port Address puts into its result: the player server's after Start, the scripted server's
  // after StartAgainstScript.
  u16 port = 0;

  void SetUp() override {
    PlayerTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
  }
  // Client and scripted server go while the fixture below still stands; the base class is taken
  // down last.
  void TearDown() override {
    DropClient();
    if (scripted) CLS_SERVER_KILL(scripted);
    scripted = nullptr;
    PlayerTest::TearDown();
  }
  // Closes the raw client's pipe at once (the server is not served while a close waits).
  void DropClient() {
    // A second call does nothing, so a test may drop its client early and TearDown can still call
    // this.
    if (!client) return;
    if (client->pipe) CLS_PIPE_CLOSE(client->pipe);
    CLS_CLIENT_KILL(client);
    client = nullptr;
  }

  // Starts the system with the given players and one listener on a free port.
  void Start(std::vector<DEVSETUP> players = {}, const MPR_SRV_ACCESS* access = nullptr) {
    // The settings are written before the system starts, because the listener is built from them.
    // Port 0 lets the system pick a free one, so parallel test runs do not collide.
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 8;
    st.tcpPort = 0;
    ASSERT_TRUE(FT_PREFS_WRITE(&st, sizeof st, kMPR_SERVER_SETUP_FILE, nullptr, 10, nullptr));
    if (access) {
      ASSERT_TRUE(FT_PREFS_WRITE(access, sizeof *access, kMPR_SERVER_ACCESS_FILE, nullptr, 10, nullptr));
    }
    // The simulation player comes first, and the list test relies on that order when it reads the
    // first entry.
    if (players.empty()) {
      players.push_back(Setup(kMPR_DUMMY, "Sim", kSIM, kMPR_SETUP_SIMULATION));
      players.push_back(Setup(kMPR_HUMAN, "Operator", kHUMAN));
    }
    StartWith(players, 0x20);
    ASSERT_NE(gMPRSYS->servers[0], nullptr);
    // The listener puts the port it really got back into its settings. The u16 cast restores ports
    // above 32767: one held as -15536 is 50000.
    port = u16(static_cast<CLS_SERVER*>(gMPRSYS->servers[0])->settings.tcpPort);
    ASSERT_NE(port, 0);
  }
  CLS_ADR Address(const char* host = "127.0.0.1") const {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, host);
    // The address keeps its port as signed 16 bits. 50000 goes in as -15536, which is the same bit
    // pattern.
    a.port = i16(port);
    return a;
  }
  // Waits until the server has taken the connection as well, not just until the client opened it.
  // The count must be exactly one, so this works only while no other peer is connected.
  void Connect(const char* host = "127.0.0.1") {
    client = CLS_CLIENT_INIT(PeerData, nullptr, nullptr, &peer);
    CLS_ADR a = Address(host);
    ASSERT_TRUE(CLS_CLIENT_OPEN(client, &a));
    ASSERT_TRUE(Until([&] { return ServerPipes() == 1; }));
  }
  // Counts open pipes only, as a closed one may still be in the list. The first listener must
  // exist, since it is used without a check.
  static u32 ServerPipes() {
    u32 n = 0;
    for (CLS_PIPE* p = static_cast<CLS_SERVER*>(gMPRSYS->servers[0])->pipes; p; p = p->next) n += CLS_PIPE_IS_OPEN(p);
    return n;
  }
  // A tick is a sixtieth of a second. The division rounds down, so one microsecond is added: one
  // tick gives 16666 + 1 = 16667, never less than a full tick. The u64 keeps the product from
  // overflowing for large n.
  static void Ticks(u32 n) { OS_CLOCK_ADVANCE_US(u64(n) * 1000000 / 60 + 1); }
  // One round of the whole setup: the player system with its listeners, then whichever of raw
  // client and scripted server exists, then a short wait for the sockets. The clock moves last and
  // by one tick, which the pacing test counts on.
  void Pass() {
    _QV_CORE_YIELD_TO_CORE(0);
    if (client) CLS_CLIENT_IDLE(client);
    if (scripted) CLS_SERVER_IDLE(scripted);
    OS_NET_READY_WAIT(1);
    Ticks(1);
  }
  template <typename F>
  bool Until(F cond) {
    // The limit is measured on the real clock, because the sockets need real time and tests make
    // the test clock jump. The condition is tried before the first pass, so one that already holds
    // costs no tick.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pass();
    }
    return true;
  }
  // Waits for a total of n since the test began, not for n further messages.
  bool Got(u32 code, std::size_t n = 1) {
    return Until([&] { return peer.Count(code) >= n; });
  }
  // The entry is swapped in place before its bytes are taken, so the id travels in the order of
  // the wire.
  static Bytes Entry(u32 id, const char* user = "tester") {
    MPR_LISTENTRY e{};
    QV_PSTR_FROM_C(e.name, user);
    e.deviceId = id;
    _MPR_SWIXEL_LISTENTRY(&e);
    return Bytes(reinterpret_cast<u8*>(&e), reinterpret_cast<u8*>(&e) + sizeof e);
  }
  // A command message as a peer of the other byte order sends it.
  static Bytes Command(u32 id, u16 cmd, const Bytes& payload = {}, u32 sizeField = 0xFFFFFFFF, u32 token = 1,
                       u32 sequence = 77) {
    // A sizeField of 0xFFFFFFFF means "tell the truth" and puts in the payload's real size; any
    // other value is sent as it is, to build messages that lie about their length.
    RMTACTION h{};
    h.sequence = sequence;
    h.deviceId = id;
    h.cmd = cmd;
    h.completion = token;
    h.refcon = 99;
    h.size = sizeField == 0xFFFFFFFF ? u32(payload.size()) : sizeField;
    // The buffer is sized with kMPR_RMT_HEADER but the payload is placed at sizeof h, so the two
    // must be equal.
    Bytes msg(kMPR_RMT_HEADER + payload.size(), 0);
    if (!payload.empty()) std::memcpy(msg.data() + sizeof h, payload.data(), payload.size());
    // The claimed size is set aside while the swap runs with the real one, so that it stays inside
    // the buffer. With 4 payload bytes and a claim of 5000, the swap sees 4 and only then does the
    // header get 5000, converted separately by M2I_L.
    const u32 real = h.size;
    h.size = u32(payload.size());
    _MPR_SWIXEL_RMTACTION(&h, msg.data() + sizeof h, 1, 1);
    h.size = M2I_L(real);
    std::memcpy(msg.data(), &h, sizeof h);
    return msg;
  }
  // A failed ASSERT in here leaves only this helper, not the calling test, which then goes on to
  // its next wait. Empty bytes are sent as null with size 0.
  void SendRaw(u32 code, const Bytes& b) { ASSERT_TRUE(CLS_CLIENT_SEND(client, b.empty() ? nullptr : b.data(), code, u32(b.size()))); }
  // The completion message's header in host order.
  static RMTACTION Header(const Msg& m) {
    // The EXPECT does not stop the function, so the size is checked again before the copy. A short
    // message yields an all-zero header, whose error reads as 0, but the test has failed by then.
    // Empty completions must therefore be checked by their bytes, not through this.
    RMTACTION h{};
    EXPECT_GE(m.bytes.size(), kMPR_RMT_HEADER);
    if (m.bytes.size() < sizeof h) return h;
    std::memcpy(&h, m.bytes.data(), sizeof h);
    _MPR_SWIXEL_RMTACTION(&h, nullptr, 0, 0);
    return h;
  }
  // The player must exist, as the result of the lookup is used unchecked. Two subscriptions from
  // one pipe count as two.
  static u32 Subscribers(u32 id) {
    u32 n = 0;
    for (auto* s = static_cast<MPR_SUBSCRIBER*>(_MPR_DEV_FIND(nullptr, id, 0)->subscribers); s; s = s->next) ++n;
    return n;
  }
};

TEST_F(PlayerServerTest, ListAnswersOneEntryPerPlayer) {
  Start();
  Connect();
  // The request holds two bytes. With both zero the ordinary players are listed; with 1 in the
  // second, as sent below, the answer is empty here.
  SendRaw(kMPR_MSG_LIST, {0, 0});
  ASSERT_TRUE(Got(kMPR_MSG_LIST_REPLY));
  const Msg* m = peer.Last(kMPR_MSG_LIST_REPLY);
  ASSERT_EQ(m->bytes.size(), 2 * sizeof(MPR_LISTENTRY));
  MPR_LISTENTRY e;
  // The entry is copied out and swapped in the copy, leaving the received bytes as they came.
  std::memcpy(&e, m->bytes.data(), sizeof e);
  _MPR_SWIXEL_LISTENTRY(&e);
  EXPECT_EQ(e.deviceId, kSIM);
  EXPECT_EQ(e.type, kMPR_DUMMY);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e.name + 1), e.name[0]), "Sim");
  EXPECT_EQ(e.flags, u32(kMPR_SETUP_SIMULATION));
  SendRaw(kMPR_MSG_LIST, {0, 1});
  ASSERT_TRUE(Got(kMPR_MSG_LIST_REPLY, 2));
  EXPECT_TRUE(peer.Last(kMPR_MSG_LIST_REPLY)->bytes.empty()) << "no emulators";
}

TEST_F(PlayerServerTest, SubscribeAnswersDescriptionAndStatusAndPushesArePaced) {
  Start();
  Connect();
  SendRaw(kMPR_MSG_SUBSCRIBE, Entry(kSIM));
  ASSERT_TRUE(Got(kMPR_MSG_SUBSCRIBED));
  ASSERT_EQ(peer.Last(kMPR_MSG_SUBSCRIBED)->bytes.size(), 2272u);
  EXPECT_TRUE(LoggedContains("Remote Alias Subscribed"));
  EXPECT_EQ(Subscribers(kSIM), 1u);
  // The time code changes on every tick for 40 ticks: pushes come at most every 4 ticks.
  MPR_DEV* sim = _MPR_DEV_FIND(nullptr, kSIM, 0);
  // Pushes are counted from here, so a status that arrived with the subscription does not spoil
  // the limits below.
  const std::size_t before = peer.Count(kMPR_MSG_STATUS);
  for (u32 i = 1; i <= 40; ++i) {
    // The remainder keeps the frame number within 0 to 24; at i = 25 it is 0 again. The counter in
    // driverLong1 tells later which of the 40 states a push carried.
    sim->status.tc = SMPTE_REC(SMPTE_MAKE(1, 0, 0, u8(i % 25)));
    sim->status.driverLong1 = i;
    sim->statusChanged = 1;
    Pass();
  }
  // More passes without a change give the last held-back status time to arrive.
  for (int i = 0; i < 50; ++i) Pass();
  const std::size_t pushes = peer.Count(kMPR_MSG_STATUS) - before;
  // Forty ticks at one push every 4 ticks make 10, and one more may fall at the edge, hence 11.
  // The lower limit is loose because changes may be merged when real sockets are slow.
  EXPECT_GE(pushes, 5u);
  EXPECT_LE(pushes, 11u);
  DEVSTATUS last;
  ASSERT_EQ(peer.Last(kMPR_MSG_STATUS)->bytes.size(), sizeof last);
  std::memcpy(&last, peer.Last(kMPR_MSG_STATUS)->bytes.data(), sizeof last);
  _MPR_SWIXEL_DEVSTATUS(&last);
  EXPECT_EQ(last.driverLong1, 40u) << "the newest status arrives";
  EXPECT_EQ(last.deviceId, kSIM);
}

TEST_F(PlayerServerTest, SubscriptionsFollowThePipe) {
  Start();
  Connect();
  // The same pipe subscribes twice to the same player, and both subscriptions stand side by side.
  SendRaw(kMPR_MSG_SUBSCRIBE, Entry(kSIM, "first"));
  SendRaw(kMPR_MSG_SUBSCRIBE, Entry(kSIM, "second"));
  SendRaw(kMPR_MSG_SUBSCRIBE, Entry(kHUMAN));
  ASSERT_TRUE(Got(kMPR_MSG_SUBSCRIBED, 3));
  EXPECT_EQ(Subscribers(kSIM), 2u);
  // This entry carries the name "tester", which neither subscription has, so the name does not
  // choose which one goes. Only one of the two is removed.
  SendRaw(kMPR_MSG_UNSUBSCRIBE, Entry(kSIM));
  ASSERT_TRUE(Got(kMPR_MSG_UNSUBSCRIBED));
  ASSERT_EQ(Subscribers(kSIM), 1u);
  auto* left = static_cast<MPR_SUBSCRIBER*>(_MPR_DEV_FIND(nullptr, kSIM, 0)->subscribers);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(left->name + 1), left->name[0]), "second") << "the first one went";
  SendRaw(kMPR_MSG_SUBSCRIBE, Bytes(75, 0));
  ASSERT_TRUE(Got(kMPR_MSG_SUBSCRIBED, 4));
  EXPECT_TRUE(peer.Last(kMPR_MSG_SUBSCRIBED)->bytes.empty()) << "a short entry is refused";
  DropClient();
  // The server learns of the closed pipe only during later passes. It then has to clear the
  // subscriptions on both players, not just on the last one used.
  ASSERT_TRUE(Until([] { return Subscribers(kSIM) == 0 && Subscribers(kHUMAN) == 0; }));
  EXPECT_TRUE(LoggedContains("Remote Alias Disconnected"));
}

TEST_F(PlayerServerTest, CommandIsAcknowledgedAndCompleted) {
  Start();
  Connect();
  const Bytes msg = Command(kSIM, kMPR_PLAY);
  SendRaw(kMPR_MSG_COMMAND, msg);
  // Waiting for the completion is enough to check the acknowledgement too, because that has to
  // arrive earlier on the same pipe.
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION));
  ASSERT_GE(peer.Count(kMPR_MSG_COMMAND), 1u);
  EXPECT_EQ(peer.Last(kMPR_MSG_COMMAND)->bytes, msg) << "the acknowledgement is the message unchanged";
  const RMTACTION h = Header(*peer.Last(kMPR_MSG_COMPLETION));
  EXPECT_EQ(h.error, 0);
  EXPECT_EQ(h.cmd, kMPR_PLAY);
  // 77 and 99 are the values Command puts in by default. They must come back untouched, since a
  // peer matches its requests by them.
  EXPECT_EQ(h.sequence, 77u);
  EXPECT_EQ(h.refcon, 99u);
  EXPECT_TRUE(Status(kSIM).state & kMPR_STATE_PLAY);
}

// One malformed command: payload is the number of bytes really sent, sizeField the size claimed in
// the header, with 0xFFFFFFFF for an honest claim.
struct BadCase {
  const char* what;
  u16 cmd;
  u32 payload;
  u32 sizeField;
};
class PlayerServerBadSizeTest : public PlayerServerTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(PlayerServerBadSizeTest, WrongPayloadSizesAreRefused) {
  const BadCase& c = GetParam();
  Start();
  Connect();
  SendRaw(kMPR_MSG_COMMAND, Command(kSIM, c.cmd, Bytes(c.payload, 0), c.sizeField));
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION));
  const RMTACTION h = Header(*peer.Last(kMPR_MSG_COMPLETION));
  EXPECT_EQ(h.error, kMPR_ERR_REFUSED);
  // The refusal returns a full header but no payload, so the peer can still tell which request
  // failed.
  EXPECT_EQ(h.size, 0u);
  EXPECT_TRUE(LoggedContains("Datasize Incorrect"));
  EXPECT_FALSE(Status(kSIM).state & kMPR_STATE_PLAY);
}
// Only the first case lies about its length, claiming 5000 with 4 bytes sent. The others state
// their size truly, but the size does not fit what the command needs.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerServerBadSizeTest,
    ::testing::Values(BadCase{"size past the end", kMPR_PLAY, 4, 5000}, BadCase{"short clip", kMPR_OPEN_PLAY, 100, 0xFFFFFFFF},
                      BadCase{"short selection", kMPR_GOTO, 19, 0xFFFFFFFF}, BadCase{"short timed", kMPR_TIMED_PLAY_CMD, 20, 0xFFFFFFFF},
                      BadCase{"short speed", kMPR_PLAY, 2, 0xFFFFFFFF}, BadCase{"short step", kMPR_STEP, 1, 0xFFFFFFFF},
                      BadCase{"short slave", kMPR_SLAVE, 4, 0xFFFFFFFF}, BadCase{"broken properties", kMPR_SET_PROPS, 57, 0xFFFFFFFF},
                      BadCase{"broken clip array", kMPR_EMU_CLIPLIST, 900, 0xFFFFFFFF}),
    [](const auto& info) {
      // The test framework takes only letters, digits and underscores in a case name, so "short
      // clip" becomes "short_clip". The u8 cast matters because isalnum is undefined for negative
      // characters.
      std::string n = info.param.what;
      for (char& ch : n) ch = std::isalnum(u8(ch)) ? ch : '_';
      return n;
    });

TEST_F(PlayerServerTest, ShortMessagesGetAnEmptyCompletion) {
  Start();
  Connect();
  // Too short to hold a header, so there is no sequence to send back and the completion is empty,
  // unlike the refusals above.
  SendRaw(kMPR_MSG_COMMAND, Bytes(75, 0));
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION));
  EXPECT_TRUE(peer.Last(kMPR_MSG_COMPLETION)->bytes.empty());
  EXPECT_TRUE(LoggedContains("Datasize Incorrect"));
}

TEST_F(PlayerServerTest, ClipAnnouncementsAndAbortAreAnsweredOnceTheyRan) {
  Start();
  Connect();
  SendRaw(kMPR_MSG_COMMAND, Command(kSIM, kMPR_EMU_ADDED, Bytes(sizeof(CLIPSPEC), 0)));
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION));
  EXPECT_EQ(Header(*peer.Last(kMPR_MSG_COMPLETION)).error, 0);
  SendRaw(kMPR_MSG_COMMAND, Command(kHUMAN, kMPR_ABORT));
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION, 2));
  EXPECT_EQ(Header(*peer.Last(kMPR_MSG_COMPLETION)).error, 0);
  // No player has id 77. The request still gets a completion with its header, so the sender is not
  // left waiting.
  SendRaw(kMPR_MSG_COMMAND, Command(77, kMPR_PLAY));
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION, 3));
  EXPECT_EQ(Header(*peer.Last(kMPR_MSG_COMPLETION)).error, kMPR_ERR_REFUSED) << "no such player";
}

TEST_F(PlayerServerTest, PropertyObjectsFromTheNetworkAreCleared) {
  Start();
  Connect();
  // The operator's deck keeps its Play waiting, so the property command stays in its queue.
  ASSERT_TRUE(MPR_CONTROL(kHUMAN, kMPR_PLAY, 0, nullptr, nullptr, nullptr, 0));
  // Both entries carry an object, but only the one of 'asel' may survive the trip. Command swaps
  // its own copy of the payload, so these are filled in host order.
  PROP props[2]{};
  props[0].code = FOURCC("maxd");
  props[0].object = 1234;
  props[1].code = FOURCC("asel");
  props[1].object = 4321;
  Bytes payload(reinterpret_cast<u8*>(props), reinterpret_cast<u8*>(props) + sizeof props);
  SendRaw(kMPR_MSG_COMMAND, Command(kHUMAN, kMPR_SET_PROPS, payload));
  MPR_DEV* h = _MPR_DEV_FIND(nullptr, kHUMAN, 0);
  // The queue holds the commands behind the running one. As Play is running, the property command
  // is its head and can be looked at before it is carried out.
  ASSERT_TRUE(Until([&] { return h->queue && h->queue->cmd == kMPR_SET_PROPS; }));
  EXPECT_EQ(h->queue->props[0].object, 0u);
  EXPECT_EQ(h->queue->props[1].object, 4321u) << "'asel' keeps its object";
  EXPECT_EQ(h->queue->props[0].code, FOURCC("maxd"));
}

TEST_F(PlayerServerTest, ACompletionForAClosedPipeIsDropped) {
  Start();
  Connect();
  SendRaw(kMPR_MSG_COMMAND, Command(kHUMAN, kMPR_PLAY));
  // The command must have reached the operator before the client goes; otherwise there would be no
  // pending completion to drop.
  ASSERT_TRUE(Until([] { return _MPR_DEV_HUMAN_REQUESTS() != nullptr; }));
  DropClient();
  // The server has to notice the loss first. If the operator answered earlier, the completion
  // would still find an open pipe.
  ASSERT_TRUE(Until([] { return ServerPipes() == 0; }));
  // The operator answers after the peer went.
  ASSERT_TRUE(_MPR_DEV_CONTROL_END(_MPR_DEV_FIND(nullptr, kHUMAN, 0), 0, 0, nullptr, 0));
  for (int i = 0; i < 5; ++i) Pass();
  EXPECT_TRUE(LoggedContains("Dropping Alias Completion, client gone"));
}

TEST_F(PlayerServerTest, PeersOutsideTheAccessListAreRefused) {
  MPR_SRV_ACCESS access{};
  access.count = 1;
  // An entry is a network, a mask and the rights. The client comes from loopback: 0x7F000001
  // masked with 0xFF000000 gives 0x7F000000, which is not 0x0A000000, so it has no rights at all.
  access.entry[0] = {0x0A000000, 0xFF000000, kMPR_ACCESS_READ | kMPR_ACCESS_WRITE, {}};
  Start({}, &access);
  Connect();
  SendRaw(kMPR_MSG_LIST, {});
  SendRaw(kMPR_MSG_COMMAND, Command(kSIM, kMPR_PLAY));
  // The list request went first on the same pipe. Once the later command is answered, the absence
  // of a list reply means it was refused and not merely late.
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION));
  EXPECT_TRUE(peer.Last(kMPR_MSG_COMPLETION)->bytes.empty());
  EXPECT_EQ(peer.Count(kMPR_MSG_LIST_REPLY), 0u);
  EXPECT_TRUE(LoggedContains("Remote Peer Refused"));
  EXPECT_FALSE(Status(kSIM).state & kMPR_STATE_PLAY);
}

TEST_F(PlayerServerTest, ReadOnlyPeersListButDoNotCommand) {
  MPR_SRV_ACCESS access{};
  access.count = 1;
  // Here the mask matches loopback, but only reading is granted. The refused command gets a full
  // header back, while a peer without any rights gets an empty completion.
  access.entry[0] = {0x7F000000, 0xFF000000, kMPR_ACCESS_READ, {}};
  Start({}, &access);
  Connect();
  SendRaw(kMPR_MSG_LIST, {});
  ASSERT_TRUE(Got(kMPR_MSG_LIST_REPLY));
  SendRaw(kMPR_MSG_COMMAND, Command(kSIM, kMPR_PLAY));
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION));
  EXPECT_EQ(Header(*peer.Last(kMPR_MSG_COMPLETION)).error, kMPR_ERR_REFUSED);
  EXPECT_TRUE(LoggedContains("Remote Command Refused"));
}

// By default this machine may do everything through any of its own addresses, not only loopback.
TEST_F(PlayerServerTest, ByDefaultThisMachineMayCommandThroughItsOwnNetworkAddress) {
  u32 own = 0;
  // Takes the first address whose top byte is not 127.
  for (u32 ip : OS_NET_GET_IDENTITY().addresses)
    if ((ip >> 24) != 127 && !own) own = ip;
  if (!own) GTEST_SKIP() << "this machine has no address but loopback";
  Start();
  Str255 dotted;
  CLS_IP2IPS(own, dotted);
  // The address is a length-prefixed string and is turned into a C string. The temporary lives
  // until Connect returns, so the pointer stays good throughout the call.
  Connect(std::string(reinterpret_cast<const char*>(dotted + 1), dotted[0]).c_str());
  SendRaw(kMPR_MSG_LIST, {});
  ASSERT_TRUE(Got(kMPR_MSG_LIST_REPLY));
  SendRaw(kMPR_MSG_COMMAND, Command(kSIM, kMPR_PLAY));
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION));
  EXPECT_EQ(Header(*peer.Last(kMPR_MSG_COMPLETION)).error, 0);
  EXPECT_TRUE(Status(kSIM).state & kMPR_STATE_PLAY);
  EXPECT_FALSE(LoggedContains("Remote Peer Refused"));
}

// The partner server named by its host name is resolved and may command; a list that refuses
// loopback refuses this machine's other addresses too.
TEST_F(PlayerServerTest, ThePartnerNamedByHostNameMayCommand) {
  // The list leaves loopback out, so the rights gained further down can come only from the partner
  // address.
  MPR_SRV_ACCESS access{};
  access.count = 1;
  access.entry[0] = {0x0A000000, 0xFF000000, kMPR_ACCESS_READ | kMPR_ACCESS_WRITE, {}};
  Start({}, &access);
  Connect();
  CLS_PIPE* pipe = nullptr;
  // Finds the server's end of the connection, because rights are asked for per pipe on that side.
  // Connect has made sure that exactly one is open.
  for (CLS_PIPE* p = static_cast<CLS_SERVER*>(gMPRSYS->servers[0])->pipes; p; p = p->next)
    if (CLS_PIPE_IS_OPEN(p)) pipe = p;
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(_MPR_SRV_RIGHTS(pipe), 0);
  CLS_ADR partner;
  CLS_ADR_INIT(&partner);
  partner.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(partner.host, "localhost");
  MPR_SRV_SET_PARTNER_ADR(&partner);
  // Resolving the host name may take several passes, so the rights are polled. They change for a
  // pipe that is already open, without a new connection.
  ASSERT_TRUE(Until([&] { return _MPR_SRV_RIGHTS(pipe) == (kMPR_ACCESS_READ | kMPR_ACCESS_WRITE); }));
  SendRaw(kMPR_MSG_COMMAND, Command(kSIM, kMPR_PLAY));
  ASSERT_TRUE(Got(kMPR_MSG_COMPLETION));
  EXPECT_EQ(Header(*peer.Last(kMPR_MSG_COMPLETION)).error, 0);
  MPR_SRV_SET_PARTNER_ADR(nullptr);
  // Taking the partner away works at once: the rights are back to none without a pass in between.
  EXPECT_EQ(_MPR_SRV_RIGHTS(pipe), 0);
}

// Every request with a completion wanted gets exactly one completion message, whatever ends it:
// done, its player disposed while it runs or waits, or the player system's end while it runs or
// waits (before the listeners close).
TEST_F(PlayerServerTest, EveryRequestGetsOneCompletionWhateverEndsIt) {
  Start();
  Connect();
  // Collects the errors of all completions for one sequence number, so the length of the result is
  // the number of answers. The size is tested before Header is called, because Header would report
  // a failure for an empty completion.
  auto ofSequence = [&](u32 sequence) {
    std::vector<i32> errors;
    for (const Msg& m : peer.got)
      if (m.code == kMPR_MSG_COMPLETION && m.bytes.size() >= kMPR_RMT_HEADER && Header(m).sequence == sequence)
        errors.push_back(Header(m).error);
    return errors;
  };
  SendRaw(kMPR_MSG_COMMAND, Command(kSIM, kMPR_PLAY, {}, 0xFFFFFFFF, 1, 1));
  ASSERT_TRUE(Until([&] { return !ofSequence(1).empty(); }));
  EXPECT_EQ(ofSequence(1), std::vector<i32>{0}) << "done";
  // The operator's player holds its commands: one runs, one waits. Its disposal ends both.
  SendRaw(kMPR_MSG_COMMAND, Command(kHUMAN, kMPR_PLAY, {}, 0xFFFFFFFF, 1, 2));
  SendRaw(kMPR_MSG_COMMAND, Command(kHUMAN, kMPR_STOP, {}, 0xFFFFFFFF, 1, 3));
  // A filled queue shows that Stop is waiting behind the running Play, so the disposal meets one
  // command in each state.
  ASSERT_TRUE(Until([&] { return _MPR_DEV_FIND(nullptr, kHUMAN, 0) && _MPR_DEV_FIND(nullptr, kHUMAN, 0)->queue != nullptr; }));
  _MPR_DEV_DISPOSE_ONE(_MPR_DEV_FIND(nullptr, kHUMAN, 0), 0);
  ASSERT_TRUE(Until([&] { return !ofSequence(2).empty() && !ofSequence(3).empty(); }));
  EXPECT_EQ(ofSequence(2), std::vector<i32>{kMPR_ERR_FAILED});
  EXPECT_EQ(ofSequence(3), std::vector<i32>{kMPR_ERR_FAILED});
  // A Review leaves its still waiting on the simulation player; the system's end answers it.
  TIMED t{};
  t.tc = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  t.tc2 = SMPTE_REC(SMPTE_MAKE(10, 0, 10, 0));
  const u8* tb = reinterpret_cast<const u8*>(&t);
  Bytes timed(tb, tb + sizeof t);
  SendRaw(kMPR_MSG_COMMAND, Command(kSIM, kMPR_REVIEW, timed, 0xFFFFFFFF, 1, 4));
  ASSERT_TRUE(Until([&] { return _MPR_DEV_FIND(nullptr, kSIM, 0)->queue != nullptr; }));
  // Completions already received for the Review are counted first, so the wait below is met only
  // by one that the shutdown causes.
  const size_t before = ofSequence(4).size();
  MPR_KILL();
  ASSERT_TRUE(Until([&] { return ofSequence(4).size() > before; }));
  // Further passes give a surplus completion the chance to turn up before the counts are checked.
  for (int i = 0; i < 20; ++i) Pass();
  for (u32 s : {1u, 2u, 3u}) EXPECT_EQ(ofSequence(s).size(), 1u) << s;
  const std::vector<i32> last = ofSequence(4);
  EXPECT_EQ(last.back(), kMPR_ERR_FAILED);
}

TEST_F(PlayerServerTest, ListenersTakeConnectionsOnTheConfiguredAddressOnly) {
  MPR_SRV_ACCESS access{};
  access.count = 1;
  // Both loopback addresses used below have full rights, so the failed connection is due to the
  // listening address and not to the access list.
  access.entry[0] = {0x7F000000, 0xFF000000, kMPR_ACCESS_READ | kMPR_ACCESS_WRITE, {}};
  access.listenIp = 0x7F000002;
  Start({}, &access);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A plain socket is used to see the system's own refusal. errno is checked right after, before
  // close could change it.
  EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(fd);
  Connect("127.0.0.2");
  SendRaw(kMPR_MSG_LIST, {});
  EXPECT_TRUE(Got(kMPR_MSG_LIST_REPLY));
}

// ---- the remote player ----

class RemotePlayerTest : public PlayerServerTest {
 protected:
  void StartWithRemote(u32 remoteId = kSIM) {
    // The server's port is known once it listens: the remote setup is written after a first
    // start, then the system starts again with it.
    Start();
    // Start chose this port freely. It is kept and written as a fixed port below, so the second
    // start listens where the alias will look.
    const u16 p = port;
    MPR_KILL();
    DEVSETUP r = Setup(kMPR_REMOTE, "Alias", kREMOTE);
    // The defaults are filled in first, since the driver bytes written afterwards must not be
    // overwritten.
    _MPR_DEV_MAIN_REMOTE(nullptr, kMPR_SEL_DEFAULTS, &r);
    CLS_ADR a = Address();
    a.port = i16(p);
    // The driver area begins with the server's address, followed directly by the 4-byte id of the
    // player there. The alias test reads the id back from the same offset.
    std::memcpy(r.driver, &a, sizeof a);
    std::memcpy(r.driver + sizeof a, &remoteId, 4);
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 8;
    st.tcpPort = i16(p);
    ASSERT_TRUE(FT_PREFS_WRITE(&st, sizeof st, kMPR_SERVER_SETUP_FILE, nullptr, 10, nullptr));
    WriteSetups("MPR Device Setup", {Setup(kMPR_DUMMY, "Sim", kSIM, kMPR_SETUP_SIMULATION), Setup(kMPR_HUMAN, "Operator", kHUMAN), r});
    ASSERT_EQ(MPR_INIT_EXT(0x20, 0), 1);
    ASSERT_NE(gMPRSYS->servers[0], nullptr);
  }
  static MPR_DEV* Alias() { return _MPR_DEV_FIND(nullptr, kREMOTE, 0); }
  // Waits until both flags are gone: the alias has to be connected and also have received the
  // description.
  bool Described() {
    return Until([] { return !(Status(kREMOTE).devStatus & (kMPR_DEVST_OFFLINE | kMPR_DEVST_UNDESCRIBED)); });
  }
};

TEST_F(RemotePlayerTest, OpensUndescribedThenTakesTheServersRecords) {
  StartWithRemote();
  // Read before any pass, while the alias has not yet had a chance to hear from the server.
  EXPECT_EQ(Status(kREMOTE).devStatus, 0x103u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Alias()->desc.label + 1), Alias()->desc.label[0]), "Remote Device (No Info yet)");
  ASSERT_TRUE(Described());
  EXPECT_EQ(Subscribers(kSIM), 1u) << "the alias subscribed";
  EXPECT_EQ(Alias()->desc.type, kMPR_DUMMY);
  // The type is taken over from the far player, but the id is not: the record comes from player 2
  // and must show 5 here, or lookups by id would go to the wrong player.
  EXPECT_EQ(Alias()->desc.deviceId, kREMOTE);
  EXPECT_TRUE(LoggedContains("Remote Alias Subscribed"));
  // The server's status follows.
  MPR_DEV* sim = _MPR_DEV_FIND(nullptr, kSIM, 0);
  sim->status.driverLong2 = 4242;
  sim->statusChanged = 1;
  EXPECT_TRUE(Until([] { return Status(kREMOTE).driverLong2 == 4242; }));
  EXPECT_EQ(Status(kREMOTE).deviceId, kREMOTE);
}

TEST_F(RemotePlayerTest, CommandsTravelAndCompleteThroughTheServer) {
  StartWithRemote();
  ASSERT_TRUE(Described());
  const f32 speed = 1.0f;
  ASSERT_TRUE(Send(kREMOTE, kMPR_PLAY, &speed, nullptr, 7));
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].error, 0);
  EXPECT_EQ(done[0].deviceId, kREMOTE);
  EXPECT_EQ(done[0].cmd, kMPR_PLAY);
  // The caller gets back its own refcon and the alias's id, though the command ran on another
  // player.
  EXPECT_EQ(done[0].refcon, 7u);
  EXPECT_TRUE(Status(kSIM).state & kMPR_STATE_PLAY);
  // The alias's state comes with a separate status push, so it may follow the completion by some
  // passes.
  EXPECT_TRUE(Until([] { return (Status(kREMOTE).state & kMPR_STATE_PLAY) != 0; }));
}

TEST_F(RemotePlayerTest, UnansweredCommandsTimeOutAndLateRepliesAreDropped) {
  StartWithRemote(kHUMAN);
  ASSERT_TRUE(Described());
  ASSERT_TRUE(Send(kREMOTE, kMPR_STOP));
  // The request is now with the operator, so the server has it. That is why the log line below
  // speaks of a confirmed command.
  ASSERT_TRUE(Until([] { return _MPR_DEV_HUMAN_REQUESTS() != nullptr; }));
  // Jumps 16 seconds on the test clock, past the request's time limit, without using up the
  // real-time limit of Until.
  OS_CLOCK_ADVANCE_US(16000000);
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].error, kMPR_ERR_TIMEOUT);
  EXPECT_TRUE(LoggedContains("Controling Alias Timeout, was confirmed but not completed"));
  // The operator answers late: the reply finds no request.
  MPR_CONTROL(kHUMAN, kMPR_ABORT, 0, nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(Until([&] { return LoggedContains("Control Alias reply not found (was expired)"); }));
  EXPECT_EQ(done.size(), 1u) << "no second completion";
}

TEST_F(RemotePlayerTest, KillEndsPendingRequests) {
  StartWithRemote(kHUMAN);
  ASSERT_TRUE(Described());
  ASSERT_TRUE(Send(kREMOTE, kMPR_STOP));
  // No pass runs after the command is sent, so it is still unanswered. Its completion must come
  // from within this call, as done is checked right away.
  Alias()->main(Alias(), kMPR_SEL_KILL, nullptr);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, kMPR_ERR_DISCONNECTED);
}

TEST_F(RemotePlayerTest, AnAliasOfAnAliasIsRefused) {
  StartWithRemote();
  // Works on a copy, so the running alias keeps its setup.
  DEVSETUP s = Alias()->setup;
  Str63 name;
  QV_PSTR_FROM_C(name, "Other Alias");
  EXPECT_EQ(_MPR_DEV_REMOTE_CHOSEN(&s, 9, name, kMPR_REMOTE), 0);
  // Starts at 1, so the 0 expected below must really have been read from the setup. The refused
  // choice clears the id, and the accepted one then stores 9 in the same place.
  u32 id = 1;
  std::memcpy(&id, s.driver + sizeof(CLS_ADR), 4);
  EXPECT_EQ(id, 0u);
  EXPECT_TRUE(LoggedContains("You may not create an alias of an Alias"));
  EXPECT_EQ(_MPR_DEV_REMOTE_CHOSEN(&s, 9, name, kMPR_DUMMY), 1);
  std::memcpy(&id, s.driver + sizeof(CLS_ADR), 4);
  EXPECT_EQ(id, 9u);
}

// ---- the remote player against a scripted server ----

// What the scripted server saw, in order: the peer's identity, then its messages.
struct Script {
  // Only the order of kinds is kept here; the contents of the messages are in peer.
  std::vector<std::string> events;
  std::string machine, program;
  Peer peer;
  CLS_PIPE* pipe = nullptr;
};
// The callbacks reach the current script through this, as the scripted server is created without a
// refcon.
Script* gScript = nullptr;

u32 ScriptData(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  // Noted before the message is passed on. PeerData disposes the data, so nothing may be done with
  // it here afterwards.
  gScript->events.push_back("message");
  gScript->pipe = pipe;
  return PeerData(&gScript->peer, code, data, size, pipe);
}
void ScriptStatus(CLS_PIPE* pipe, i16 status, void*) {
  // Known as soon as the pipe opens, so the test can send before the peer has said anything.
  if (status == kCLS_PIPE_OPENED) gScript->pipe = pipe;
  if (status != kCLS_PIPE_PEER_IDENTITY || !pipe->identity) return;
  const auto* m = static_cast<const CLS_PRIV_MSG*>(pipe->identity);
  gScript->machine.assign(reinterpret_cast<const char*>(m->machineName + 1), m->machineName[0]);
  gScript->program.assign(reinterpret_cast<const char*>(m->clientName + 1), m->clientName[0]);
  gScript->events.push_back("identity");
}

class ScriptedServerTest : public PlayerServerTest {
 protected:
  Script script;
  void SetUp() override {
    PlayerServerTest::SetUp();
    gScript = &script;
  }
  void TearDown() override {
    // The base class ends the scripted server first. Its callbacks use gScript without a check, so
    // the pointer may be cleared only after that.
    PlayerServerTest::TearDown();
    gScript = nullptr;
  }
  // A remote player of player 9 on the scripted server, and no player server of our own.
  void StartAgainstScript() {
    // The port stays 0 and is read back once the server runs. The scripted server is up before the
    // player system, so one start is enough here.
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 2;
    scripted = CLS_SERVER_INIT(&st, ScriptData, nullptr, ScriptStatus, nullptr, nullptr);
    ASSERT_NE(scripted, nullptr);
    DEVSETUP r = Setup(kMPR_REMOTE, "Alias", kREMOTE);
    _MPR_DEV_MAIN_REMOTE(nullptr, kMPR_SEL_DEFAULTS, &r);
    port = u16(scripted->settings.tcpPort);
    CLS_ADR a = Address();
    std::memcpy(r.driver, &a, sizeof a);
    const u32 remoteId = 9;
    std::memcpy(r.driver + sizeof a, &remoteId, 4);
    StartWith({r}, 0);
  }
};

TEST_F(ScriptedServerTest, TheRemotePlayerIdentifiesItselfThenSubscribes) {
  StartAgainstScript();
  ASSERT_TRUE(Until([&] { return script.peer.Count(kMPR_MSG_SUBSCRIBE) > 0; }));
  ASSERT_GE(script.events.size(), 2u);
  // The identity has to be the very first event, before any message of the player protocol.
  EXPECT_EQ(script.events[0], "identity");
  EXPECT_EQ(script.program, "MPR Alias");
  Str255 user;
  CLS_GET_USER_NAME(user);
  // The field for the machine name carries the user's name.
  EXPECT_EQ(script.machine, std::string(reinterpret_cast<char*>(user + 1), user[0]));
  const Msg* sub = script.peer.Last(kMPR_MSG_SUBSCRIBE);
  ASSERT_EQ(sub->bytes.size(), sizeof(MPR_LISTENTRY));
  // The remote id goes big-endian after the 64-byte name.
  EXPECT_EQ(Bytes(sub->bytes.begin() + 64, sub->bytes.begin() + 68), (Bytes{0, 0, 0, 9}));
}

TEST_F(ScriptedServerTest, AFloodOfUnaskedMessagesIsDropped) {
  StartAgainstScript();
  ASSERT_TRUE(Until([&] { return script.peer.Count(kMPR_MSG_SUBSCRIBE) > 0; }));
  // Sixty queued at once travel in one batch and wait together: the player takes one a pass.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(CLS_SERVER_SEND(scripted, script.pipe, "junk", FOURCC("junk"), 4));
  std::vector<std::string> lines;
  ASSERT_TRUE(Until([&] {
    // Lines are gathered over all passes, so the check after the wait can also use those logged
    // earlier.
    for (std::string& l : Logged()) lines.push_back(l);
    for (const std::string& l : lines)
      if (l.find("Remote Alias is sending me lots of data I do not need.") != std::string::npos) return true;
    return false;
  }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("127.0.0.1 - Alias") != std::string::npos; }));
  // The connection stays: what the server sends next is taken.
  DEVSTATUS status{};
  // The marker is set in host order and the record is then swapped, as the scripted server has to
  // send what a real one would.
  status.driverLong2 = 4242;
  _MPR_SWIXEL_DEVSTATUS(&status);
  ASSERT_TRUE(CLS_SERVER_SEND(scripted, script.pipe, &status, kMPR_MSG_STATUS, sizeof status));
  EXPECT_TRUE(Until([] { return Status(kREMOTE).driverLong2 == 4242; }));
}

}  // namespace
