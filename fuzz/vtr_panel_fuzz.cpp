// Arbitrary events into the VTR window and the VTR settings panels: a dummy deck's window is made
// with the controls installed, and the input switches its pages, clicks and keys on them, moves
// the shuttle, holds modifier keys, changes the deck's state and idles it; the settings panels are
// set up on windows of their item lists and get clicks, value changes and stores in any order.
// After every step the object's page record must be the shown page's or none; at the end the
// window goes with the deck's hook put back and none of its windows left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/n_controls.h"
#include "framework/pp.h"
#include "framework/smpte.h"
#include "recorders/vtr/vtr_panel.h"
#include "recorders/vtr/vtr_prefs.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_element.h"
#include "ui/qv_pane.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr std::size_t kMAX_OPS = 60;
u8 gMods = 0;
u8 _MODS(i16 which) { return which >= 0 && which < 8 && ((gMods >> which) & 1); }

using Reader = FuzzReader;

u8 _OWNER_HOOK(VtrDevice*, u16, const void*, void*) { return 1; }
u32 _STD(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

void _CHECK(VtrDevice* v, QVWIND* w) {
  if (!v->pane_record) return;
  QVPANE* pane = w ? w->paneSets : nullptr;
  QVWIND* page = pane ? QV_PANE_GET_SELECTED_WIND(pane) : nullptr;
  if (!page || *static_cast<QVWIND**>(v->pane_record) != page) std::abort();
}

void _PANEL_OP(VtrDevice* v, QVWIND* w, Reader& r) {
  const u8 op = r.Byte(), a = r.Byte(), b = r.Byte();
  QVPANE* pane = w->paneSets;
  QVWIND* page = pane ? QV_PANE_GET_SELECTED_WIND(pane) : nullptr;
  switch (op % 9) {
    case 0:
      if (pane) QV_PANE_SELECT(pane, 1 + a % 3, 1);
      break;
    case 1:
      if (page) QV_WIND_HIT_ELEMENT(page, i16(1 + a % 20));
      break;
    case 2: _QV_WIND_KEY_ALL(a); break;
    case 3: gMods = b; break;
    case 4:
      if (page) _QV_WIND_CALL(page, 35, 1, kVTR_PANE_SHUTTLE, nullptr, a % 30);
      break;
    case 5: VTR_TRANSPORT(v, u16(a % 20), b & 1, b >> 1); break;
    case 6:
      v->local = a % 3;
      v->status[a % 10] = b;
      break;
    case 7: VTR_IDLE(v); break;
    default: _QV_WIND_IDLE_ALL(); break;
  }
}

void _PREFS_OP(QVWIND* w, QVWINDHOOK hook, VtrPrefs* p, Reader& r) {
  const u8 op = r.Byte(), a = r.Byte(), b = r.Byte();
  switch (op % 4) {
    case 0: hook(w, kPP_MSG_HIT, u16(1 + a % 16), 0, nullptr, 0, p); break;
    case 1:
      QV_ELEMENT_SETVAL(w, u16(1 + a % 16), b);
      hook(w, kVTR_PREFS_MSG_VALUE, 1, u16(1 + a % 16), nullptr, b, p);
      break;
    case 2: hook(w, kPP_MSG_ACCEPT, 0, 0, nullptr, 0, p); break;
    default: hook(w, kPP_MSG_SETUP, 0, 0, nullptr, 0, p); break;
  }
}

void _SEEDS() {
  FUZZ_SEED("control_clicks", FuzzBytes{0, 1, 9, 0, 1, 2, 0, 1, 10, 0, 3, 0, 1, 1, 4, 0, 4, 0, 0, 7, 0, 0, 8, 0, 0});
  FUZZ_SEED("pages", FuzzBytes{0, 0, 1, 0, 1, 5, 0, 5, 3, 0, 7, 0, 0, 0, 0, 0, 1, 12, 0, 6, 1, 0xFF});
  FUZZ_SEED("keys_and_steps", FuzzBytes{0, 3, 0, 1, 8, 0, 0, 1, 4, 0, 1, 6, 0, 2, 13, 0, 2, '0', 0, 3, 0, 0});
  FUZZ_SEED("prefs_main", FuzzBytes{1, 1, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 0});
  FUZZ_SEED("prefs_vsr", FuzzBytes{4, 0, 5, 0, 0, 6, 0, 2, 0, 0, 0, 0, 0});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  SMPTE_SET_FORMAT(kSMPTE_25);
  VTR_SET_KEY_MODIFIER_HOOK(_MODS);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  const u8 what = r.Byte();
  gMods = 0;
  if (what % 5 == 0) {
    VtrPrefs prefs;
    VTR_DEFAULT_PREFS(&prefs);
    prefs.protocol = 1;
    VtrDevice* v = VTR_NEW(reinterpret_cast<ConstStringPtr>("\x04" "Fuzz"), &prefs, 0, _OWNER_HOOK, nullptr);
    if (!v) std::abort();
    VTR_IDLE(v);
    auto* w = static_cast<QVWIND*>(VTR_PANEL_ATTACH(v));
    if (!w) std::abort();
    QV_WIND_SHOW(w);
    for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
      _PANEL_OP(v, w, r);
      _CHECK(v, w);
    }
    VTR_PANEL_DETTACH(v);
    if (v->pane_record || v->event_hook != _OWNER_HOOK) std::abort();
    VTR_DISPOSE(&v);
  } else {
    static const struct {
      i16 items;
      QVWINDHOOK hook;
    } kPANELS[] = {{kVTR_PREFS_MAIN_ITEMS, _VTR_PREFS_PANEL},
                   {kVTR_PREFS_TIMING_ITEMS, _VTR_PREFS_PANEL_MORE},
                   {kVTR_PREFS_MAV_ITEMS, _VTR_PREFS_PANEL_MAV},
                   {kVTR_PREFS_VSR_ITEMS, _VTR_PREFS_PANEL_VSR}};
    const auto& panel = kPANELS[what % 5 - 1];
    VtrPrefs prefs;
    VTR_DEFAULT_PREFS(&prefs);
    prefs.protocol = u16(1 + r.Byte() % 5);
    QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, _STD, nullptr, 0, nullptr, 0);
    if (!w) std::abort();
    QV_WIND_APPEND_DITL_EXTENDED(w, nullptr, 0, panel.items, 1);
    panel.hook(w, kPP_MSG_SETUP, 0, 0, nullptr, 0, &prefs);
    for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) _PREFS_OP(w, panel.hook, &prefs, r);
    if (prefs.com_timeout > 1000000 || prefs.slot > 5 || prefs.port_id > 127) std::abort();
    QV_WIND_KILL(w);
  }
  // the message log's window may have opened for what was logged; nothing of ours is left
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->classId == kVTR_PANEL_CLASS || (x->flags & kQVWIND_PAGE) || (x->view && x->view->dlogId >= 7000 &&
                                                                          x->view->dlogId < 7100))
      std::abort();
  return 0;
}
