// What the remote database protocol costs beside a local cursor doing the same work: a query
// returning 10000 records of a small table (three fields, records of about 100 bytes) timed until
// the cursor's end message, and one single-record insert waiting for its completion. The serving
// base sits behind a message server on a loopback port and the remote cursors on a message client
// of the same process. The engine runs on one thread, so the server is served from inside the
// client's own service: every look of the client at its line first runs one pass of the message
// server and of the bases, as the remote cursor tests do. Inserts are timed on a base with
// durability off, so that the figures are of the path and not of the disk, and on a durable one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "db/ztb_base.h"
#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "db/ztb_query.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_server.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kRECORDS = 10000;
constexpr u32 kFOUND = FOURCC("Clip");   // the queried table, kRECORDS records
constexpr u32 kADDED = FOURCC("Logs");   // the table the inserts go to
constexpr u32 kNAME = FOURCC("Name"), kSIZE = FOURCC("Size"), kKIND = FOURCC("Kind");
constexpr u32 kID_FIELD = FOURCC("NULL");
constexpr u32 kID_BLOCK = 50000;         // new ids reserved at a time, outside the timing

// Cursor messages of interest, counted over every cursor.
u32 gEnded = 0;      // 9: a query ended
u32 gInserted = 0;   // 11 with success
u32 gResults = 0;    // results messages that reached the client
u32 gAnswers = 0;    // every message that reached the client

u32 _HOOK(ZTBCURSOR*, u16 message, ZTBCURSMSG* block, u32) {
  if (message == 9) gEnded++;
  if (message == 11 && block->w[0]) gInserted++;
  return 0;
}

struct World {
  std::string home;
  ZTBBASE* base = nullptr;
  CLS_SERVER* server = nullptr;
  CLS_CLIENT* client = nullptr;
  CLS_PIPE_COUNT_FN count = nullptr;  // the client pipe's own
  bool serving = false;
  bool ready = false;
};
World* gW = nullptr;

// One pass of the serving side: its listeners, its pipes, its bases' jobs.
void _SERVE() {
  if (gW->serving) return;
  gW->serving = true;
  _QV_CORE_YIELD_TO_CORE(0);
  CLS_SERVER_IDLE(gW->server);
  for (ZTBBASE* b = ZTB_BASE_GET_LIST(); b; b = b->next) _ZTB_BASE_IDLE(b);
  gW->serving = false;
}

bool _SERVING_COUNT(CLS_PIPE* pipe, u16* count) {
  _SERVE();
  return gW->count && gW->count(pipe, count);
}

u32 _SERVER_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!ZTB_CLS_SERVER_DATA(gW->server, code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 1;
}
void _SERVER_STATUS(CLS_PIPE* pipe, i16 status, void*) { ZTB_CLS_SERVER_STATUS(pipe, status); }
u32 _CLIENT_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  gAnswers++;
  if (code == kZTB_CLS_RESULTS) gResults++;
  if (!ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 1;
}
void _CLIENT_STATUS(CLS_PIPE* pipe, i16 status, void*) {
  if (status != kCLS_PIPE_WAKEUP) ZTB_CLS_CLIENT_STATUS(pipe, status);  // wake-ups come from the notifier
}

void _WRAP() {
  CLS_PIPE* p = gW->client->pipe;
  if (!p || p->count == _SERVING_COUNT) return;
  gW->count = p->count;
  p->count = _SERVING_COUNT;
}

void _PUMP() {
  _WRAP();
  CLS_CLIENT_IDLE(gW->client);
  _SERVE();
}

// Until cond holds, for at most ten seconds.
template <class F>
bool _PUMP_UNTIL(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    _PUMP();
  }
  return true;
}

bool _MAKE_TABLE(ZTBBASE* base, const char* name, u32 tableId) {
  Str255 t, n, s, k;
  QV_PSTR_FROM_C(t, name);
  QV_PSTR_FROM_C(n, "Name");
  QV_PSTR_FROM_C(s, "Size");
  QV_PSTR_FROM_C(k, "Kind");
  return ZTB_BASE_TABLE_CREATE_BEGIN(base, t, tableId) &&
         ZTB_BASE_TABLE_CREATE_FIELD(base, tableId, kNAME, n, kZTB_FT_STR63, 0, 0) &&
         ZTB_BASE_TABLE_CREATE_FIELD(base, tableId, kSIZE, s, kZTB_FT_U32, 0, 0) &&
         ZTB_BASE_TABLE_CREATE_FIELD(base, tableId, kKIND, k, kZTB_FT_U32, 0, 0) &&
         ZTB_BASE_TABLE_CREATE_END(base, tableId);
}

// Record n of a selection filled with a name and two numbers.
bool _FILL(ZTBCURSOR* c, u32 n) {
  char text[40];
  std::snprintf(text, sizeof text, "Clip number %u of the day", n);
  Str255 p;
  QV_PSTR_FROM_C(p, text, 63);
  return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kNAME, n, p, p[0] + 1u, 1) &&
         ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kSIZE, n, n * 7) && ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kKIND, n, n % 5);
}

// The base with both tables, the queried one filled; the server; the client connected to it.
World* _WORLD() {
  static World w;
  if (gW) return gW->ready ? gW : nullptr;
  gW = &w;
  char t[] = "/tmp/tavik-bench-XXXXXX";
  w.home = MakeTempHome(t);
  if (!_Mac_STARTUP(w.home.c_str()) || !CLS_INIT()) return nullptr;
  QVFSSPEC home{};
  FT_SPEC_FROM_HOST_PATH(w.home, &home, 1);
  Str255 n;
  QV_PSTR_FROM_C(n, "Remote");
  w.base = ZTB_BASE_NEW(&home, n, FOURCC("BNCH"));
  if (!w.base || !_MAKE_TABLE(w.base, "Clips", kFOUND) || !_MAKE_TABLE(w.base, "Logs", kADDED) ||
      !ZTB_BASE_MOUNT(w.base)) {
    return nullptr;
  }
  ZTB_BASE_SET_DURABLE(w.base, 0);  // filling is not what is measured
  ZTBCURSOR* c = ZTB_CURS_NEW(w.base->baseId, kFOUND, 0, nullptr, nullptr, 0);
  bool filled = c && ZTB_CURS_SELECTION_CREATE(c, kRECORDS, 1);
  for (u32 i = 0; filled && i < kRECORDS; i++) filled = _FILL(c, i);
  filled = filled && ZTB_CURS_SELECTION_INSERT(c, 1);
  ZTB_CURS_DISPOSE(&c);
  if (!filled) return nullptr;
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 2;
  w.server = CLS_SERVER_INIT(&st, _SERVER_DATA, nullptr, _SERVER_STATUS, nullptr, nullptr);
  w.client = w.server ? CLS_CLIENT_INIT(_CLIENT_DATA, nullptr, _CLIENT_STATUS, nullptr) : nullptr;
  if (!w.client) return nullptr;
  CLS_ADR a;
  CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(w.server->settings.tcpPort));
  if (!CLS_CLIENT_OPEN(w.client, &a)) return nullptr;
  // Wait for the handshake, so that the figures are of the protocol only.
  w.ready = _PUMP_UNTIL([&] { return w.client->pipe && (w.client->pipe->flags & kCLS_PIPE_F_BATCHING); });
  return w.ready ? &w : nullptr;
}

// A cursor on the table, remote over the client or local; none when it does not open.
ZTBCURSOR* _CURSOR(World* w, u32 tableId, bool remote) {
  return ZTB_CURS_NEW(w->base->baseId, tableId, 0, remote ? w->client : nullptr, _HOOK, 0);
}

void _CLOSE(ZTBCURSOR** c) {
  ZTB_CURS_DISPOSE(c);
  for (int i = 0; i < 50; i++) _PUMP();  // the close reaches the server before the next benchmark
}

// ---- a query of every record ----

// One query to its end: true when it ended once with every record found.
bool _QUERY(ZTBCURSOR* c) {
  const u32 ended = gEnded;
  return ZTB_CURS_QUERY(c, nullptr, 1) && gEnded == ended + 1 && c->foundCount == kRECORDS;
}

void _RUN_QUERY(benchmark::State& state, bool remote) {
  World* w = _WORLD();
  ZTBCURSOR* c = w ? _CURSOR(w, kFOUND, remote) : nullptr;
  if (!c) {
    state.SkipWithError("no world or no cursor");
    return;
  }
  ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
  const u32 results = gResults;
  for (auto _ : state) {
    if (!_QUERY(c)) {
      state.SkipWithError("the query did not end with every record");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRECORDS);
  state.counters["record_bytes"] = double(c->desc.recordSize);
  if (remote && state.iterations()) {
    state.counters["messages"] = double(gResults - results) / double(state.iterations());
  }
  _CLOSE(&c);
}

void BM_QueryLocal(benchmark::State& state) { _RUN_QUERY(state, false); }
void BM_QueryRemote(benchmark::State& state) { _RUN_QUERY(state, true); }
BENCHMARK(BM_QueryLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryRemote)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one insert with its completion ----

void _RUN_INSERT(benchmark::State& state, bool remote) {
  World* w = _WORLD();
  ZTBCURSOR* c = w ? _CURSOR(w, kADDED, remote) : nullptr;
  if (!c || !ZTB_CURS_SELECTION_CREATE(c, 1, 0) || !_FILL(c, 0)) {
    if (c) _CLOSE(&c);
    state.SkipWithError("no world or no cursor");
    return;
  }
  ZTB_BASE_SET_DURABLE(w->base, u8(state.range(0)));
  u32 next = 0, left = 0;
  const u32 answers = gAnswers;
  for (auto _ : state) {
    if (!left) {
      // Ids come from the server in blocks, as a client importing many records takes them.
      state.PauseTiming();
      next = ZTB_CURS_GET_NEW_IDS(c, kID_BLOCK);
      left = next && next != kZTB_NO_ID ? kID_BLOCK : 0;
      state.ResumeTiming();
      if (!left) {
        state.SkipWithError("no new ids");
        break;
      }
    }
    const u32 inserted = gInserted;
    if (!ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kID_FIELD, 0, next++) || !ZTB_CURS_SELECTION_INSERT(c, 1) ||
        gInserted != inserted + 1) {
      state.SkipWithError("the insert did not complete");
      break;
    }
    left--;
  }
  state.SetItemsProcessed(state.iterations());
  if (remote && state.iterations()) {
    state.counters["messages"] = double(gAnswers - answers) / double(state.iterations());  // id blocks included
  }
  ZTB_BASE_SET_DURABLE(w->base, 0);
  _CLOSE(&c);
}

void BM_InsertLocal(benchmark::State& state) { _RUN_INSERT(state, false); }
void BM_InsertRemote(benchmark::State& state) { _RUN_INSERT(state, true); }
BENCHMARK(BM_InsertLocal)->ArgName("durable")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InsertRemote)->ArgName("durable")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
