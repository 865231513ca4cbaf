// The engine beside SQLite on the server's media-file shape (name, path, size, duration, kind),
// both durable (the engine's record files flushed when a job ends, its indexes rebuilt from them
// after an unclean end; SQLite with synchronous=FULL, in WAL mode, its fast durable mode, and with
// its rollback journal), in the same run: 100000 records inserted in one transaction, 100000
// look-ups by the indexed name and by record id, 100 range queries of 1000 records by name, 1000
// single-record transactions, the rebuild of three indexes over 100000 records at a mount
// after an unclean end (SQLite: REINDEX), and the mount after a clean end, which proves the same
// indexes against the records before it trusts them (SQLite: PRAGMA integrity_check). Both sides' records are built before the clock starts.
// Each benchmark reports the seconds of each and the ratio engine / SQLite in WAL mode (below 1:
// the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_curs.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "db/ztb_job_query.h"
#include "db/ztb_query.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "support/temp_home.h"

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
    std::string d = MakeTempHome(t);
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
  // threeIndexes: size and kind are indexed beside the name.
  explicit Engine(const char* name, bool threeIndexes = false) {
    std::filesystem::remove_all(_Home() + "/" + name);
    QVFSSPEC home{};
    FT_SPEC_FROM_HOST_PATH(_Home(), &home, 1);
    Str255 n, tn, f;
    QV_PSTR_FROM_C(n, name);
    QV_PSTR_FROM_C(tn, "Media");
    base = ZTB_BASE_NEW(&home, n, FOURCC("BNCH"));
    const u32 more = threeIndexes ? u32(kZTB_FF_INDEXED) : 0;
    ZTB_BASE_TABLE_CREATE_BEGIN(base, tn, kMEDIA);
    auto field = [&](u32 id, const char* fname, u16 type, u32 flags) {
      QV_PSTR_FROM_C(f, fname);
      ZTB_BASE_TABLE_CREATE_FIELD(base, kMEDIA, id, f, type, 0, flags);
    };
    field(kNAME, "Name", kZTB_FT_STR63, kZTB_FF_INDEXED);
    field(kPATH, "Path", kZTB_FT_STR255, 0);
    field(kSIZE, "Size", kZTB_FT_U32, more);
    field(kDUR, "Duration", kZTB_FT_U32, 0);
    field(kKIND, "Kind", kZTB_FT_U32, more);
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

// The rows' texts, made once before any clock starts.
const std::vector<std::pair<std::string, std::string>>& _Rows() {
  static const std::vector<std::pair<std::string, std::string>> rows = [] {
    std::vector<std::pair<std::string, std::string>> r;
    for (u32 i = 0; i < kRECORDS; i++) r.emplace_back(_Name(i), _Path(i));
    return r;
  }();
  return rows;
}

struct Lite {
  sqlite3* db = nullptr;
  // wal: journal_mode=WAL with synchronous=FULL; otherwise the rollback journal.
  Lite(const char* name, bool wal, bool threeIndexes = false) {
    std::string path = _Home() + "/" + name + (wal ? "-wal" : "-rb") + ".sqlite";
    for (const char* tail : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + tail);
    sqlite3_open(path.c_str(), &db);
    if (wal) Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE media(id INTEGER PRIMARY KEY, name TEXT, path TEXT, size INTEGER, duration INTEGER, kind INTEGER)");
    Exec("CREATE INDEX media_name ON media(name)");
    if (threeIndexes) {
      Exec("CREATE INDEX media_size ON media(size)");
      Exec("CREATE INDEX media_kind ON media(kind)");
    }
  }
  ~Lite() { sqlite3_close(db); }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void Insert(u32 first, u32 count) {
    const auto& rows = _Rows();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO media VALUES(?,?,?,?,?,?)", -1, &s, nullptr);
    for (u32 i = first; i < first + count; i++) {
      sqlite3_bind_int64(s, 1, i + 1);
      sqlite3_bind_text(s, 2, rows[i].first.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 3, rows[i].second.c_str(), -1, SQLITE_STATIC);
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

void _Report(benchmark::State& state, double ours, double wal, double rollback) {
  state.SetIterationTime(ours);
  state.counters["ztb_s"] = ours;
  state.counters["sqlite_wal_s"] = wal;
  state.counters["sqlite_rollback_s"] = rollback;
  state.counters["ratio"] = wal > 0 ? ours / wal : 0;
}

// Seconds SQLite takes for fn, in WAL mode and with its rollback journal; setup runs before the clock.
template <typename S, typename F>
std::pair<double, double> _LiteBoth(const char* name, bool threeIndexes, S setup, F fn) {
  double secs[2] = {0, 0};
  for (int wal = 1; wal >= 0; wal--) {
    Lite l(name, wal != 0, threeIndexes);
    setup(l);
    auto a = std::chrono::steady_clock::now();
    fn(l);
    secs[wal ? 0 : 1] = _Seconds(a);
  }
  return {secs[0], secs[1]};
}

void _LiteFill(Lite& l) {
  l.Exec("BEGIN");
  l.Insert(0, kRECORDS);
  l.Exec("COMMIT");
}

void BM_Insert100kInOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    Engine e("Ins");
    std::vector<u8> block = e.Records(0, kRECORDS);
    auto a = std::chrono::steady_clock::now();
    bool ok = e.Insert(block, kRECORDS);
    double ours = _Seconds(a);
    _Rows();
    auto lite = _LiteBoth("ins", false, [](Lite&) {}, _LiteFill);
    if (!ok) state.SkipWithError("insert failed");
    _Report(state, ours, lite.first, lite.second);
  }
}
BENCHMARK(BM_Insert100kInOneTransaction)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Lookups100k(benchmark::State& state, bool byName) {
  for (auto _ : state) {
    Engine e("Look");
    e.Insert(e.Records(0, kRECORDS), kRECORDS);
    const auto& rows = _Rows();
    std::vector<std::array<u8, 256>> names(kLOOKUPS);
    for (u32 i = 0; i < kLOOKUPS; i++) QV_PSTR_FROM_C(names[i].data(), rows[(i * 31u) % kRECORDS].first.c_str(), 63);
    u32 found = 0;
    ZTBQUERY* q = ZTB_QUERY_NEW(&e.t->stored);
    auto a = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kLOOKUPS; i++) {
      u32 k = (i * 31u) % kRECORDS;
      ZTB_QUERY_CLEAR(q);
      if (byName) {
        ZTB_QUERY_SET_KEY_VALUE(q, kNAME, 4, names[i].data(), nullptr);
      } else {
        u32 id = k + 1;
        ZTB_QUERY_SET_KEY_VALUE(q, FOURCC("NULL"), 4, &id, nullptr);
      }
      found += e.Query(q);
    }
    double ours = _Seconds(a);
    ZTB_QUERY_DISPOSE(&q);
    u32 liteFound = 0;
    sqlite3_stmt* s = nullptr;
    auto lite = _LiteBoth("look", false, [&](Lite& l) {
      _LiteFill(l);
      sqlite3_prepare_v2(l.db, byName ? "SELECT * FROM media WHERE name=?" : "SELECT * FROM media WHERE id=?", -1, &s,
                         nullptr);
      liteFound = 0;
    }, [&](Lite& l) {
      for (u32 i = 0; i < kLOOKUPS; i++) {
        u32 k = (i * 31u) % kRECORDS;
        if (byName) sqlite3_bind_text(s, 1, rows[k].first.c_str(), -1, SQLITE_STATIC);
        else sqlite3_bind_int64(s, 1, k + 1);
        liteFound += l.Count(s);
      }
      sqlite3_finalize(s);
    });
    if (found != liteFound) state.SkipWithError("the engines found different records");
    state.counters["found"] = found;
    _Report(state, ours, lite.first, lite.second);
  }
}
BENCHMARK_CAPTURE(BM_Lookups100k, ByIndexedName, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lookups100k, ById, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SingleRecordTransactions(benchmark::State& state) {
  for (auto _ : state) {
    Engine e("Single");
    std::vector<std::vector<u8>> records;
    for (u32 i = 0; i < kSINGLES; i++) records.push_back(e.Records(i, 1));
    _Rows();
    auto a = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kSINGLES; i++) e.Insert(records[i], 1);
    double ours = _Seconds(a);
    auto lite = _LiteBoth("single", false, [](Lite&) {}, [](Lite& l) {
      for (u32 i = 0; i < kSINGLES; i++) l.Insert(i, 1);
    });
    _Report(state, ours, lite.first, lite.second);
  }
}
BENCHMARK(BM_SingleRecordTransactions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100 queries for the records whose name lies in a range holding 1000 of them.
void BM_RangeQueries1000(benchmark::State& state) {
  constexpr u32 kRANGES = 100, kWIDE = 1000;
  for (auto _ : state) {
    Engine e("Range");
    e.Insert(e.Records(0, kRECORDS), kRECORDS);
    std::vector<std::string> sorted;
    for (const auto& r : _Rows()) sorted.push_back(r.first);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::array<u8, 256>> froms(kRANGES), tos(kRANGES);
    for (u32 i = 0; i < kRANGES; i++) {
      u32 from = (i * 997u) % (kRECORDS - kWIDE);
      QV_PSTR_FROM_C(froms[i].data(), sorted[from].c_str(), 63);
      QV_PSTR_FROM_C(tos[i].data(), sorted[from + kWIDE - 1].c_str(), 63);
    }
    ZTBQUERY* q = ZTB_QUERY_NEW(&e.t->stored);
    u32 found = 0;
    auto a = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kRANGES; i++) {
      ZTB_QUERY_CLEAR(q);
      ZTB_QUERY_SET_KEY_VALUE(q, kNAME, kZTB_QOP_RANGE, froms[i].data(), tos[i].data());
      found += e.Query(q);
    }
    double ours = _Seconds(a);
    ZTB_QUERY_DISPOSE(&q);
    u32 liteFound = 0;
    sqlite3_stmt* s = nullptr;
    auto lite = _LiteBoth("range", false, [&](Lite& l) {
      _LiteFill(l);
      sqlite3_prepare_v2(l.db, "SELECT * FROM media WHERE name BETWEEN ? AND ?", -1, &s, nullptr);
      liteFound = 0;
    }, [&](Lite& l) {
      for (u32 i = 0; i < kRANGES; i++) {
        u32 from = (i * 997u) % (kRECORDS - kWIDE);
        sqlite3_bind_text(s, 1, sorted[from].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, sorted[from + kWIDE - 1].c_str(), -1, SQLITE_STATIC);
        liteFound += l.Count(s);
      }
      sqlite3_finalize(s);
    });
    if (found != liteFound || found != kRANGES * kWIDE) state.SkipWithError("the engines found different records");
    state.counters["found"] = found;
    _Report(state, ours, lite.first, lite.second);
  }
}
BENCHMARK(BM_RangeQueries1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A mount after an unclean end whose index files are gone: the name, size and kind indexes and
// the id index rebuilt from 100000 records. SQLite: REINDEX of its three indexes.
void BM_IndexRebuildAfterUncleanEnd(benchmark::State& state) {
  for (auto _ : state) {
    double ours = 0;
    {
      Engine e("Rebuild", true);
      e.Insert(e.Records(0, kRECORDS), kRECORDS);
    }
    for (const auto& f : std::filesystem::directory_iterator(_Home() + "/Rebuild/Media")) {
      if (f.path().extension() == ".idx") std::filesystem::remove(f.path());
    }
    QV_CORE_VAR_REGISTER(reinterpret_cast<ConstStringPtr>("\x0a" "Crashcheck"), 9, 1);
    QVFSSPEC home{};
    FT_SPEC_FROM_HOST_PATH(_Home(), &home, 1);
    Str255 n, tn;
    QV_PSTR_FROM_C(n, "Rebuild");
    QV_PSTR_FROM_C(tn, "Media");
    ZTBBASE* base = ZTB_BASE_NEW(&home, n, FOURCC("BNCH"));
    auto a = std::chrono::steady_clock::now();
    bool ok = ZTB_BASE_TABLE_MOUNT(base, tn, kMEDIA);
    ours = _Seconds(a);
    ZTBTABLE* t = ok ? _ZTB_BASE_TABLE_FIND(base, kMEDIA) : nullptr;
    u32 entries = 0;
    for (ZTBINDEX* i = t ? t->indexes : nullptr; i; i = i->next) entries += _ZTB_IDX_COUNT(i);
    ZTB_BASE_KILL(&base);
    QV_CORE_VAR_UNREGISTER(9);
    auto lite = _LiteBoth("rebuild", true, _LiteFill, [](Lite& l) { l.Exec("REINDEX media"); });
    if (entries != 4 * kRECORDS) state.SkipWithError("the indexes were not rebuilt");
    _Report(state, ours, lite.first, lite.second);
  }
}
BENCHMARK(BM_IndexRebuildAfterUncleanEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A mount after a clean end: the name, size and kind indexes and the id index over 100000
// records are held against the records, entry by entry, before they are trusted. SQLite: PRAGMA
// integrity_check, which holds its three indexes against its table.
void BM_MountProvesIndexesAfterCleanEnd(benchmark::State& state) {
  for (auto _ : state) {
    {
      Engine e("Proof", true);
      e.Insert(e.Records(0, kRECORDS), kRECORDS);
    }
    QVFSSPEC home{};
    FT_SPEC_FROM_HOST_PATH(_Home(), &home, 1);
    Str255 n, tn;
    QV_PSTR_FROM_C(n, "Proof");
    QV_PSTR_FROM_C(tn, "Media");
    ZTBBASE* base = ZTB_BASE_NEW(&home, n, FOURCC("BNCH"));
    auto a = std::chrono::steady_clock::now();
    bool ok = ZTB_BASE_TABLE_MOUNT(base, tn, kMEDIA);
    double ours = _Seconds(a);
    ZTBTABLE* t = ok ? _ZTB_BASE_TABLE_FIND(base, kMEDIA) : nullptr;
    u32 entries = 0;
    for (ZTBINDEX* i = t ? t->indexes : nullptr; i; i = i->next) entries += _ZTB_IDX_COUNT(i);
    ZTB_BASE_KILL(&base);
    auto lite = _LiteBoth("proof", true, _LiteFill, [](Lite& l) { l.Exec("PRAGMA integrity_check"); });
    if (entries != 4 * kRECORDS) state.SkipWithError("the indexes were not mounted whole");
    _Report(state, ours, lite.first, lite.second);
  }
}
BENCHMARK(BM_MountProvesIndexesAfterCleanEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a query costs per record it finds, at 1000, 10000 and 100000 records: the synchronous
// query of a cursor by an indexed field (a fifth of the records), and a range through the query
// job (a tenth). The time per found record should stay flat across the sizes. (No SQLite
// figure: this measures the engine's growth, not a race.)
void BM_QueryPerFoundRecord(benchmark::State& state) {
  const u32 n = u32(state.range(0));
  // Each size finds about 200000 records per round; the best of five rounds counts, so that a
  // busy machine does not decide the figure.
  const u32 repeats = std::max<u32>(1, 1000000 / n);
  for (auto _ : state) {
    Engine e("Scale", true);
    e.Insert(e.Records(0, n), n);
    u32 kind = 3;
    ZTBQUERY* q = ZTB_QUERY_NEW(&e.t->stored);
    u32 from = 1000 + n / 3, to = from + n / 10 - 1;
    ZTB_QUERY_SET_KEY_VALUE(q, kSIZE, kZTB_QOP_RANGE, &from, &to);
    double cursor = 1e9, job = 1e9;
    bool right = true;
    for (int round = 0; round < 5; round++) {
      auto a = std::chrono::steady_clock::now();
      for (u32 k = 0; k < repeats; k++) {
        ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD(FOURCC("BNCH"), kMEDIA, nullptr, kKIND, &kind, kZTB_CF_STORED);
        right = right && c && ZTB_CURS_RECORD_COUNT(c, 0) == n / 5;
        ZTB_CURS_DISPOSE(&c);
      }
      cursor = std::min(cursor, _Seconds(a) / (double(repeats) * (n / 5)));
      a = std::chrono::steady_clock::now();
      for (u32 k = 0; k < repeats; k++) right = right && e.Query(q) == n / 10;
      job = std::min(job, _Seconds(a) / (double(repeats) * (n / 10)));
    }
    ZTB_QUERY_DISPOSE(&q);
    if (!right) state.SkipWithError("the queries found other records");
    state.SetIterationTime(cursor + job);
    state.counters["cursor_us_per_found"] = cursor * 1e6;
    state.counters["job_us_per_found"] = job * 1e6;
  }
}
BENCHMARK(BM_QueryPerFoundRecord)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
