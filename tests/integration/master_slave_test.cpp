// Two real servers paired on loopback: the handshake and ping answers, the settings conflicts, the
// slave's copy of the master's files table and its tracking of the master's changes, the take-over
// when the master stops answering, and the returning master that yields to the slave that took
// over. A test learns a server's state from the state word of its handshake reply (message 37).
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <set>

#include "device_server.h"
#include "db/ztb_exchange.h"
#include "db/ztb_query.h"
#include "net/cls_pad_snd.h"
#include "server/base_master_slave.h"
#include "server/devman_cl.h"
#include "support/temp_home.h"

namespace {

// Pings every 12 ticks (0.2 s) instead of 10 s, so that ten unanswered pings pass in a few seconds.
constexpr const char* kPING_TICKS = "12";

int gMakeMasterEvents = 0;  // private messages 9 this process took from a partner pipe

// A loopback relay between a slave and its master: the test cuts every relayed connection while
// both servers keep running, as a network fault would.
class Relay {
 public:
  explicit Relay(int target) : target_(target) {
    // A port below the ephemeral range: no outgoing connection takes it while the link is down.
    for (int i = 0; i < 20 && listener_ < 0; ++i) listener_ = Listen(FreeLoopbackPort());
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (listener_ >= 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) == 0) port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    for (auto& [x, y] : pairs_) {
      close(x);
      close(y);
    }
    close(listener_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }
  void Cut() { cut_ = true; }
  // The link goes down: every relayed connection is cut and new ones are refused until Up.
  bool Down() {
    down_ = true;
    return ServerProcess::WaitFor([&] { return !listening_; });
  }
  bool Up() {
    down_ = false;
    return ServerProcess::WaitFor([&] { return listening_.load(); });
  }

 private:
  static int Listen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u16(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
      std::fprintf(stderr, "relay listen %d: %s\n", port, std::strerror(errno));
      close(fd);
      return -1;
    }
    return fd;
  }
  void Run() {
    while (!stop_) {
      if (cut_.exchange(false) || (down_ && listener_ >= 0)) {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [x, y] : pairs_) {
          close(x);
          close(y);
        }
        pairs_.clear();
      }
      if (down_ && listener_ >= 0) {
        close(listener_);
        listener_ = -1;
      } else if (!down_ && listener_ < 0) {
        listener_ = Listen(port_);
      }
      listening_ = listener_ >= 0;
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto& [x, y] : pairs_) {
        fds.push_back({x, POLLIN, 0});
        fds.push_back({y, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      const size_t polled = pairs_.size();
      if (listener_ >= 0 && (fds[0].revents & POLLIN)) Accept();
      for (size_t i = 0; i < polled; ++i) {
        auto [x, y] = pairs_[i];
        if (!Pass(fds[1 + 2 * i], y) || !Pass(fds[2 + 2 * i], x)) {
          close(x);
          close(y);
          pairs_.erase(pairs_.begin() + std::ptrdiff_t(i));
          break;
        }
      }
    }
  }
  void Accept() {
    const int in = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) return;
    const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u16(target_));
    if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(in);
      close(out);
      return;
    }
    pairs_.emplace_back(in, out);
    ++accepted_;
  }
  // Copies what one side sent to the other; false when the side has gone.
  static bool Pass(const pollfd& from, int to) {
    if (!(from.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buffer[65536];
    const ssize_t n = read(from.fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t w = write(to, buffer + sent, size_t(n - sent));
      if (w <= 0) return false;
      sent += w;
    }
    return true;
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, cut_{false}, down_{false}, listening_{true};
  std::atomic<int> accepted_{0};
  std::mutex lock_;
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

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

// ---- conflict files ----
// One record of a conflict file: its id, its header flags and its name.
struct Kept {
  u32 id = 0;
  u32 flags = 0;
  std::string name;
  bool deleted() const { return (flags & kZTB_RF_DELETED) != 0; }
};
// The conflict files a server wrote, by path.
std::set<std::string> ConflictFiles(const Peer& p) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p.home, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && it->path().filename().string().rfind("Sync Conflicts", 0) == 0)
      out.insert(it->path().string());
  return out;
}
// The records of an exchange file of the files table (this machine's byte order); ADD_FAILURE
// for a file that does not read as one.
std::vector<Kept> ReadConflicts(const std::string& path) {
  std::vector<Kept> out;
  const std::string f = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
  }();
  auto word = [&](size_t at) {
    u32 v = 0;
    if (at + 4 <= f.size()) std::memcpy(&v, f.data() + at, 4);
    return v;
  };
  if (f.size() < 24 || word(0) != kZTB_EXCHANGE_SWIX || word(12) != kZTB_EXCHANGE_FIEL || word(16) != 72) {
    ADD_FAILURE() << path << ": not an exchange file";
    return out;
  }
  const u32 fields = word(20);
  u32 nameAt = 0, recordEnd = 0;
  for (u32 i = 0; i < fields; ++i) {
    ZTBFIELD field;
    if (24 + (i + 1) * sizeof field > f.size()) break;
    std::memcpy(&field, f.data() + 24 + i * sizeof field, sizeof field);
    if (field.id == FOURCC("NAME")) nameAt = field.offset;
    recordEnd = std::max(recordEnd, field.offset + field.size + 1);
  }
  const size_t data = 24 + size_t(fields) * sizeof(ZTBFIELD);
  const u32 count = word(data + 8);
  if (word(data) != kZTB_EXCHANGE_DATA || !count || !nameAt || (f.size() - data - 12) % count) {
    ADD_FAILURE() << path << ": no records";
    return out;
  }
  const size_t rs = (f.size() - data - 12) / count;
  EXPECT_GE(rs, recordEnd);
  for (u32 i = 0; i < count; ++i) {
    const size_t at = data + 12 + i * rs;
    Kept k;
    k.id = word(at);
    k.flags = word(at + 4);
    const u8 n = u8(f[at + nameAt]);
    k.name.assign(f.data() + at + nameAt + 1, std::min<size_t>(n, 63));
    out.push_back(k);
  }
  return out;
}
// The conflict records written since the files given.
std::vector<Kept> ConflictsSince(const Peer& p, const std::set<std::string>& before) {
  std::vector<Kept> out;
  for (const std::string& path : ConflictFiles(p))
    if (!before.count(path))
      for (const Kept& k : ReadConflicts(path)) out.push_back(k);
  return out;
}

// Whether the records hold the id with the name (a delete: the id marked deleted).
bool Has(const std::vector<Kept>& kept, u32 id, const std::string& name, bool deleted) {
  return std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
    return k.id == id && k.deleted() == deleted && (deleted || k.name == name);
  });
}

class MasterSlave : public ::testing::Test {
 protected:
  std::string clientHome;
  Peer a, b;

  void SetUp() override {
    char h[] = "/tmp/tavik-cli-XXXXXX";
    clientHome = MakeTempHome(h);
    for (Peer* p : {&a, &b}) {
      char t[] = "/tmp/tavik-int-XXXXXX";
      p->home = MakeTempHome(t);
      p->port = ServerProcess::FreePort();
      ASSERT_GT(p->port, 0);
    }
    ASSERT_NE(a.port, b.port);
    setenv("TAVIK_SYNC_PING_TICKS", kPING_TICKS, 1);
    ASSERT_TRUE(_Mac_STARTUP(clientHome.c_str()));
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    // A failure shows what both servers logged.
    if (HasFailure())
      for (Peer* p : {&a, &b}) std::fprintf(stderr, "---- %s\n%s", p->home.c_str(), p->Log().c_str());
    for (Peer* p : {&a, &b}) {
      if (p->client) CLS_CLIENT_KILL(p->client);
      p->client = nullptr;
      if (p->process) p->process->Stop(SIGKILL);
    }
    _DEVMAN_CL_KILL();
    ap.hook = nullptr;
    if (gMACOS) _Mac_SHUTDOWN();
    unsetenv("TAVIK_SYNC_PING_TICKS");
    for (Peer* p : {&a, &b}) RemoveTempHome(p->home);
    RemoveTempHome(clientHome);
  }

  // The "Synchronization" settings of a peer: on, with the role, paired with the partner.
  static void Configure(const Peer& p, const Peer& partner, u32 role, u8 dummyCommands = 0, u8 enabled = 1,
                        int partnerPort = 0) {
    BASE_MS_PREFS s;
    BASE_MASTER_SLAVE_PREFS_DEFAULTS(&s);
    s.enabled = enabled;
    s.role = role;
    s.dummyCommands = dummyCommands;
    CLS_ADR_SET_TCPIP(&s.address, 0x7F000001, u16(partnerPort ? partnerPort : partner.port));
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
  static bool Handshake(Peer& p, BASE_MS_HANDSHAKE_REC* out, std::vector<u8>* raw = nullptr, u32 seconds = 10) {
    if (!CLS_CLIENT_IS_ONLINE(p.client) && !Connect(p)) return false;
    u8 timedOut = 0;
    u32 code = 0;
    void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(p.client, kBASE_MS_HANDSHAKE, nullptr, 0, kBASE_MS_HANDSHAKE_REPLY,
                                                    kBASE_MS_HANDSHAKE_REPLY, &timedOut, &code, seconds, 1);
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

  // The slave's probe takes the partner's system messages: message 9 reaches this process's
  // application hook as event 19.
  void ListenForMakeMaster(Peer& p) {
    gMakeMasterEvents = 0;
    ap.hook = [](u32 event, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, void*) -> u32 {
      if (event == 19) ++gMakeMasterEvents;
      return 0;
    };
    ASSERT_TRUE(CLS_CLIENT_IS_ONLINE(p.client) || Connect(p));
    CLS_PAD_SET_PARTNER_SERVER(p.client->pipe, 1);
  }
  // Every record of b is on a and the other way round, and both hold the records given.
  void BothHold(const std::map<u32, std::string>& held, const std::vector<u32>& written) {
    std::map<u32, std::string> onA, onB;
    ASSERT_TRUE(ServerProcess::WaitFor([&] {
      onA = All(a);
      onB = All(b);
      return !onA.empty() && onA == onB;
    })) << onA.size() << " " << onB.size();
    for (const auto& [id, name] : held) EXPECT_EQ(onA.count(id), 1u) << name;
    for (u32 id : written) EXPECT_EQ(onA.count(id), 1u) << id;
  }

  // ---- the device client library on a peer ----
  std::vector<DEVMAN_STATUS_MSG> statuses;
  static void OnStatus(u32, u32, DEVMAN_STATUS_MSG* status, void* refcon) {
    static_cast<MasterSlave*>(refcon)->statuses.push_back(*status);
  }
  DEVMAN_CL_NODE* CaptureFirstDevice(Peer& p) {
    if (!DEVMAN_CL_INIT(reinterpret_cast<const u8*>("\x04test"))) return nullptr;
    CLS_ADR adr;
    CLS_ADR_SET_TCPIP(&adr, 0x7F000001, u16(p.port));
    Str255 name{};
    u32 id = 0;
    ServerProcess::WaitFor([&] { return (id = DEVMAN_CL_SELECT_DEVICE(nullptr, nullptr, name, &adr)) != 0; });
    return id ? DEVMAN_CL_CAPTURE(&adr, id, 0, 2, OnStatus, this) : nullptr;
  }
  // A waited command's result (-1 when none came).
  static i64 Command(DEVMAN_CL_NODE* node, u16 code) {
    DEVMAN_CMD cmd;
    DEVMAN_CL_CMD_INIT(&cmd, kDEVMAN_MODE_NOW);
    cmd.code = code;
    if (!DEVMAN_CL_CMD_EXTENDED(node, &cmd, nullptr, nullptr, 1, nullptr, 10)) return -1;
    return cmd.result;
  }
  // Whether the device shows the play bit within the next n status pushes.
  bool PlaysWithin(size_t n) {
    statuses.clear();
    bool playing = false;
    ServerProcess::WaitFor([&] {
      _QV_CORE_YIELD_TO_CORE(0);
      OS_NET_READY_WAIT(5);
      for (const auto& s : statuses) playing |= (s.status.u.clips.state & 1) != 0;
      return playing || statuses.size() >= n;
    });
    return playing;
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
  const std::vector<u32> staleIds = AddFiles(b, 2, "stale ");
  ASSERT_EQ(staleIds.size(), 2u);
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
  // The two files written on the slave before it was paired went, and are kept in its conflict
  // file (with the master's version beside one whose id the master used too).
  const std::set<std::string> kept = ConflictFiles(b);
  ASSERT_EQ(kept.size(), 1u);
  const std::vector<Kept> stale = ReadConflicts(*kept.begin());
  for (u32 i = 0; i < 2; ++i) EXPECT_TRUE(Has(stale, staleIds[i], "stale " + std::to_string(i), false)) << i;
  for (const Kept& k : stale)
    EXPECT_TRUE(k.name.rfind("stale ", 0) == 0 || master[k.id] == k.name) << k.id << " " << k.name;
  EXPECT_TRUE(b.Logged("Synchronization conflicts: " + std::to_string(stale.size()) + " record(s) of table \"Files\""));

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

TEST_F(MasterSlave, ASlaveWhoseMasterStopsAnsweringTakesOverAndTellsItsClients) {
  const std::vector<u32> ids = PairWithRecords(20, 1);
  ASSERT_EQ(ids.size(), 20u);
  // While it is not master the slave acknowledges commands and leaves its devices alone.
  DEVMAN_CL_NODE* deck = CaptureFirstDevice(b);
  ASSERT_NE(deck, nullptr);
  EXPECT_EQ(Command(deck, kDEVMAN_CMD_PLAY), i64(kDEVMAN_RESULT_DONE));
  EXPECT_FALSE(PlaysWithin(3));
  ListenForMakeMaster(b);

  ASSERT_TRUE(a.process->Signal(SIGSTOP));
  ASSERT_TRUE(WaitState(b, kBASE_MS_MASTER));
  const char* line = "Switching from Slave to Master mode. (Ms->NUM_PINGS >= 10)";
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return b.Logged(line) && b.Logged("Switched to Master and telling the world."); }));
  EXPECT_TRUE(b.Logged("Synchronization warning! Lost connection to Master!"));
  EXPECT_FALSE(b.Logged("(Suspended)")) << "the connection did not break";
  EXPECT_EQ(b.Count(line), 1u);
  EXPECT_TRUE(ServerProcess::WaitFor([&] {
    Pump(b);
    return gMakeMasterEvents == 1;
  }));
  // Master now: it drives its devices.
  EXPECT_EQ(Command(deck, kDEVMAN_CMD_PLAY), i64(kDEVMAN_RESULT_DONE));
  EXPECT_TRUE(PlaysWithin(1000));
  DEVMAN_CL_RELEASE(deck);
  ASSERT_TRUE(a.process->Signal(SIGCONT));
}

TEST_F(MasterSlave, OnlyThePartnerMakesASlaveMaster) {
  ASSERT_EQ(PairWithRecords(3).size(), 3u);
  // A client that is not the partner asks the slave to become master: it stays a slave.
  ASSERT_TRUE(Connect(b));
  ASSERT_TRUE(CLS_PAD_SND_PRIV_MSG(b.client->pipe, nullptr, 0, 9));
  EXPECT_EQ(State(b), kBASE_MS_TRACKING);
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return b.Logged("System message ignored: the pipe is not the partner server"); }));
  EXPECT_EQ(State(b), kBASE_MS_TRACKING);
  EXPECT_EQ(State(a), kBASE_MS_MASTER);
}

TEST_F(MasterSlave, AKilledMasterComesBackAsSlaveOfTheServerThatTookOver) {
  const std::vector<u32> ids = PairWithRecords(50);
  ASSERT_EQ(ids.size(), 50u);
  ASSERT_EQ(All(b).size(), 50u);
  EXPECT_EQ(a.process->Stop(SIGKILL), 128 + SIGKILL);
  CLS_CLIENT_KILL(a.client);
  a.client = nullptr;
  // Its connection refused, the slave takes over at once.
  ASSERT_TRUE(WaitState(b, kBASE_MS_MASTER));
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return b.Logged("Switching from Slave to Master mode. (Suspended)"); }));
  const std::map<u32, std::string> held = All(b);
  EXPECT_EQ(held.size(), 50u);
  const std::vector<u32> written = AddFiles(b, 7, "on the new master ");
  ASSERT_EQ(written.size(), 7u);

  ASSERT_TRUE(Start(a));
  ASSERT_TRUE(WaitState(a, kBASE_MS_TRACKING, std::chrono::seconds(60)));
  EXPECT_TRUE(a.Logged("Synchronization initialized. Switching to Slave mode."));
  EXPECT_TRUE(OneMaster(20));
  EXPECT_EQ(State(b), kBASE_MS_MASTER);
  BothHold(held, written);
  // The returning master follows the new one.
  const std::vector<u32> later = AddFiles(b, 2, "later ");
  ASSERT_EQ(later.size(), 2u);
  BothHold(held, later);
  EXPECT_TRUE(OneMaster(20));
}

TEST_F(MasterSlave, AFrozenMasterStepsDownWhenItResumes) {
  const std::vector<u32> ids = PairWithRecords(50);
  ASSERT_EQ(ids.size(), 50u);
  ASSERT_EQ(All(b).size(), 50u);
  ASSERT_TRUE(a.process->Signal(SIGSTOP));
  ASSERT_TRUE(WaitState(b, kBASE_MS_MASTER));
  const std::map<u32, std::string> held = All(b);
  EXPECT_EQ(held.size(), 50u);
  const std::vector<u32> written = AddFiles(b, 7, "written while frozen ");
  ASSERT_EQ(written.size(), 7u);

  ASSERT_TRUE(a.process->Signal(SIGCONT));
  // Its next handshake finds the partner master: it yields and copies.
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return a.Logged("Synchronization initialized. Switching to Slave mode."); }));
  ASSERT_TRUE(WaitState(a, kBASE_MS_TRACKING, std::chrono::seconds(60)));
  EXPECT_TRUE(OneMaster(20));
  EXPECT_EQ(State(b), kBASE_MS_MASTER);
  BothHold(held, written);
  EXPECT_TRUE(OneMaster(20));
}

TEST_F(MasterSlave, ABrokenConnectionToALiveMasterIsRedialedWithoutATakeOver) {
  Relay relay(a.port);
  ASSERT_GT(relay.port(), 0);
  Configure(a, b, kBASE_MS_ROLE_MASTER);
  Configure(b, a, kBASE_MS_ROLE_SLAVE, 0, 1, relay.port());
  ASSERT_TRUE(Start(a));
  ASSERT_TRUE(WaitState(a, kBASE_MS_MASTER));
  ASSERT_EQ(AddFiles(a, 30, "before ").size(), 30u);
  ASSERT_TRUE(Start(b));
  ASSERT_TRUE(WaitState(b, kBASE_MS_TRACKING));
  ASSERT_EQ(relay.accepted(), 1);

  relay.Cut();
  // The slave dials again, shakes hands and copies again; it never becomes master.
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return relay.accepted() == 2; }));
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return b.Count("Synchronizing done. Tracking Master TAVIK...") == 2; }));
  EXPECT_EQ(b.Count("Synchronization initialized. Running TAVIK in Slave mode."), 2u);
  EXPECT_TRUE(OneMaster(20));
  EXPECT_EQ(State(b), kBASE_MS_TRACKING);
  const std::vector<u32> after = AddFiles(a, 4, "after ");
  ASSERT_EQ(after.size(), 4u);
  const std::map<u32, std::string> master = All(a);
  ASSERT_EQ(master.size(), 34u);
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return All(b) == master; }));
  EXPECT_FALSE(b.Logged("Switching from Slave to Master"));
}

}  // namespace

namespace {

class Partition : public MasterSlave {
 protected:
  // Two servers that reach each other only through relays, so that the link between them can go.
  std::unique_ptr<Relay> toA, toB;
  void Pair(u32 records) {
    toA = std::make_unique<Relay>(a.port);
    toB = std::make_unique<Relay>(b.port);
    ASSERT_GT(toA->port(), 0);
    ASSERT_GT(toB->port(), 0);
    Configure(a, b, kBASE_MS_ROLE_MASTER, 0, 1, toB->port());
    Configure(b, a, kBASE_MS_ROLE_SLAVE, 0, 1, toA->port());
    ASSERT_TRUE(Start(a));
    ASSERT_TRUE(WaitState(a, kBASE_MS_MASTER));
    ASSERT_EQ(AddFiles(a, records, "clip ").size(), records);
    ASSERT_TRUE(Start(b));
    ASSERT_TRUE(WaitState(b, kBASE_MS_TRACKING, std::chrono::seconds(60)));
  }
  void TearDown() override {
    toA.reset();
    toB.reset();
    MasterSlave::TearDown();
  }
  void Drop() {
    ASSERT_TRUE(toA->Down());
    ASSERT_TRUE(toB->Down());
  }
  void Heal() {
    ASSERT_TRUE(toA->Up());
    ASSERT_TRUE(toB->Up());
  }
  // Both answer, and exactly one of them as master; the states at the sample.
  bool OneMasterNow(u32* sa, u32* sb) {
    BASE_MS_HANDSHAKE_REC ra{}, rb{};
    *sa = Handshake(a, &ra, nullptr, 3) ? ra.state : 0;
    *sb = Handshake(b, &rb, nullptr, 3) ? rb.state : 0;
    return *sa && *sb && (*sa == kBASE_MS_MASTER) != (*sb == kBASE_MS_MASTER);
  }
};


TEST_F(Partition, AYieldingMasterKeepsWhatWasWrittenOnItInAConflictFile) {
  Pair(20);
  // A first split: the configured master yields to the slave that took over and follows it.
  Drop();
  ASSERT_TRUE(WaitState(b, kBASE_MS_MASTER));
  const std::vector<u32> first = AddFiles(a, 2, "first split ");
  ASSERT_EQ(first.size(), 2u);
  Heal();
  ASSERT_TRUE(WaitState(a, kBASE_MS_TRACKING, std::chrono::seconds(60)));
  ASSERT_EQ(ConflictFiles(a).size(), 1u);
  const std::vector<Kept> firstKept = ConflictsSince(a, {});
  for (u32 i = 0; i < 2; ++i) EXPECT_TRUE(Has(firstKept, first[i], "first split " + std::to_string(i), false)) << i;
  const std::map<u32, std::string> before = All(b);
  ASSERT_EQ(before.size(), 20u);
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return All(a) == before; }));
  std::vector<u32> ids;
  for (const auto& [id, name] : before) ids.push_back(id);

  // The second split: the link goes again, the configured master takes over this time and both
  // take writes of their own.
  Drop();
  ASSERT_TRUE(WaitState(a, kBASE_MS_MASTER));
  ASSERT_EQ(State(b), kBASE_MS_MASTER);
  ASSERT_TRUE(WaitState(b, kBASE_MS_MASTER));
  ASSERT_EQ(State(a), kBASE_MS_MASTER);
  const std::vector<u32> onA = AddFiles(a, 3, "on a ");
  const std::vector<u32> onB = AddFiles(b, 2, "on b ");
  ASSERT_EQ(onA.size(), 3u);
  ASSERT_EQ(onB.size(), 2u);
  ASSERT_TRUE(Rename(a, ids[0], "both: a's"));
  ASSERT_TRUE(Rename(b, ids[0], "both: b's"));
  ASSERT_TRUE(Rename(a, ids[1], "a's only"));
  ASSERT_TRUE(Rename(b, ids[2], "b's only"));
  ASSERT_TRUE(Delete(a, ids[3]));
  ASSERT_TRUE(Delete(b, ids[4]));
  const std::set<std::string> earlier = ConflictFiles(a);

  // Back together, both run as master: they settle on one, the configured master following the
  // partner that took over first, and keeping what it wrote since it last followed it.
  Heal();
  ASSERT_TRUE(WaitState(a, kBASE_MS_TRACKING, std::chrono::seconds(60)));
  EXPECT_EQ(State(b), kBASE_MS_MASTER);
  EXPECT_EQ(a.Count("Synchronization initialized. Switching to Slave mode."), 2u);
  const std::set<std::string> files = ConflictFiles(a);
  ASSERT_EQ(files.size(), earlier.size() + 1);
  const std::vector<Kept> kept = ConflictsSince(a, earlier);
  for (u32 i = 0; i < 3; ++i) EXPECT_TRUE(Has(kept, onA[i], "on a " + std::to_string(i), false)) << i;
  EXPECT_TRUE(Has(kept, ids[0], "both: a's", false));
  EXPECT_TRUE(Has(kept, ids[0], "both: b's", false)) << "changed on both sides: both versions";
  EXPECT_TRUE(Has(kept, ids[1], "a's only", false));
  EXPECT_TRUE(Has(kept, ids[3], "", true)) << "deleted here";
  // What only the partner changed or deleted is no conflict.
  EXPECT_FALSE(Has(kept, ids[2], "b's only", false));
  EXPECT_FALSE(Has(kept, ids[2], "clip 2", false));
  EXPECT_FALSE(std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.id == ids[4]; }));
  // One log line names the file and the count.
  const std::string line = "Synchronization conflicts: " + std::to_string(kept.size()) +
                           " record(s) of table \"Files\" written here since the last copy from the partner are "
                           "kept in \"" + *files.rbegin() + "\".";
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return a.Logged(line); })) << line;
  EXPECT_EQ(a.Count("Synchronization conflicts: "), 2u);
  EXPECT_FALSE(b.Logged("Synchronization conflicts: "));

  // The partner's tables survive on both.
  std::map<u32, std::string> master;
  EXPECT_TRUE(ServerProcess::WaitFor([&] {
    master = All(b);
    return All(a) == master;
  }));
  for (u32 i = 0; i < 2; ++i)
    if (std::find(onA.begin(), onA.end(), onB[i]) == onA.end()) {
      EXPECT_EQ(master[onB[i]], "on b " + std::to_string(i));
    }
  EXPECT_EQ(master[ids[0]], "both: b's");
  EXPECT_EQ(master[ids[2]], "b's only");
  EXPECT_EQ(master.count(ids[4]), 0u);
  EXPECT_EQ(master[ids[3]], "clip 3");
  EXPECT_TRUE(OneMaster(10));
}

// Ten splits of one pair in a row: the master frozen, the link dropped, the slave frozen, in
// turn. Clients write on whichever side answers as master while the pair is split. After each
// heal exactly one server answers 'MSS1' within two ping intervals and at every later sample,
// and every write a client had acknowledged is in the surviving master's table or in a conflict
// file of the server that yielded.
TEST_F(Partition, TenSplitsInARowEachSettleOnOneMasterAndLoseNoAcknowledgedWrite) {
  setenv("TAVIK_SYNC_PING_TICKS", "30", 1);
  const auto interval = std::chrono::milliseconds(500);
  const auto slack = std::chrono::milliseconds(1500);  // a loaded machine's scheduling
  Pair(30);
  struct Write {
    Peer* on;
    u32 id;
    std::string name;  // empty for a delete
  };
  for (int split = 0; split < 10; ++split) {
    SCOPED_TRACE("split " + std::to_string(split));
    Peer* master = State(a) == kBASE_MS_MASTER ? &a : &b;
    Peer* slave = master == &a ? &b : &a;
    ASSERT_EQ(State(*slave), kBASE_MS_TRACKING);
    const std::map<u32, std::string> held = All(*master);
    ASSERT_GE(held.size(), 30u);
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return All(*slave) == held; }));
    std::vector<u32> ids;
    for (const auto& [id, name] : held) ids.push_back(id);
    const u32 renamed = ids[(3 * split) % ids.size()];
    const u32 goneOnA = ids[(3 * split + 1) % ids.size()], goneOnB = ids[(3 * split + 2) % ids.size()];
    const std::set<std::string> filesA = ConflictFiles(a), filesB = ConflictFiles(b);

    const int how = split % 3;  // 0 freeze the master, 1 drop the link, 2 freeze the slave
    Peer* frozen = how == 0 ? master : how == 2 ? slave : nullptr;
    if (frozen) {
      ASSERT_TRUE(frozen->process->Signal(SIGSTOP));
    }
    if (how == 1) Drop();
    if (how != 2) {
      ASSERT_TRUE(WaitState(*slave, kBASE_MS_MASTER, std::chrono::seconds(60)));
    }

    std::vector<Write> writes;
    for (Peer* p : {&a, &b}) {
      if (p == frozen || State(*p) != kBASE_MS_MASTER) continue;
      const std::string tag = "split " + std::to_string(split) + (p == &a ? " a " : " b ");
      const std::vector<u32> made = AddFiles(*p, 4, tag);
      ASSERT_EQ(made.size(), 4u);
      for (u32 i = 0; i < 4; ++i) writes.push_back({p, made[i], tag + std::to_string(i)});
      ASSERT_TRUE(Rename(*p, renamed, tag + "renamed"));
      writes.push_back({p, renamed, tag + "renamed"});
      const u32 gone = p == &a ? goneOnA : goneOnB;
      ASSERT_TRUE(Delete(*p, gone));
      writes.push_back({p, gone, ""});
    }
    ASSERT_FALSE(writes.empty());
    ASSERT_EQ(writes.size(), how == 1 ? 12u : 6u);

    const auto healed = std::chrono::steady_clock::now();
    if (frozen) {
      ASSERT_TRUE(frozen->process->Signal(SIGCONT));
    }
    if (how == 1) Heal();
    u32 sa = 0, sb = 0;
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < healed + 2 * interval + slack) settled = OneMasterNow(&sa, &sb);
    ASSERT_TRUE(settled) << std::hex << sa << " " << sb;
    // Until the server that yielded has copied the survivor's table, and a while after.
    std::map<u32, std::string> onA, onB;
    bool copied = false;
    int after = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (after < 10 && std::chrono::steady_clock::now() < end) {
      ASSERT_TRUE(OneMasterNow(&sa, &sb)) << std::hex << sa << " " << sb;
      if (!copied && (sa == kBASE_MS_TRACKING || sb == kBASE_MS_TRACKING)) {
        onA = All(a);
        onB = All(b);
        copied = onA == onB;
      }
      if (copied) after++;
    }
    ASSERT_TRUE(copied) << onA.size() << " " << onB.size();
    Peer* survivor = sa == kBASE_MS_MASTER ? &a : &b;
    const std::map<u32, std::string> table = All(*survivor);
    std::vector<Kept> kept = ConflictsSince(a, filesA);
    for (const Kept& k : ConflictsSince(b, filesB)) kept.push_back(k);
    for (const Write& w : writes) {
      const auto at = table.find(w.id);
      const bool inTable = w.name.empty() ? at == table.end() : at != table.end() && at->second == w.name;
      EXPECT_TRUE(inTable || Has(kept, w.id, w.name, w.name.empty()))
          << (w.on == &a ? "a" : "b") << " id " << w.id << " \"" << w.name << "\"";
    }
    if (how == 1) {
      // Renamed on both sides: the yielding side's conflict file holds both versions.
      const std::string prefix = "split " + std::to_string(split);
      EXPECT_TRUE(Has(kept, renamed, prefix + " a renamed", false) && Has(kept, renamed, prefix + " b renamed", false));
    }
  }
}

}  // namespace

namespace {

// A copy long against the ping interval: the master's ping answers wait behind its records on the
// connection, and the slave must not take the master for lost while the records still come.
TEST_F(MasterSlave, ASlaveWhoseCopyOutlastsTenPingsStillCopiesAndFollows) {
  setenv("TAVIK_SYNC_PING_TICKS", "1", 1);
  const std::vector<u32> ids = PairWithRecords(5000);
  ASSERT_EQ(ids.size(), 5000u);
  EXPECT_FALSE(b.Logged("Lost connection to Master"));
  EXPECT_EQ(All(b), All(a));
  EXPECT_TRUE(OneMaster(5));
}

}  // namespace
