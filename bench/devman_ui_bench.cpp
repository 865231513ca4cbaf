// The device manager's idle cost with its window: 500 devices (every tenth one captured), 1000
// commands waiting in the timed-event list for an hour from now and 200 trigger rules, with every
// refresh flag set on every pass, so that "Device Status" rebuilds its device rows, its timed-event
// rows (command text, device name and start time each) and its clip rows and sets its rule count
// on each pass, against the same installation in a program run with --no-ui (no window: the flags
// are only set). One pass is what the program's idle does on every frame: the device manager's
// idle (timed events, each device's handler idle, queued commands, status comparison and push) and,
// with the user interface, the window layer's idle pass over every window. x_baseline is our mean
// pass over the --no-ui program's, measured just before it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "controls/n_controls.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qvt.h"
#include "net/cls.h"
#include "net/qv_server.h"
#include "server/devman.h"
#include "server/devman_cmd.h"
#include "server/devman_ext.h"
#include "server/devman_msg.h"
#include "server/devman_ui.h"
#include "support/temp_home.h"
#include "support/window_layer.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kDEVICES = 500;
constexpr u32 kTIMED = 1000;
constexpr u32 kRULES = 200;
bool gStarted = false;
int gMode = -1;  // 0 --no-ui, 1 with the window
double gNoUiSeconds = 0;
QV_SERVER* gServer = nullptr;

u32 _APP_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}

void _INSTALLATION() {
  SERVER_INIT(&gServer, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, _APP_DATA, nullptr, nullptr);
  if (!gServer) std::abort();
  DEVMAN_INIT(gServer, &gServer->dataFolder, 120, 15);
  while (DEVMAN_COUNT() < kDEVICES) DEVMAN_DEVICE_NEW(nullptr);
  // every tenth device captured, and the timed commands on those devices
  std::vector<std::pair<u32, u32>> captured;  // device id, capture id
  u32 n = 0;
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next, ++n) {
    if (n % 10) continue;
    DEV_CAP* cap = DEVMAN_DEVICE_CAPTURE(reinterpret_cast<const u8*>("\x05" "bench"), d->info.id, 2, nullptr,
                                         nullptr, 0);
    if (!cap) std::abort();
    captured.emplace_back(d->info.id, cap->captureId);
    MEM_DISPOSE_PTR(&cap);
  }
  QVT later{};
  QVT_GET_LAST(&later);
  QVT_ADD_SECONDS(&later, 3600);
  for (u32 i = 0; i < kTIMED; ++i) {
    const auto& [device, capture] = captured[i % captured.size()];
    DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(0);
    cmd->code = 3;  // Play
    cmd->mode = kDEVMAN_MODE_AT;
    cmd->time = later;
    QVT_ADD_SECONDS(&cmd->time, i32(i));
    cmd->captureId = capture;
    cmd->deviceId = device;
    if (!DEVMAN_DEVICE_CMD(cmd, nullptr, nullptr)) std::abort();
  }
  // event rules watching the first device
  MEM_DISPOSE_PTR(&gDEVMAN.triggers);
  gDEVMAN.triggers = static_cast<u8*>(MEM_NEW_PTR(kRULES * kDEVMAN_TRIGGER_SIZE, kMEM_CLEAR));
  if (!gDEVMAN.triggers) std::abort();
  gDEVMAN.triggerCount = kRULES;
  for (u32 i = 0; i < kRULES; ++i) {
    auto* rule = reinterpret_cast<DEVTRIGGER*>(gDEVMAN.triggers + std::size_t(i) * kDEVMAN_TRIGGER_SIZE);
    rule->kind = 1;
    rule->sourceDevice = gDEVMAN.devices->info.id;
    rule->sourcePin = u16(i % 16 + 1);
    rule->targetDevice = gDEVMAN.devices->next->info.id;
    rule->param1 = u16(i % 8 + 1);
  }
}

void _MODE(int mode) {
  if (mode == gMode) return;
  if (!gStarted) {
    gStarted = true;
    char t[] = "/tmp/tavik-devmanuibench-XXXXXX";
    const std::string home = MakeTempHome(t);
    if (!_Mac_STARTUP(home.c_str()) || !CLS_INIT()) std::abort();
    BENCH_WINDOW_LAYER_UP();
    N_CONTROLS_INSTALL();
    QV_UI_INSTALL(QV_UI_TABLE());
  }
  if (gMode >= 0) {
    DEVMAN_KILL();
    SERVER_KILL(gServer);
    gServer = nullptr;
  }
  gMode = mode;
  if (mode == 0) ap.flags |= kAP_NO_UI;
  else ap.flags &= ~kAP_NO_UI;
  _INSTALLATION();
  QVWIND* w = DEVMAN_UI_WINDOW();
  if (mode == 0) {
    if (w) std::abort();
    return;
  }
  if (!w || !w->view || !QV_VIEW_IS_VISIBLE(w->view)) std::abort();
}

void _PASS() {
  DEVMAN_UI_REFRESH();
  DEVMAN_TM_REFRESH();
  DEVMAN_CL_REFRESH();
  DEVMAN_IDLE();
  if (gMode == 1) _QV_WIND_IDLE_ALL();
  benchmark::ClobberMemory();
}

double _MEAN(int n) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) _PASS();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

void BM_DevmanIdleNoUi(benchmark::State& state) {
  _MODE(0);
  for (auto _ : state) _PASS();
  gNoUiSeconds = _MEAN(200);
}
void BM_DevmanIdleWithTheWindow(benchmark::State& state) {
  if (gNoUiSeconds == 0) {
    _MODE(0);
    gNoUiSeconds = _MEAN(200);
  }
  _MODE(1);
  if (gDEVMAN.triggerCount != kRULES) std::abort();
  for (auto _ : state) _PASS();
  state.counters["x_baseline"] = _MEAN(50) / gNoUiSeconds;
}
BENCHMARK(BM_DevmanIdleNoUi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DevmanIdleWithTheWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
