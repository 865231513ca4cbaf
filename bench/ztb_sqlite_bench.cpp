// The engine beside SQLite on the server's media-file shape (name, path, size, duration, kind),
// both durable (the engine's files flushed when a job ends, SQLite with synchronous=FULL), in the
// same run: 100000 records inserted in one transaction, 100000 look-ups by the indexed name and by
// record id, and 1000 single-record transactions. Each benchmark runs both and reports the seconds
// of each and the ratio engine / SQLite (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_job.h"
#include "db/ztb_job_query.h"
#include "db/ztb_query.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"

namespace {

constexpr u32 kRECORDS = 100000;
constexpr u32 kLOOKUPS = 100000;
constexpr u32 kSINGLES = 1000;
constexpr u32 kMEDIA = FOURCC("Medi");
constexpr u32 kNAME = FOURCC("Name"), kPATH = FOURCC("Path"), kSIZE = FOURCC("Size"), kDUR = FOURCC("Dura"),
              kKIND = FOURCC("Kind");

std::string _Home() {
  static const std::string dir = [] {
    char t[] = "/tmp/tavik-bench-XXXXXX";
    std::string d = mkdtemp(t);
    _Mac_STARTUP(d.c_str());
    return d;
  }();
  return dir;
}

std::string _Name(u32 i) { return "clip " + std::to_string(i * 7919u % 1000003u); }
std::string _Path(u32 i) { return "/media/store/" + std::to_string(i % 97) + "/" + _Name(i) + ".mov"; }

double _Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// ---- the engine ----

struct Engine {
  ZTBBASE* base = nullptr;
  ZTBTABLE* t = nullptr;
  explicit Engine(const char* name) {
    std::filesystem::remove_all(_Home() + "/" + name);
    QVFSSPEC home{};
    FT_SPEC_FROM_HOST_PATH(_Home(), &home, 1);
    Str255 n, tn, f;
    QV_PSTR_FROM_C(n, name);
    QV_PSTR_FROM_C(tn, "Media");
    base = ZTB_BASE_NEW(&home, n, FOURCC("BNCH"));
    ZTB_BASE_TABLE_CREATE_BEGIN(base, tn, kMEDIA);
    auto field = [&](u32 id, const char* fname, u16 type, u32 flags) {
      QV_PSTR_FROM_C(f, fname);
      ZTB_BASE_TABLE_CREATE_FIELD(base, kMEDIA, id, f, type, 0, flags);
    };
    field(kNAME, "Name", kZTB_FT_STR63, kZTB_FF_INDEXED);
    field(kPATH, "Path", kZTB_FT_STR255, 0);
    field(kSIZE, "Size", kZTB_FT_U32, 0);
    field(kDUR, "Duration", kZTB_FT_U32, 0);
    field(kKIND, "Kind", kZTB_FT_U32, 0);
    ZTB_BASE_TABLE_CREATE_END(base, kMEDIA);
    ZTB_BASE_MOUNT(base);
    t = _ZTB_BASE_TABLE_FIND(base, kMEDIA);
  }
  ~Engine() { ZTB_BASE_KILL(&base); }
  void Put(u8* r, u32 id, u32 v) {
    const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&t->stored, id);
    std::memcpy(r + f->offset, &v, 4);
    r[f->offset + f->size] = 1;
  }
  void PutText(u8* r, u32 id, const std::string& s) {
    const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&t->stored, id);
    QV_PSTR_FROM_C(r + f->offset, s.c_str(), u8(f->size - 1));
    r[f->offset + f->size] = 1;
  }
  std::vector<u8> Records(u32 first, u32 count) {
    const u32 rs = t->stored.recordSize;
    std::vector<u8> block(u64(rs) * count, 0);
    for (u32 i = 0; i < count; i++) {
      u8* r = block.data() + u64(i) * rs;
      u32 id = first + i + 1;
      std::memcpy(r, &id, 4);
      r[kZTB_RECHEADER_FILLED] = 1;
      PutText(r, kNAME, _Name(first + i));
      PutText(r, kPATH, _Path(first + i));
      Put(r, kSIZE, 1000 + first + i);
      Put(r, kDUR, 25 * (first + i));
      Put(r, kKIND, (first + i) % 5);
    }
    return block;
  }
  bool Insert(const std::vector<u8>& block, u32 count) {
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kMEDIA, kZTB_JOB_INSERT);
    job->storedLayout = 1;
    job->records = MEM_COPY_MEM(block.data(), u32(block.size()), kMEM_PTR);
    job->ownsRecords = 1;
    job->count = count;
    job->state |= kZTB_JS_SYNC;
    return _ZTB_JOB_EXECUTE_SYNC(job) != 0;
  }
  static inline u32 gFound = 0;
  static void _RECEIVE(ZTBJOB*, void* records, u32 count, u8, u32) {
    gFound += count;
    MEM_DISPOSE_PTR(&records);
  }
  u32 Query(ZTBQUERY* q) {
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kMEDIA, kZTB_JOB_QUERY);
    job->storedLayout = 1;
    job->chunkBytes = 32768;
    job->query = q;
    job->queryBorrowed = 1;
    job->receive = _RECEIVE;
    job->state |= kZTB_JS_SYNC;
    u32 before = gFound;
    _ZTB_JOB_EXECUTE_SYNC(job);
    for (u16 i = 0; i < q->keyCount; i++) _ZTB_QUERY_GET_Nth_KEY(q, i)->flags &= ~u32(kZTB_QK_ANSWERED);
    return gFound - before;
  }
};

// ---- SQLite ----

struct Lite {
  sqlite3* db = nullptr;
  explicit Lite(const char* name) {
    std::string path = _Home() + "/" + name + ".sqlite";
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    sqlite3_open(path.c_str(), &db);
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE media(id INTEGER PRIMARY KEY, name TEXT, path TEXT, size INTEGER, duration INTEGER, kind INTEGER)");
    Exec("CREATE INDEX media_name ON media(name)");
  }
  ~Lite() { sqlite3_close(db); }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void Insert(u32 first, u32 count) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO media VALUES(?,?,?,?,?,?)", -1, &s, nullptr);
    for (u32 i = first; i < first + count; i++) {
      std::string n = _Name(i), p = _Path(i);
      sqlite3_bind_int64(s, 1, i + 1);
      sqlite3_bind_text(s, 2, n.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, p.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 4, 1000 + i);
      sqlite3_bind_int64(s, 5, 25 * i);
      sqlite3_bind_int64(s, 6, i % 5);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  u32 Count(sqlite3_stmt* s) {
    u32 n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(s, 2));
      n++;
    }
    sqlite3_reset(s);
    return n;
  }
};

void _Report(benchmark::State& state, double ours, double lite) {
  state.SetIterationTime(ours);
  state.counters["ztb_s"] = ours;
  state.counters["sqlite_s"] = lite;
  state.counters["ratio"] = lite > 0 ? ours / lite : 0;
}

void BM_Insert100kInOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    Engine e("Ins");
    std::vector<u8> block = e.Records(0, kRECORDS);
    auto a = std::chrono::steady_clock::now();
    bool ok = e.Insert(block, kRECORDS);
    double ours = _Seconds(a);
    Lite l("ins");
    a = std::chrono::steady_clock::now();
    l.Exec("BEGIN");
    l.Insert(0, kRECORDS);
    l.Exec("COMMIT");
    double lite = _Seconds(a);
    if (!ok) state.SkipWithError("insert failed");
    _Report(state, ours, lite);
  }
}
BENCHMARK(BM_Insert100kInOneTransaction)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Lookups100k(benchmark::State& state, bool byName) {
  for (auto _ : state) {
    Engine e("Look");
    e.Insert(e.Records(0, kRECORDS), kRECORDS);
    Lite l("look");
    l.Exec("BEGIN");
    l.Insert(0, kRECORDS);
    l.Exec("COMMIT");
    u32 found = 0;
    ZTBQUERY* q = ZTB_QUERY_NEW(&e.t->stored);
    Str255 name;
    auto a = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kLOOKUPS; i++) {
      u32 k = (i * 31u) % kRECORDS;
      ZTB_QUERY_CLEAR(q);
      if (byName) {
        QV_PSTR_FROM_C(name, _Name(k).c_str(), 63);
        ZTB_QUERY_SET_KEY_VALUE(q, kNAME, 4, name, nullptr);
      } else {
        u32 id = k + 1;
        ZTB_QUERY_SET_KEY_VALUE(q, FOURCC("NULL"), 4, &id, nullptr);
      }
      found += e.Query(q);
    }
    double ours = _Seconds(a);
    ZTB_QUERY_DISPOSE(&q);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(l.db, byName ? "SELECT * FROM media WHERE name=?" : "SELECT * FROM media WHERE id=?", -1, &s,
                       nullptr);
    u32 liteFound = 0;
    a = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kLOOKUPS; i++) {
      u32 k = (i * 31u) % kRECORDS;
      std::string n = _Name(k);
      if (byName) sqlite3_bind_text(s, 1, n.c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_int64(s, 1, k + 1);
      liteFound += l.Count(s);
    }
    double lite = _Seconds(a);
    sqlite3_finalize(s);
    if (found != liteFound) state.SkipWithError("the engines found different records");
    state.counters["found"] = found;
    _Report(state, ours, lite);
  }
}
BENCHMARK_CAPTURE(BM_Lookups100k, ByIndexedName, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lookups100k, ById, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SingleRecordTransactions(benchmark::State& state) {
  for (auto _ : state) {
    Engine e("Single");
    auto a = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kSINGLES; i++) e.Insert(e.Records(i, 1), 1);
    double ours = _Seconds(a);
    Lite l("single");
    a = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kSINGLES; i++) l.Insert(i, 1);
    double lite = _Seconds(a);
    _Report(state, ours, lite);
  }
}
BENCHMARK(BM_SingleRecordTransactions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
