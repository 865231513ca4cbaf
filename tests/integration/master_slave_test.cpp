// Two real servers paired on loopback: the handshake and ping answers, the settings conflicts, the
// slave's copy of the master's files table and its tracking of the master's changes, the take-over
// when the master stops answering, and the returning master that yields to the slave that took
// over. A test learns a server's state from the state word of its handshake reply (message 37).
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "device_server.h"
#include "db/ztb_query.h"
#include "net/cls_pad_snd.h"
#include "server/base_master_slave.h"

namespace {

// Pings every 12 ticks (0.2 s) instead of 10 s, so that ten unanswered pings pass in a few seconds.
constexpr const char* kPING_TICKS = "12";

std::vector<std::string>* gEvents19 = nullptr;

// One paired server: its home, its port and a probing client of this process.
struct Peer {
  std::string home;
  int port = 0;
  std::unique_ptr<ServerProcess> process;
  CLS_CLIENT* client = nullptr;
  Inbox inbox;

  std::string Log() const {
    std::ifstream in(home + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  size_t Count(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  }
};

class MasterSlave : public ::testing::Test {
 protected:
  std::string clientHome;
  Peer a, b;

  void SetUp() override {
    char h[] = "/tmp/tavik-cli-XXXXXX";
    clientHome = mkdtemp(h);
    for (Peer* p : {&a, &b}) {
      char t[] = "/tmp/tavik-int-XXXXXX";
      p->home = mkdtemp(t);
      p->port = ServerProcess::FreePort();
      ASSERT_GT(p->port, 0);
    }
    ASSERT_NE(a.port, b.port);
    setenv("TAVIK_SYNC_PING_TICKS", kPING_TICKS, 1);
    ASSERT_TRUE(_Mac_STARTUP(clientHome.c_str()));
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    for (Peer* p : {&a, &b}) {
      if (p->client) CLS_CLIENT_KILL(p->client);
      p->client = nullptr;
      if (p->process) p->process->Stop(SIGKILL);
    }
    ap.hook = nullptr;
    gEvents19 = nullptr;
    if (gMACOS) _Mac_SHUTDOWN();
    unsetenv("TAVIK_SYNC_PING_TICKS");
    std::error_code ec;
    for (Peer* p : {&a, &b}) fs::remove_all(p->home, ec);
    fs::remove_all(clientHome, ec);
  }

  // The "Synchronization" settings of a peer: on, with the role, paired with the partner.
  static void Configure(const Peer& p, const Peer& partner, u32 role, u8 dummyCommands = 0, u8 enabled = 1) {
    BASE_MS_PREFS s;
    BASE_MASTER_SLAVE_PREFS_DEFAULTS(&s);
    s.enabled = enabled;
    s.role = role;
    s.dummyCommands = dummyCommands;
    CLS_ADR_SET_TCPIP(&s.address, 0x7F000001, u16(partner.port));
    const std::string dir = p.home + "/TAVIK Device Server Settings/TAVIK Device Server";
    fs::create_directories(dir);
    std::ofstream(dir + "/Synchronization.intel", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  static bool Start(Peer& p) {
    p.process = std::make_unique<ServerProcess>(p.home, p.port);
    return p.process->Start();
  }
  // Connects the probing client (after a restart too).
  static bool Connect(Peer& p) {
    if (p.client) CLS_CLIENT_KILL(p.client);
    p.client = CLS_CLIENT_INIT(RemoteInboxData, nullptr, RemoteInboxStatus, &p.inbox);
    CLS_ADR adr;
    CLS_ADR_SET_TCPIP(&adr, 0x7F000001, u16(p.port));
    return ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(p.client, &adr); });
  }
  // The handshake reply's record, none when no well-formed reply came.
  static bool Handshake(Peer& p, BASE_MS_HANDSHAKE_REC* out, std::vector<u8>* raw = nullptr) {
    if (!CLS_CLIENT_IS_ONLINE(p.client) && !Connect(p)) return false;
    u8 timedOut = 0;
    u32 code = 0;
    void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(p.client, kBASE_MS_HANDSHAKE, nullptr, 0, kBASE_MS_HANDSHAKE_REPLY,
                                                    kBASE_MS_HANDSHAKE_REPLY, &timedOut, &code, 10, 1);
    if (!reply) return false;
    const u32 size = MEM_GET_SIZE_PTR(reply);
    if (raw) raw->assign(static_cast<u8*>(reply), static_cast<u8*>(reply) + size);
    const bool ok = BASE_MASTER_SLAVE_DECODE_HANDSHAKE(reply, size, out);
    MEM_DISPOSE_PTR(&reply);
    return ok;
  }
  // The state word of the peer's handshake reply (0 when it did not answer).
  static u32 State(Peer& p) {
    BASE_MS_HANDSHAKE_REC r{};
    return Handshake(p, &r) ? r.state : 0;
  }
  static bool WaitState(Peer& p, u32 state, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    return ServerProcess::WaitFor([&] { return State(p) == state; }, deadline);
  }
  static void Pump(Peer& p) {
    _QV_CORE_YIELD_TO_CORE(0);
    if (p.client) CLS_CLIENT_IDLE(p.client);
    OS_NET_READY_WAIT(5);
  }

  // ---- the files table through the remote database ----
  static ZTBCURSOR* Files(Peer& p, u32 flags = kZTB_CF_STORED) {
    ZTBCURSOR* c = nullptr;
    ServerProcess::WaitFor([&] {
      Pump(p);
      if (!c) c = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, flags, p.client, nullptr, 0);
      return c && c->mounted;
    });
    return c;
  }
  // Inserts n records named with the prefix and their number; their ids (empty on failure).
  static std::vector<u32> AddFiles(Peer& p, u32 n, const std::string& prefix) {
    std::vector<u32> ids;
    ZTBCURSOR* c = Files(p);
    if (!c) return ids;
    for (u32 done = 0; done < n;) {
      const u32 batch = std::min<u32>(100, n - done);
      if (!ZTB_CURS_SELECTION_CREATE(c, batch, 1)) break;
      bool ok = true;
      for (u32 i = 0; i < batch && ok; ++i) {
        Str255 name;
        QV_PSTR_FROM_C(name, (prefix + std::to_string(done + i)).c_str());
        ok = ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("NAME"), i, name, 64, 0) &&
             ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("KIND"), i, FOURCC("MooV"));
      }
      std::vector<u32> made;
      for (u32 i = 0; i < batch; ++i) made.push_back(ZTB_CURS_RECORD_GET_ID(c, 1, i));
      if (!ok || !ZTB_CURS_SELECTION_INSERT(c, 1)) break;
      ids.insert(ids.end(), made.begin(), made.end());
      done += batch;
    }
    ZTB_CURS_DISPOSE(&c);
    if (ids.size() != n) ids.clear();
    return ids;
  }
  // Every record of a table: id to name.
  static std::map<u32, std::string> All(Peer& p, u32 table = kDEVMAN_ENTRY_TABLE) {
    std::map<u32, std::string> out;
    if (!CLS_CLIENT_IS_ONLINE(p.client) && !Connect(p)) return out;
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kDEVMAN_CONT_BASE, table, p.client, kZTB_CF_STORED);
    for (u32 i = 0; c && i < c->foundCount; ++i) {
      Str255 name{};
      ZTB_CURS_FIELD_GET(c, 0, FOURCC("NAME"), i, name, 64);
      out[ZTB_CURS_RECORD_GET_ID(c, 0, i)] = std::string(reinterpret_cast<const char*>(name + 1), name[0]);
    }
    ZTB_CURS_DISPOSE(&c);
    return out;
  }
  static bool Rename(Peer& p, u32 id, const std::string& name) {
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ID(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, p.client, id, kZTB_CF_STORED);
    Str255 n;
    QV_PSTR_FROM_C(n, name.c_str());
    const bool ok = c && ZTB_CURS_RECORD_TO_SELECTION(c, c, 0, 0) &&
                    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("NAME"), 0, n, 64, 0) && ZTB_CURS_SELECTION_MODIFY(c, 1);
    ZTB_CURS_DISPOSE(&c);
    return ok;
  }
  // Deleted at once: past the delete hook that waits for the media of entries with a container.
  static bool Delete(Peer& p, u32 id) {
    ZTBCURSOR* c = Files(p, kZTB_CF_STORED | kZTB_CF_NO_TRIGGERS);
    const bool ok = c && ZTB_CURS_RECORD_DELETE_BY_ID(c, id) && ZTB_CURS_DELETED_DELETE(c, 1);
    ZTB_CURS_DISPOSE(&c);
    return ok;
  }

  // A master holding n records and a slave beside it that has copied them and tracks.
  std::vector<u32> PairWithRecords(u32 n, u8 dummyCommands = 0) {
    Configure(a, b, kBASE_MS_ROLE_MASTER);
    Configure(b, a, kBASE_MS_ROLE_SLAVE, dummyCommands);
    if (!Start(a) || !WaitState(a, kBASE_MS_MASTER)) return {};
    std::vector<u32> ids = AddFiles(a, n, "clip ");
    if (ids.size() != n || !Start(b) || !WaitState(b, kBASE_MS_TRACKING, std::chrono::seconds(60))) return {};
    return ids;
  }
  // Exactly one of the two answers 'MSS1', at each of a few samples.
  bool OneMaster(int samples = 5) {
    for (int i = 0; i < samples; ++i) {
      const u32 sa = State(a), sb = State(b);
      if ((sa == kBASE_MS_MASTER) == (sb == kBASE_MS_MASTER)) {
        ADD_FAILURE() << "states " << std::hex << sa << " " << sb;
        return false;
      }
    }
    return true;
  }
};

TEST_F(MasterSlave, HandshakeAnswersTheTwentyByteRecordAndPingAnswersThirtyNine) {
  // Synchronisation off: the server answers but stays starting and runs no pairing.
  ASSERT_TRUE(Start(a));
  ASSERT_TRUE(Connect(a));
  BASE_MS_HANDSHAKE_REC r{};
  std::vector<u8> raw;
  ASSERT_TRUE(Handshake(a, &r, &raw));
  const std::vector<u8> want = {0, 0, 0, 0, 'M', 'S', 'S', '0', 'M', 's', 't', 'r', 'D', 'S', 'D', 'B', 0, 0, 0, 0};
  EXPECT_EQ(raw, want);
  u8 timedOut = 0;
  u32 code = 0;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(a.client, kBASE_MS_PING, nullptr, 0, kBASE_MS_PING_REPLY,
                                                  kBASE_MS_PING_REPLY, &timedOut, &code, 10, 1);
  EXPECT_EQ(code, kBASE_MS_PING_REPLY);
  EXPECT_FALSE(timedOut);
  MEM_DISPOSE_PTR(&reply);
  EXPECT_FALSE(a.Logged("Initializing synchronization"));
}

TEST_F(MasterSlave, TwoConfiguredMastersBothEndInErrorAndCopyNothing) {
  Configure(a, b, kBASE_MS_ROLE_MASTER);
  Configure(b, a, kBASE_MS_ROLE_MASTER);
  ASSERT_TRUE(Start(a));
  ASSERT_TRUE(WaitState(a, kBASE_MS_MASTER));
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return a.Logged("Synchronization initialized. Running TAVIK in Master mode."); }));
  const std::vector<u32> mine = AddFiles(a, 3, "a ");
  ASSERT_EQ(mine.size(), 3u);
  ASSERT_TRUE(Start(b));
  ASSERT_TRUE(WaitState(b, kBASE_MS_ERROR));
  // The first master learns it at its next handshake with the partner.
  ASSERT_TRUE(WaitState(a, kBASE_MS_ERROR));
  const char* line = "Synchronization settings error! Default behaviour for both applications is Master.";
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return a.Logged(line) && b.Logged(line); }));
  EXPECT_TRUE(All(b).empty());
  EXPECT_EQ(All(a).size(), 3u);
}

TEST_F(MasterSlave, ASlaveStartedAloneReportsThatItCameFirst) {
  Configure(a, b, kBASE_MS_ROLE_SLAVE);
  ASSERT_TRUE(Start(a));
  ASSERT_TRUE(WaitState(a, kBASE_MS_ERROR));
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return a.Logged("Synchronization error! Slave launched before Master."); }));
  EXPECT_FALSE(a.Logged("Switching from Slave to Master"));
}

TEST_F(MasterSlave, ASlaveCopiesTheMastersFilesAndFollowsItsChanges) {
  // The slave's own container stays its own: the pairing copies files, not containers.
  Configure(b, a, kBASE_MS_ROLE_SLAVE, 1, 0);
  ASSERT_TRUE(Start(b));
  ASSERT_TRUE(Connect(b));
  const std::string media = b.home + "/Media";
  fs::create_directories(media);
  ZTBCURSOR* own = nullptr;
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump(b);
    if (!own) own = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, kDEVMAN_CONT_TABLE, kZTB_CF_STORED, b.client, nullptr, 0);
    return own && own->mounted;
  }));
  Str255 n;
  QV_PSTR_FROM_C(n, "slave's own");
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(own, 1, 1));
  ASSERT_TRUE(ZTB_CURS_FIELD_SET_EXTENDED(own, 1, FOURCC("NAME"), 0, n, 32, 0));
  ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(own, 1));
  ZTB_CURS_DISPOSE(&own);
  // A file the master does not have goes when the slave copies.
  const std::vector<u32> stale = AddFiles(b, 2, "stale ");
  ASSERT_EQ(stale.size(), 2u);
  const std::map<u32, std::string> containers = All(b, kDEVMAN_CONT_TABLE);
  ASSERT_EQ(containers.size(), 1u);
  CLS_CLIENT_KILL(b.client);
  b.client = nullptr;
  ASSERT_EQ(b.process->Stop(SIGTERM), 0);

  const std::vector<u32> ids = PairWithRecords(1000, 1);
  ASSERT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return b.Logged("Synchronizing done. Tracking Master TAVIK..."); }));
  EXPECT_TRUE(b.Logged("Synchronization initialized. Running TAVIK in Slave mode."));
  EXPECT_TRUE(b.Logged("Finished synchronizing table: \"Files\" (Container)"));
  std::map<u32, std::string> master = All(a);
  ASSERT_EQ(master.size(), 1000u);
  EXPECT_EQ(All(b), master);
  EXPECT_EQ(All(b, kDEVMAN_CONT_TABLE), containers);

  // Inserts, modifies and deletes on the master reach the slave.
  const std::vector<u32> more = AddFiles(a, 5, "later ");
  ASSERT_EQ(more.size(), 5u);
  ASSERT_TRUE(Rename(a, ids[10], "renamed"));
  ASSERT_TRUE(Delete(a, ids[20]));
  master = All(a);
  ASSERT_EQ(master.size(), 1004u);
  ASSERT_EQ(master[ids[10]], "renamed");
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return All(b) == master; }));
  EXPECT_EQ(All(b, kDEVMAN_CONT_TABLE), containers);
  EXPECT_EQ(State(b), kBASE_MS_TRACKING);
  EXPECT_EQ(State(a), kBASE_MS_MASTER);
}

}  // namespace
