// Scrolling a table window over 100000 records of a remote cursor: the base sits behind a message
// server on a loopback port, the cursor on a message client of the same process, its found set
// holding every record after one query. A step is what a user's Page Down does: the row view's
// bar moves one page, the list draws the page's cells from the cursor (one text per field, eight
// columns), and the element's idle copies it to the window; at the bottom Home goes back to the
// top. Beside it, the plain fetch of the same rows: the page's record ids asked of the server by a
// second remote cursor, waiting for the records (one round trip a page), and the page's cell texts
// read out of the cursor without drawing. pages_per_s counts drawn or fetched pages a second;
// x_fetch is our page's time over the fetch's, back to back. The engine runs on one thread, so the
// server is served from inside the client's own service, as the remote cursor tests do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/n_controls.h"
#include "controls/n_rv.h"
#include "db/ztb_base.h"
#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_wind.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_server.h"
#include "support/ratio.h"
#include "support/temp_home.h"
#include "support/window_layer.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kRECORDS = 100000;
constexpr u32 kCLIPS = FOURCC("Clip");
constexpr u32 kFIELDS[] = {FOURCC("Name"), FOURCC("Size"), FOURCC("Kind"), FOURCC("Rate"),
                           FOURCC("Path"), FOURCC("Live"), FOURCC("TC  "), FOURCC("Note")};
constexpr u16 kTYPES[] = {kZTB_FT_STR63, kZTB_FT_U32,  kZTB_FT_U16,      kZTB_FT_DOUBLE,
                          kZTB_FT_STR255, kZTB_FT_BOOL, kZTB_FT_TIMECODE, kZTB_FT_STR31};
constexpr const char* kNAMES[] = {"Name", "Size", "Kind", "Rate", "Path", "Live", "Time code", "Note"};

struct World {
  std::string home;
  ZTBBASE* base = nullptr;
  CLS_SERVER* server = nullptr;
  CLS_CLIENT* client = nullptr;
  CLS_PIPE_COUNT_FN count = nullptr;  // the client pipe's own
  bool serving = false;
  bool ready = false;
  ZTBCURSOR* shown = nullptr;    // the window's remote cursor, every record found
  ZTBCURSOR* fetcher = nullptr;  // the plain fetch's remote cursor
  QVWIND* window = nullptr;
  QVELEMENT* list = nullptr;
  NROWVIEW* rv = nullptr;
};
World* gW = nullptr;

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
  if (!ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 1;
}
void _CLIENT_STATUS(CLS_PIPE* pipe, i16 status, void*) {
  if (status != kCLS_PIPE_WAKEUP) ZTB_CLS_CLIENT_STATUS(pipe, status);
}

void _PUMP() {
  CLS_PIPE* p = gW->client->pipe;
  if (p && p->count != _SERVING_COUNT) {
    gW->count = p->count;
    p->count = _SERVING_COUNT;
  }
  CLS_CLIENT_IDLE(gW->client);
  _SERVE();
}

template <class F>
bool _PUMP_UNTIL(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    _PUMP();
  }
  return true;
}

bool _FILL(World& w) {
  Str255 t, n;
  QV_PSTR_FROM_C(t, "Clips");
  if (!ZTB_BASE_TABLE_CREATE_BEGIN(w.base, t, kCLIPS)) return false;
  for (std::size_t i = 0; i < std::size(kFIELDS); ++i) {
    QV_PSTR_FROM_C(n, kNAMES[i]);
    if (!ZTB_BASE_TABLE_CREATE_FIELD(w.base, kCLIPS, kFIELDS[i], n, kTYPES[i], 0, 0)) return false;
  }
  if (!ZTB_BASE_TABLE_CREATE_END(w.base, kCLIPS) || !ZTB_BASE_MOUNT(w.base)) return false;
  ZTB_BASE_SET_DURABLE(w.base, 0);  // filling is not what is measured
  ZTBCURSOR* c = ZTB_CURS_NEW(w.base->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  bool ok = c && ZTB_CURS_SELECTION_CREATE(c, kRECORDS, 1);
  for (u32 r = 0; ok && r < kRECORDS; ++r) {
    char text[64];
    std::snprintf(text, sizeof text, "Clip number %u of the day", r);
    Str255 p;
    QV_PSTR_FROM_C(p, text, 63);
    ok = ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kFIELDS[0], r, p, p[0] + 1u, 1) &&
         ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kFIELDS[1], r, r * 7) &&
         ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kFIELDS[2], r, r % 5);
    std::snprintf(text, sizeof text, "/media/day %u/clip %u.mov", r % 31, r);
    QV_PSTR_FROM_C(p, text, 255);
    ok = ok && ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kFIELDS[4], r, p, p[0] + 1u, 1);
  }
  ok = ok && ZTB_CURS_SELECTION_INSERT(c, 1);
  ZTB_CURS_DISPOSE(&c);
  return ok;
}

World* _WORLD() {
  static World w;
  if (gW) return gW->ready ? gW : nullptr;
  gW = &w;
  char t[] = "/tmp/tavik-tablebench-XXXXXX";
  w.home = MakeTempHome(t);
  if (!_Mac_STARTUP(w.home.c_str()) || !CLS_INIT()) return nullptr;
  BENCH_WINDOW_LAYER_UP();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  QVFSSPEC home{};
  FT_SPEC_FROM_HOST_PATH(w.home, &home, 1);
  Str255 n;
  QV_PSTR_FROM_C(n, "Remote");
  w.base = ZTB_BASE_NEW(&home, n, FOURCC("BNCH"));
  if (!w.base || !_FILL(w)) return nullptr;
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 2;
  w.server = CLS_SERVER_INIT(&st, _SERVER_DATA, nullptr, _SERVER_STATUS, nullptr, nullptr);
  w.client = w.server ? CLS_CLIENT_INIT(_CLIENT_DATA, nullptr, _CLIENT_STATUS, nullptr) : nullptr;
  if (!w.client) return nullptr;
  CLS_ADR a;
  CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(w.server->settings.tcpPort));
  if (!CLS_CLIENT_OPEN(w.client, &a) ||
      !_PUMP_UNTIL([&] { return w.client->pipe && (w.client->pipe->flags & kCLS_PIPE_F_BATCHING); }))
    return nullptr;
  // the window's cursor: every record found once, before the window opens on it
  w.shown = ZTB_CURS_NEW(w.base->baseId, kCLIPS, 0x40, w.client, nullptr, 0);
  w.fetcher = ZTB_CURS_NEW(w.base->baseId, kCLIPS, 0, w.client, nullptr, 0);
  if (!w.shown || !w.fetcher) return nullptr;
  ZTB_CURS_SET_QUERY(w.shown, ZTB_QUERY_NEW(&w.shown->desc));
  if (!ZTB_CURS_QUERY(w.shown, nullptr, 1) || w.shown->foundCount != kRECORDS) {
    std::fprintf(stderr, "the remote query found %u records\n", unsigned(w.shown->foundCount));
    return nullptr;
  }
  w.window = static_cast<QVWIND*>(ZTB_UI_WIND_ATTACH(w.shown, nullptr, 0xFFFFFFFFu, 7, 0));
  if (!w.window) return nullptr;
  u16 width = 900, height = 600;  // as a user sizes it: the list follows
  _ZTB_UI_WIND_CLEANUP(w.window, &width, &height);
  QV_VIEW_SET_SIZE(w.window->view, width, height, 1);
  _QV_WIND_IDLE_ALL();
  w.list = QV_ELEMENT_FIND_BY_INDEX(w.window->elements, kZTB_UI_LIST);
  w.rv = w.list ? static_cast<NROWVIEW*>(w.list->controlState) : nullptr;
  if (!w.rv || w.rv->rowCount != kRECORDS || !w.rv->shownRows) return nullptr;
  w.ready = true;
  return &w;
}

// One page down (Home at the bottom), drawn and copied to the window.
void _PAGE() {
  World& w = *gW;
  const bool bottom = w.rv->firstRow + 2 * w.rv->shownRows >= w.rv->rowCount;
  QV_ELEMENT_DISPATCH_MESSAGE(w.list, kQVELEM_MSG_KEY, bottom ? 1 : 12, 0, 0);
  QV_ELEMENT_DISPATCH_MESSAGE(w.list, kQVELEM_MSG_IDLE, 0, 0, 0);
  benchmark::ClobberMemory();
}

// The rows the page after the current one shows, fetched from the server.
void _FETCH() {
  World& w = *gW;
  static u32 first = 0;
  const u32 n = w.rv->shownRows;
  first = first + 2 * n >= kRECORDS ? 0 : first + n;
  std::vector<u32> ids(n);
  for (u32 i = 0; i < n; ++i) ids[i] = ZTB_CURS_RECORD_GET_ID(w.shown, 0, first + i);
  ZTB_CURS_DATA_DISPOSE(w.fetcher, 0);  // the last page's rows go
  const bool ok = ZTB_CURS_FETCH_BY_ID(w.fetcher, ids.data(), n, 1, 0);
  if (!ok || w.fetcher->foundCount != n) {
    std::fprintf(stderr, "the fetch of %u rows from %u gave %u (%d)\n", unsigned(n), unsigned(first),
                 unsigned(w.fetcher->foundCount), int(ok));
    std::abort();
  }
  benchmark::ClobberMemory();
}

// The page's cell texts as the drawing asks for them, without drawing.
void _TEXTS() {
  World& w = *gW;
  static u32 first = 0;
  const u32 n = w.rv->shownRows;
  first = first + 2 * n >= kRECORDS ? 0 : first + n;
  Str255 text;
  u32 length = 0;
  for (u32 r = first; r < first + n; ++r)
    for (u32 id : kFIELDS) {
      ZTB_CURS_DATA_TO_STRING(w.shown, 0, id, r, text);
      length += text[0];
    }
  benchmark::DoNotOptimize(length);
}

template <void (*Step)()>
void _RUN(benchmark::State& state, bool ratio) {
  if (!_WORLD()) {
    state.SkipWithError("no remote cursor or no window");
    return;
  }
  for (auto _ : state) Step();
  state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["rows_per_page"] = double(gW->rv->shownRows);
  if (ratio) state.counters["x_fetch"] = BENCH_RATIO(_PAGE, _FETCH, 100);
}

void BM_TableWindowPageDown(benchmark::State& state) { _RUN<_PAGE>(state, true); }
void BM_RemoteFetchOfThePage(benchmark::State& state) { _RUN<_FETCH>(state, false); }
void BM_CellTextsOfThePage(benchmark::State& state) { _RUN<_TEXTS>(state, false); }
BENCHMARK(BM_TableWindowPageDown)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RemoteFetchOfThePage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CellTextsOfThePage)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
