// The player panes' idle cost: eight simulation players whose statuses all change on every frame
// (a new time code each), in a program with a user interface (the "Media Player Status" window
// shown with its controller attached to the first player, and each player's control pane in a
// window of its own, all visible), against the same eight players in a program run with --no-ui
// (no window, no pane). One pass is what the program's idle does on every frame: the player
// system's idle (each player's step, the status published to the network and the panes) and, with
// the user interface, the window layer's idle pass over every window. The player system is one per
// process, so the two programs run one after the other: x_baseline is our mean pass over the
// --no-ui program's, measured just before it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "controls/n_controls.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "players/mpr.h"
#include "players/mpr_moni.h"
#include "players/mpr_pane.h"
#include "support/temp_home.h"
#include "support/window_layer.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kPLAYERS = 8;
bool gStarted = false;
int gMode = -1;  // 0 --no-ui, 1 with the panes
double gNoUiSeconds = 0;

void _PLAYERS() {
  for (u32 i = 0; i < kPLAYERS; ++i) {
    DEVSETUP s{};
    s.type = kMPR_DUMMY;
    QV_PSTR_FROM_C(s.name, ("Deck " + std::to_string(i + 1)).c_str());
    s.deviceId = i + 1;
    s.flags = kMPR_SETUP_PANE;  // its control pane in a window of its own
    MPR_DEV* p = _MPR_DEV_CREATE_ONE(&s, 0, 0, 0);
    if (!p || !_MPR_DEV_OPEN(p) || !p->opened) std::abort();
  }
}

void _MODE(int mode) {
  if (mode == gMode) return;
  if (!gStarted) {
    gStarted = true;
    char t[] = "/tmp/tavik-panebench-XXXXXX";
    const std::string home = MakeTempHome(t);
    if (!_Mac_STARTUP(home.c_str())) std::abort();
    BENCH_WINDOW_LAYER_UP();
    N_CONTROLS_INSTALL();
    QV_UI_INSTALL(QV_UI_TABLE());
    SMPTE_SET_FORMAT(kSMPTE_25);
  }
  if (gMode >= 0) MPR_KILL();
  gMode = mode;
  if (mode == 0) ap.flags |= kAP_NO_UI;
  else ap.flags &= ~kAP_NO_UI;
  if (!MPR_INIT_EXT(0x2, 0)) std::abort();
  _PLAYERS();
  if (mode == 0) {
    if (_MPR_MONITOR_WINDOW()) std::abort();
    return;
  }
  QVWIND* status = _MPR_MONITOR_WINDOW();
  if (!status) std::abort();
  QV_WIND_SHOW(status);
  auto* controller = static_cast<MPR_PANE*>(gMPRSYS->controllerPane);
  MPR_DEV* first = _MPR_DEV_FIND(nullptr, 1, 0);
  if (!controller || !first) std::abort();
  MPR_PANE_ATTACH(controller, &first->desc, _MPR_MONITOR_CONTROL, nullptr);
  MPR_PANE_UPDATE_STATUS(controller, &first->status, 1);
  u32 visible = 0;
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next)
    if (w->classId == FOURCC("MPRW") && w->view && QV_VIEW_IS_VISIBLE(w->view)) ++visible;
  if (visible < kPLAYERS) std::abort();
}

// One frame: every player's status changes (its time code moves on a frame), then the idle.
void _PASS() {
  for (MPR_DEV* p = gMPRSYS->players; p; p = p->next) {
    u32 tc = SMPTE_WORD(p->status.tc);
    SMPTE_TIMEADD(&tc, 1);
    p->status.tc = SMPTE_REC(tc);
    p->statusChanged = 1;
  }
  _MPR_IDLE(nullptr);
  if (gMode == 1) _QV_WIND_IDLE_ALL();
  benchmark::ClobberMemory();
}

double _MEAN(int n) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) _PASS();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

void BM_IdleEightPlayersNoUi(benchmark::State& state) {
  _MODE(0);
  for (auto _ : state) _PASS();
  gNoUiSeconds = _MEAN(2000);
}
void BM_IdleEightPlayersWithPanes(benchmark::State& state) {
  if (gNoUiSeconds == 0) {
    _MODE(0);
    gNoUiSeconds = _MEAN(2000);
  }
  _MODE(1);
  for (auto _ : state) _PASS();
  state.counters["x_baseline"] = _MEAN(500) / gNoUiSeconds;
}
BENCHMARK(BM_IdleEightPlayersNoUi);
BENCHMARK(BM_IdleEightPlayersWithPanes);

}  // namespace
