// The stream windows' cost. Router Status: a frame's idle pass of a program whose built-in router
// has 200 source ports, each pushing a block of a size that changes every second, so that every
// second the rates change and the shown tree is redrawn; beside the same pass of a router made
// without a window (as under --no-ui), where the pass has no window idle. Video monitor: a decoded
// 720 x 576 picture drawn scaled into the monitor's window 4911 (360 x 288) as the node draws it,
// through the window services; beside the bare scaled copy of the same pixels into a surface of
// that size. x_baseline is our time over the baseline's, sampled back to back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/n_controls.h"
#include "framework/mac.h"
#include "framework/qv_async.h"
#include "platform/os_surface.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "support/ratio.h"
#include "support/temp_home.h"
#include "support/window_layer.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr int kPORTS = 200;
constexpr int kPASSES_A_SECOND = 60;

u32 _QUIET(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

struct Routers {
  GVR_ROUTER* shown = nullptr;     // the built-in router, its status window shown
  GVR_ROUTER* headless = nullptr;  // a router without a window
  std::vector<GVR_SOCKET*> shownPorts, headlessPorts;
  std::vector<u8> block = std::vector<u8>(4096, 1);
  u32 pass = 0;
};

void _PORTS(GvrRouterId router, std::vector<GVR_SOCKET*>* out) {
  for (int i = 0; i < kPORTS; ++i) {
    GvrSocketDescription d{};
    QV_PSTR_FROM_C(d.name, ("Port " + std::to_string(i)).c_str());
    d.dataFormat = i % 2 ? FOURCC("radi") : FOURCC("dv25");
    d.ownerCode = FOURCC("BNCH");
    GVR_SOCKET* s = GVR_SOCKET_REGISTER(router, kGVR_OUTPUT, 2, &d, 0, _QUIET, 0);
    if (!s) std::abort();
    out->push_back(s);
  }
}

Routers& _R() {
  static Routers r = [] {
    Routers x;
    char t[] = "/tmp/tavik-streamwin-XXXXXX";
    _Mac_STARTUP(MakeTempHome(t));
    BENCH_WINDOW_LAYER_UP();
    N_CONTROLS_INSTALL();
    QV_UI_INSTALL(QV_UI_TABLE());
    x.shown = GVR_ROUTER_GET(0);
    if (!x.shown || !x.shown->window) std::abort();
    QV_WIND_SHOW(x.shown->window);
    _PORTS(kGVR_BUILT_IN_ROUTER, &x.shownPorts);
    QV_UI_INSTALL(nullptr);  // made as under --no-ui: no window
    Str255 name;
    QV_PSTR_FROM_C(name, "Headless Router");
    x.headless = GVR_ROUTER_NEW(name);
    QV_UI_INSTALL(QV_UI_TABLE());
    if (!x.headless || x.headless->window) std::abort();
    _PORTS(GvrRouterId(x.headless), &x.headlessPorts);
    return x;
  }();
  return r;
}

// One frame's pass: every port pushes; once a second the rates are latched (their sizes change
// with the second, so every rate changes); the shown router's window then redraws at its idle.
void _PASS(GVR_ROUTER* router, std::vector<GVR_SOCKET*>& ports, bool windows) {
  Routers& r = _R();
  const u32 second = r.pass / kPASSES_A_SECOND;
  for (size_t i = 0; i < ports.size(); ++i)
    GVR_SOCKET_PUSH_DATA(ports[i], r.block.data(), u32(512 + (second + i) % 7 * 512), kGVR_PUSH_STD, nullptr);
  _GVR_IDLE(nullptr);
  if (r.pass % kPASSES_A_SECOND == 0) _GVR_ROUTER_TASKS(0, router);
  if (windows) _QV_WIND_IDLE_ALL();
  benchmark::ClobberMemory();
}
void _Shown() {
  Routers& r = _R();
  _PASS(r.shown, r.shownPorts, true);
  ++r.pass;
}
void _Headless() {
  Routers& r = _R();
  _PASS(r.headless, r.headlessPorts, false);
  ++r.pass;
}

void BM_RouterStatusIdleNoUi(benchmark::State& state) {
  for (auto _ : state) _Headless();
}
void BM_RouterStatusIdleShown(benchmark::State& state) {
  for (auto _ : state) _Shown();
  state.counters["x_baseline"] = BENCH_RATIO(_Shown, _Headless, 600);
}

// ---- the video monitor's picture ----

struct Pictures {
  OS_SURFACE* picture = nullptr;  // a decoded frame
  OS_SURFACE* bare = nullptr;     // the bare copy's target
  QVWIND* monitor = nullptr;      // window 4911 at the size the node gives it
  QVRECT source{0, 0, 576, 720}, dest{0, 0, 288, 360};
};

Pictures& _P() {
  static Pictures p = [] {
    _R();
    Pictures x;
    x.picture = OS_SURF_NEW(720, 576, 32);
    x.bare = OS_SURF_NEW(360, 288, 32);
    if (!x.picture || !x.bare) std::abort();
    for (int y = 0; y < 576; ++y)
      OS_SURF_FILL_RGB(x.picture, OS_RECT{i16(y), 0, i16(y + 1), 720}, OS_RGB{u16(y * 113), u16(y * 57), u16(y * 31)});
    const QVUISERVICES* ui = QV_UI_TABLE();
    x.monitor = ui->windowNewExt(4911, 73, nullptr, nullptr, 0);
    if (!x.monitor) std::abort();
    ui->viewSetSize(x.monitor, 360, 288);
    QV_WIND_SHOW(x.monitor);
    return x;
  }();
  return p;
}

void _Draw() {
  Pictures& p = _P();
  QV_UI_TABLE()->viewCopyPicture(p.monitor, p.picture, &p.source, &p.dest);
  benchmark::ClobberMemory();
}
void _Bare() {
  Pictures& p = _P();
  OS_SURF_COPYBITS(p.picture, p.bare, OS_RECT{0, 0, 576, 720}, OS_RECT{0, 0, 288, 360}, false, nullptr);
  benchmark::ClobberMemory();
}

void BM_MonitorPictureBareCopy(benchmark::State& state) {
  for (auto _ : state) _Bare();
  state.SetItemsProcessed(state.iterations());
}
void BM_MonitorPictureInto4911(benchmark::State& state) {
  for (auto _ : state) _Draw();
  state.SetItemsProcessed(state.iterations());
  state.counters["x_baseline"] = BENCH_RATIO(_Draw, _Bare, 200);
}

BENCHMARK(BM_RouterStatusIdleNoUi);
BENCHMARK(BM_RouterStatusIdleShown);
BENCHMARK(BM_MonitorPictureBareCopy);
BENCHMARK(BM_MonitorPictureInto4911);

}  // namespace
