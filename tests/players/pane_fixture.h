// The player panes' test fixture: the window layer with the box font over a started player system
// and the stopped clock, the status window shown with its "MPR Controller" attached to a player by
// selecting it in the tree, the commands recorded where they reach the player's driver, the alerts
// answered as the modal dialogs they are, message 4200 as another window sees it, and pixel probes
// of the window's own surface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_tv.h"
#include "framework/mem.h"
#include "peripherals/hifd.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "players/mpr_fixture.h"
#include "players/mpr_moni.h"
#include "players/mpr_pane.h"
#include "ui/qv_dlg.h"
#include "ui/qv_pane.h"

namespace pane_test {

inline std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// A command as the player's driver got it.
struct Sent {
  u16 cmd = 0;
  f32 speed = 0;
  i16 count = 0;
  u32 tc = 0;         // Goto: the time code to go to
  u32 selFlags = 0;
  std::string prop;
  f32 propValue = 0;
  u32 propObject = 0;
  u32 clipRef = 0;
  std::string specName;   // Open Clip: the clip spec's name, flags, file path and maximum duration
  u32 specFlags = 0;
  std::string specPath;
  u32 specEnd = 0;
};
inline std::vector<Sent> gSent;
inline MPR_CONTROLPROC gRealControl = nullptr;

inline u8 RecordControl(MPR_DEV* p, MPR_ACTION* a) {
  Sent s{};
  s.cmd = a->cmd;
  s.speed = a->speed;
  s.count = a->count;
  s.tc = SMPTE_WORD(a->sel.tc);
  s.selFlags = a->sel.flags;
  if (a->cmd == kMPR_SET_PROPS && a->props) {
    s.prop = S(a->props[0].name);
    s.propValue = a->props[0].value;
    s.propObject = a->props[0].object;
  }
  s.clipRef = a->clipRef;
  if (a->cmd == kMPR_OPEN_PLAY || a->cmd == kMPR_OPEN_RECORD) {
    s.specName = S(a->spec.name);
    s.specFlags = a->spec.flags;
    s.specPath = S(a->spec.path);
    s.specEnd = SMPTE_WORD(a->spec.sel.end);
  }
  gSent.push_back(s);
  if (a->cmd == kMPR_SET_PROPS) {
    _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
    return 1;
  }
  return gRealControl ? gRealControl(p, a) : 0;
}

// The alerts: their texts, and how long each stood before it went.
struct Shown {
  std::string text;
  u64 ms;
};
inline std::vector<Shown> gAlertsShown;
inline u64 gAlertStart = 0;
inline u8 AlertTurn(QVWIND* w, u32 turn, void*) {
  if (turn == 0) {
    gAlertStart = OS_CLOCK_STEADY_US();
    gAlertsShown.push_back({S(*static_cast<ConstStringPtr*>(w->userData)), 0});
  }
  if (turn > 2000) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  // nobody answers: the clock runs on a tenth of a second a turn
  OS_CLOCK_ADVANCE_US(100000);
  gAlertsShown.back().ms = (OS_CLOCK_STEADY_US() - gAlertStart) / 1000;
  return 0;
}

// Message 4200 as a window of the program sees it.
inline std::vector<MPR_PANE_EVENT> gEvents;
inline u32 EventHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  if (message == kMPR_PANE_MSG && x) gEvents.push_back(*reinterpret_cast<const MPR_PANE_EVENT*>(x));
  return message == kMPR_PANE_MSG ? 0 : QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

inline constexpr u32 kDECK = 1;

class PaneFixture : public PlayerTestOn<ControlsFixture> {
 protected:
  QVWIND* status = nullptr;
  QVWIND* listener = nullptr;

  void SetUp() override {
    PlayerTestOn<ControlsFixture>::SetUp();
    N_CONTROLS_INSTALL();
    gSent.clear();
    gAlertsShown.clear();
    gEvents.clear();
    QV_DLG_ON_MODAL(2004, AlertTurn);
  }
  void TearDown() override {
    MPR_KILL();
    QV_DLG_ON_MODAL(0, nullptr);
    PlayerTestOn<ControlsFixture>::TearDown();
  }

  u32 player = kDECK;  // the player the controller is attached to

  // A simulation deck (with the capabilities added) selected in the status window's tree.
  void Start(u32 addCaps2 = 0, u32 setupFlags = 0, u32 addCaps1 = 0) {
    StartOn(Setup(kMPR_DUMMY, "Deck", kDECK, setupFlags), addCaps2, addCaps1);
  }
  // The stored player selected in the status window's tree; its commands are recorded where they
  // reach its driver (passed on unless `record` is false).
  void StartOn(const DEVSETUP& setup, u32 addCaps2 = 0, u32 addCaps1 = 0, bool record = true) {
    player = setup.deviceId;
    StartWith({setup}, 0x2);
    status = _MPR_MONITOR_WINDOW();
    ASSERT_NE(status, nullptr);
    QV_VIEW_SET_SIZE(status->view, 300, 420, 0);
    QV_VIEW_SET_POS_EXTENDED(status->view, 40, 60, 1);
    QV_WIND_SHOW(status);
    Idle();
    Drain();
    MPR_DEV* p = _MPR_DEV_FIND(nullptr, player, 0);
    ASSERT_NE(p, nullptr);
    p->desc.caps2 |= addCaps2;
    p->desc.caps1 |= addCaps1;
    gRealControl = p->control;
    if (record) p->control = RecordControl;
    SelectInTree();
    ASSERT_NE(Pane(), nullptr);
    ASSERT_NE(Page(), nullptr);
  }
  // The player's item selected in the tree, as a click on it does.
  void SelectInTree() {
    auto* tree = static_cast<NTREEVIEW*>(_MPR_MONITOR_TREE());
    ASSERT_NE(tree, nullptr);
    NTVITEM* item = nullptr;
    for (NTVITEM* root = tree->root; root && !item; root = root->next)
      for (NTVITEM* i = root->children; i; i = i->next)
        if (i->kind == FOURCC("main")) item = i;
    ASSERT_NE(item, nullptr);
    _N_TV_CALL(tree, 6, item);
    Drain();
  }
  static MPR_PANE* Pane() { return gMPRSYS ? static_cast<MPR_PANE*>(gMPRSYS->controllerPane) : nullptr; }
  static QVWIND* Page() { return MPR_PANE_PAGE(Pane()); }
  static MPR_DEV* Deck() { return _MPR_DEV_FIND(nullptr, kDECK, 0); }
  // The state word of a player's status (the name Status is Xlib's in the display tests).
  static u32 StateOf(u32 id) {
    DEVSTATUS s{};
    return MPR_GET_STATUS(id, &s) ? s.state : 0;
  }
  MPR_DEV* Player() const { return _MPR_DEV_FIND(nullptr, player, 0); }
  static QVELEMENT* El(u16 index) { return QV_ELEMENT_FIND_BY_INDEX(Page()->elements, index); }
  static bool Enabled(u16 index) { return El(index) && (El(index)->flags & kQVELEM_ENABLED); }
  static QVPOINT Centre(u16 index) {
    const QVRECT r = El(index)->rect;
    QVPOINT local{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
    // the page lies inside the status window's view
    return local;
  }
  void Click(u16 index) {
    Press(Page(), Centre(index));
    Drain();
  }
  // A player pass and the window layer's idle (the status reaches the pane, the pane idles).
  void Pass() {
    Idle();
    _QV_WIND_IDLE_ALL();
    Drain();
  }
  std::vector<u16> Cmds() const {
    std::vector<u16> out;
    for (const Sent& s : gSent) out.push_back(s.cmd);
    return out;
  }
  // The time display's digits as text ("-" dashes, " " blank).
  static std::string Shown() {
    u8 codes[16]{};
    QV_ELEMENT_GETVAL_BY_TYPE(Page(), kMPR_PANE_TIME, 13, codes);
    std::string s;
    for (int i = 0; i < 8; ++i) s += codes[i] < 10 ? char('0' + codes[i]) : codes[i] == 16 ? '-' : ' ';
    return s;
  }
  void SetDevStatus(u32 bits, bool on) { _MPR_DEV_MODIFY_DEV_STATUS(Player(), bits, on ? 1 : 0); }
  void Screenshot(QVWIND* w, const std::string& name) {
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
  // The colour at a point of a window's view (a page shares its host's view), as it shows it.
  static OS_RGB ProbeAt(QVWIND* w, QVPOINT local) {
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_RGB c{};
    OS_SURF_GET_RGB(w->view->window->port, local.h, local.v, &c);
    return c;
  }
  // The colour in the middle of an element, as the window shows it.
  static OS_RGB Probe(u16 index) {
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    const QVRECT r = El(index)->rect;
    QVPOINT local{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2 - 2)};
    QVPOINT g{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(Page()->view, &local, &g);
    OS_RGB c{};
    QVWIND* host = _MPR_MONITOR_WINDOW();
    QVPOINT hl{};
    QV_VIEW_GLOBAL_TO_LOCAL_POINT(host->view, &g, &hl);
    OS_SURF_GET_RGB(host->view->window->port, hl.h, hl.v, &c);
    return c;
  }
};

}  // namespace pane_test
