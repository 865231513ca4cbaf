// How long a split pair takes to become one master again, as an operator feels it: two release
// binaries with their shipped settings (a ping every 10 s) paired on loopback through a relay
// that the benchmark takes down and brings back, so that the link between them goes and returns.
// While the link is down the configured master runs as master and the slave takes over (its call
// refused), and each takes a few writes. Measured from the moment the link is back: until exactly
// one of them answers 'MSS1' (the configured master learns it at its next handshake, so the goal
// is at most two ping intervals), and until the server that yielded has copied the survivor's
// files table and tracks it ('MSS3'), with 1000 and 100000 records. Beside the copy, in the same
// run: SQLite in WAL mode with synchronous=FULL copying the same number of rows of the same size
// from one database file to another in one transaction. Each figure is the mean of the
// iterations in seconds; the settle time also in ping intervals, and the copy alone (from the
// single master to 'MSS3') as a ratio to SQLite's.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "platform/os_net.h"
#include "server/base_master_slave.h"
#include "server/devman_cont.h"
#include "support/free_port.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPING_SECONDS = 10.0;  // the shipped interval

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A loopback relay to one server; Down cuts its connections and refuses new ones until Up.
class Relay {
 public:
  explicit Relay(int target) : target_(target) {
    for (int i = 0; i < 20 && listener_ < 0; ++i) listener_ = Listen(port_ = FreeLoopbackPort());
    if (listener_ < 0) std::abort();
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    Close();
    if (listener_ >= 0) close(listener_);
  }
  int port() const { return port_; }
  void Down() { Set(true); }
  void Up() { Set(false); }

 private:
  void Set(bool down) {
    down_ = down;
    while (listening_ == down) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static int Listen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  void Close() {
    for (auto& [x, y] : pairs_) {
      close(x);
      close(y);
    }
    pairs_.clear();
  }
  void Run() {
    std::vector<char> buffer(1 << 16);
    while (!stop_) {
      if (down_ && listener_ >= 0) {
        Close();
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
      if (poll(fds.data(), fds.size(), 5) <= 0) continue;
      const size_t polled = pairs_.size();
      if (listener_ >= 0 && (fds[0].revents & POLLIN)) Accept();
      for (size_t i = 0; i < polled; ++i) {
        auto [x, y] = pairs_[i];
        if (!Pass(fds[1 + 2 * i], y, buffer) || !Pass(fds[2 + 2 * i], x, buffer)) {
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
    a.sin_port = htons(uint16_t(target_));
    if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(in);
      close(out);
      return;
    }
    pairs_.emplace_back(in, out);
  }
  static bool Pass(const pollfd& from, int to, std::vector<char>& buffer) {
    if (!(from.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    const ssize_t n = read(from.fd, buffer.data(), buffer.size());
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t w = write(to, buffer.data() + sent, size_t(n - sent));
      if (w <= 0) return false;
      sent += w;
    }
    return true;
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, down_{false}, listening_{true};
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

// The probe's hooks: the remote base's answers go to its cursors, anything else is dropped.
u32 _PROBE_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}
void _PROBE_STATUS(CLS_PIPE* pipe, i16 status, void*) {
  if (status != kCLS_PIPE_WAKEUP) ZTB_CLS_CLIENT_STATUS(pipe, status);
}

// One server of the pair: its home, its port, the process and a probing client.
struct Server {
  std::string home;
  int port = 0;
  pid_t pid = -1;
  CLS_CLIENT* probe = nullptr;

  Server() {
    char t[] = "/tmp/tavik-ms-bench-XXXXXX";
    home = MakeTempHome(t);
    port = FreeLoopbackPort();
  }
  ~Server() {
    if (probe) CLS_CLIENT_KILL(probe);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    RemoveTempHome(home);
  }
  void Configure(u32 role, int partnerPort) {
    BASE_MS_PREFS s;
    BASE_MASTER_SLAVE_PREFS_DEFAULTS(&s);
    s.enabled = 1;
    s.role = role;
    CLS_ADR_SET_TCPIP(&s.address, 0x7F000001, u16(partnerPort));
    const std::string dir = home + "/TAVIK Device Server Settings/TAVIK Device Server";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/Synchronization.intel", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  void Start() {
    pid = fork();
    if (pid == 0) {
      std::string log = home + "/server.log";
      if (!std::freopen(log.c_str(), "a", stderr)) _exit(126);
      std::string p = std::to_string(port);
      execl(TAVIK_SERVER_BINARY, TAVIK_SERVER_BINARY, "--home", home.c_str(), "--port", p.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  bool Online() {
    if (CLS_CLIENT_IS_ONLINE(probe)) return true;
    if (probe) CLS_CLIENT_KILL(probe);
    probe = CLS_CLIENT_INIT(_PROBE_DATA, nullptr, _PROBE_STATUS, nullptr);
    CLS_ADR adr;
    CLS_ADR_SET_TCPIP(&adr, 0x7F000001, u16(port));
    return probe && CLS_CLIENT_OPEN(probe, &adr);
  }
  // The state word of its handshake reply (0: no answer).
  u32 State() {
    if (!Online()) return 0;
    u8 timedOut = 0;
    u32 code = 0;
    void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(probe, kBASE_MS_HANDSHAKE, nullptr, 0, kBASE_MS_HANDSHAKE_REPLY,
                                                    kBASE_MS_HANDSHAKE_REPLY, &timedOut, &code, 5, 1);
    BASE_MS_HANDSHAKE_REC r{};
    const bool ok = reply && BASE_MASTER_SLAVE_DECODE_HANDSHAKE(reply, MEM_GET_SIZE_PTR(reply), &r);
    MEM_DISPOSE_PTR(&reply);
    return ok ? r.state : 0;
  }
  void WaitState(u32 state, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (State() != state) {
      if (Clock::now() > end) {
        std::fprintf(stderr, "server in %s never reached the state\n", home.c_str());
        std::abort();
      }
      OS_NET_READY_WAIT(5);
    }
  }
  // Inserts n records into the files table through the remote base; their record size.
  u32 AddFiles(u32 n, const std::string& prefix) {
    if (!Online()) std::abort();
    ZTBCURSOR* c = nullptr;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!(c && c->mounted)) {
      if (Clock::now() > end) std::abort();
      _QV_CORE_YIELD_TO_CORE(0);
      CLS_CLIENT_IDLE(probe);
      OS_NET_READY_WAIT(5);
      if (!c) c = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, kZTB_CF_STORED, probe, nullptr, 0);
    }
    for (u32 done = 0; done < n;) {
      const u32 batch = std::min<u32>(100, n - done);
      if (!ZTB_CURS_SELECTION_CREATE(c, batch, 1)) std::abort();
      for (u32 i = 0; i < batch; ++i) {
        Str255 name;
        QV_PSTR_FROM_C(name, (prefix + std::to_string(done + i)).c_str());
        if (!ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("NAME"), i, name, 64, 0) ||
            !ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("KIND"), i, FOURCC("MooV")))
          std::abort();
      }
      if (!ZTB_CURS_SELECTION_INSERT(c, 1)) std::abort();
      done += batch;
    }
    const u32 rs = c->desc.recordSize;
    ZTB_CURS_DISPOSE(&c);
    return rs;
  }
};

// A configured master and its slave, paired through one relay each way, with n records copied.
struct Pair {
  std::string clientHome;
  std::unique_ptr<Server> master, slave;
  std::unique_ptr<Relay> toMaster, toSlave;
  u32 recordSize = 0;

  explicit Pair(u32 n) {
    char h[] = "/tmp/tavik-ms-bench-client-XXXXXX";
    clientHome = MakeTempHome(h);
    if (!_Mac_STARTUP(clientHome.c_str()) || !CLS_INIT()) std::abort();
    master = std::make_unique<Server>();
    slave = std::make_unique<Server>();
    toMaster = std::make_unique<Relay>(master->port);
    toSlave = std::make_unique<Relay>(slave->port);
    master->Configure(kBASE_MS_ROLE_MASTER, toSlave->port());
    slave->Configure(kBASE_MS_ROLE_SLAVE, toMaster->port());
    // The master starts alone: its call to the partner is refused and it runs as master at once.
    toSlave->Down();
    master->Start();
    master->WaitState(kBASE_MS_MASTER, 60);
    toSlave->Up();
    recordSize = master->AddFiles(n, "clip ");
    slave->Start();
    slave->WaitState(kBASE_MS_TRACKING, 600);
  }
  ~Pair() {
    master.reset();
    slave.reset();
    toMaster.reset();
    toSlave.reset();
    _Mac_SHUTDOWN();
    RemoveTempHome(clientHome);
  }
};

u32 gRecordSize = 0;
std::map<u32, double> gCopySeconds;  // by record count: the server's copy, from the yield to 'MSS3'

// The split and the heal, timed from the heal: the configured master (the one that yields) and
// its partner each take writes while apart.
void BM_HealToOneMasterAndCopy(benchmark::State& state) {
  const u32 n = u32(state.range(0));
  Pair pair(n);
  Server& yielder = *pair.master;
  Server& survivor = *pair.slave;
  double settle = 0, copy = 0, yielded = 0;
  int round = 0;
  for (auto _ : state) {
    pair.toMaster->Down();
    pair.toSlave->Down();
    survivor.WaitState(kBASE_MS_MASTER, 120);
    yielder.WaitState(kBASE_MS_MASTER, 120);
    yielder.AddFiles(10, "split " + std::to_string(round) + " here ");
    survivor.AddFiles(10, "split " + std::to_string(round) + " there ");
    round++;
    pair.toMaster->Up();
    pair.toSlave->Up();
    const auto t0 = Clock::now();
    for (;;) {
      const u32 a = yielder.State(), b = survivor.State();
      if (a && b && (a == kBASE_MS_MASTER) != (b == kBASE_MS_MASTER)) break;
      if (Seconds(t0, Clock::now()) > 120) std::abort();
    }
    const auto t1 = Clock::now();
    yielder.WaitState(kBASE_MS_TRACKING, 600);
    const auto t2 = Clock::now();
    settle += Seconds(t0, t1);
    copy += Seconds(t0, t2);
    yielded += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t2));
  }
  const double k = double(state.iterations());
  state.counters["to_one_master_s"] = settle / k;
  state.counters["to_one_master_pings"] = settle / k / kPING_SECONDS;
  state.counters["to_copy_done_s"] = copy / k;
  state.counters["copy_after_yield_s"] = yielded / k;
  state.counters["records"] = n;
  state.counters["record_bytes"] = pair.recordSize;
  gRecordSize = pair.recordSize;
  gCopySeconds[n] = yielded / k;
}
BENCHMARK(BM_HealToOneMasterAndCopy)->Arg(1000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// The same number of rows of the same size copied from one SQLite file to another in one
// transaction, WAL mode, synchronous=FULL.
void BM_SqliteWalCopy(benchmark::State& state) {
  const u32 n = u32(state.range(0));
  const u32 size = gRecordSize ? gRecordSize : 1024;
  char t[] = "/tmp/tavik-ms-bench-sql-XXXXXX";
  const std::string dir = MakeTempHome(t);
  auto open = [&](const std::string& name) {
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/" + name).c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE files(id INTEGER PRIMARY KEY, record BLOB)", nullptr, nullptr, nullptr);
    return db;
  };
  sqlite3* from = open("master.db");
  std::vector<unsigned char> record(size, 0x5A);
  sqlite3_exec(from, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(from, "INSERT INTO files VALUES(?, ?)", -1, &put, nullptr);
  for (u32 i = 0; i < n; ++i) {
    sqlite3_bind_int64(put, 1, i + 1);
    sqlite3_bind_blob(put, 2, record.data(), int(size), SQLITE_STATIC);
    sqlite3_step(put);
    sqlite3_reset(put);
  }
  sqlite3_finalize(put);
  sqlite3_exec(from, "COMMIT", nullptr, nullptr, nullptr);
  double total = 0;
  int round = 0;
  for (auto _ : state) {
    sqlite3* to = open("slave" + std::to_string(round++) + ".db");
    const auto t0 = Clock::now();
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(from, "SELECT id, record FROM files", -1, &get, nullptr);
    sqlite3_prepare_v2(to, "INSERT INTO files VALUES(?, ?)", -1, &ins, nullptr);
    sqlite3_exec(to, "BEGIN", nullptr, nullptr, nullptr);
    while (sqlite3_step(get) == SQLITE_ROW) {
      sqlite3_bind_int64(ins, 1, sqlite3_column_int64(get, 0));
      sqlite3_bind_blob(ins, 2, sqlite3_column_blob(get, 1), sqlite3_column_bytes(get, 1), SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_exec(to, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(get);
    sqlite3_finalize(ins);
    const auto t1 = Clock::now();
    sqlite3_close(to);
    total += Seconds(t0, t1);
    state.SetIterationTime(Seconds(t0, t1));
  }
  sqlite3_close(from);
  RemoveTempHome(dir);
  state.counters["copy_s"] = total / double(state.iterations());
  state.counters["record_bytes"] = size;
  if (gCopySeconds.count(n)) state.counters["server_copy_x_sqlite"] = gCopySeconds[n] / (total / double(state.iterations()));
}
BENCHMARK(BM_SqliteWalCopy)->Arg(1000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
