// The presenter on a display of its own (Xvfb, started here): frames a second presenting a
// 1920 x 1080 window whose content changes every frame (compose, find what changed, convert, put,
// and wait for the server to have it), beside a plain XPutImage of a ready image of the same size
// with the same wait; x_baseline is our time over the plain put's, sampled back to back. And the
// time from an XTEST press on a document's content to the view's message 1, p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "platform/os_event.h"
#include "platform/os_present.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "support/ratio.h"
#include "ui/qv_desktop.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
// Xlib last: its macros must not meet our names.
#include "support/xvfb.h"

namespace {

constexpr int kW = 1920, kH = 1080;
int gClicks = 0;

u32 Hook(QVVIEW*, u16 message, void*, std::uintptr_t) {
  gClicks += message == kQVVIEW_MSG_CLICK;
  return 0;
}

struct Setup {
  Xvfb x;
  OS_WINDOW* big = nullptr;
  XImage* ready = nullptr;
  Window plain = 0;
  QVVIEW* doc = nullptr;
  QVUISERVICES table{};
  int frame = 0;
  Setup() {
    if (!Xvfb::Installed() || !x.Start(kW + 40, kH + 80)) std::abort();
    ap.running = 1;
    ap.inFront = 1;
    ap.flags &= ~kAP_NO_UI;
    _QV_CORE_CREATE();
    _QV_PEN_INIT();
    if (!OS_PRESENT_OPEN(x.Name())) std::abort();
    _QV_DESKTOP_INIT();
    _QV_VIEW_INIT();
    QV_VIEW_OS_SERVICES(&table);
    QV_UI_INSTALL(&table);
    big = OS_WIN_NEW(kOS_WIN_PLAIN, 0, OS_RECT{30, 0, kH + 30, kW});
    if (!big) std::abort();
    OS_WIN_SHOW(big);
    OS_PRESENT_FLUSH();
    // the baseline: a window of the same size and an image ready in the server's format
    Display* d = x.D();
    plain = XCreateSimpleWindow(d, x.Root(), 0, 30, kW, kH, 0, 0, 0);
    XMapWindow(d, plain);
    char* data = static_cast<char*>(std::malloc(std::size_t(kW) * kH * 4));
    std::memset(data, 0x5A, std::size_t(kW) * kH * 4);
    ready = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), unsigned(DefaultDepth(d, DefaultScreen(d))), ZPixmap, 0,
                         data, kW, kH, 32, kW * 4);
    XSync(d, 0);
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

// One presented frame: the whole content changes, then the server has the pixels.
void _Present() {
  Setup& s = _S();
  const std::uint16_t c = std::uint16_t((++s.frame & 1) ? 0x2000 : 0xE000);
  OS_SURF_FILL_RGB(s.big->port, OS_RECT{0, 0, kH, kW}, OS_RGB{c, 0x8000, c});
  OS_PRESENT_FLUSH();
  OS_PRESENT_PUMP(0);
}

void _PlainPut() {
  Setup& s = _S();
  Display* d = s.x.D();
  XPutImage(d, s.plain, DefaultGC(d, DefaultScreen(d)), s.ready, 0, 0, 0, 0, kW, kH);
  XSync(d, 0);
}

void BM_PlainPutImage(benchmark::State& state) {
  _S();
  for (auto _ : state) _PlainPut();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PresentFullFrame(benchmark::State& state) {
  _S();
  for (auto _ : state) _Present();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_baseline"] = BENCH_RATIO(_Present, _PlainPut, 20);
}

// The shell's part of a turn: mouse-downs to the views, the rest dropped.
void _Dispatch() {
  OSEVENT e;
  while (OS_EVENT_RECEIVE(0, &e))
    if (e.eventClass == kOSEV_CLASS_MOUSE && e.kind == 1 && e.window)
      _QV_VIEW_SYSTEM_EVENT_MAC(1, u16(e.windowPart), e.window, QVPOINT{e.v, e.h});
}

// From the press leaving the test's connection to the view's message 1.
void BM_PressToClickMessage(benchmark::State& state) {
  Setup& s = _S();
  OS_WIN_HIDE(s.big);
  if (!s.doc) {
    s.doc = QV_VIEW_NEW(0, kQVVIEW_CLOSE, Hook, 0);
    QV_VIEW_SET_SIZE(s.doc, 300, 200, 0);
    QV_VIEW_SET_POS_EXTENDED(s.doc, 100, 100, 1);
    QV_VIEW_SHOW(s.doc);
  }
  for (int i = 0; i < 20; ++i) {
    OS_PRESENT_PUMP(0.001);
    _Dispatch();
    OS_PRESENT_FLUSH();
  }
  s.x.MoveTo(s.doc->window->content.left + 50, s.doc->window->content.top + 50);
  std::vector<double> us;
  for (auto _ : state) {
    const int before = gClicks;
    const auto start = std::chrono::steady_clock::now();
    s.x.Button(1, true);
    while (gClicks == before) {
      OS_PRESENT_PUMP(0.001);
      _Dispatch();
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    s.x.Button(1, false);
    OS_PRESENT_PUMP(0.001);
    _Dispatch();
    state.ResumeTiming();
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}

BENCHMARK(BM_PlainPutImage);
BENCHMARK(BM_PresentFullFrame);
BENCHMARK(BM_PressToClickMessage)->Iterations(200);

}  // namespace
