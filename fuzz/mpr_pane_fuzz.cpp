// Arbitrary records and events into the player panes: a control pane in an element of a window (or
// in a window of its own, compact, or an audio pane) is attached to a described player whose
// description and status records come from the input, as do the clicks, keys, slider values,
// context-menu choices, dropped items, hardware actions and idle passes that follow; the command
// routine answers from the input too and completes at once with arbitrary errors and result blocks.
// After every step the pane's page is the one its pane set shows and no command is left pending
// that was never sent; at the end the pane goes and leaves no window, page or hardware action.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/n_controls.h"
#include "framework/mem.h"
#include "framework/smpte.h"
#include "peripherals/hifd.h"
#include "players/mpr_pane.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_pane.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr std::size_t kMAX_OPS = 80;

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  u8 Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  u32 Word() { return u32(Byte()) | (u32(Byte()) << 8) | (u32(Byte()) << 16) | (u32(Byte()) << 24); }
  // Fills `size` bytes (zero once the input is used up).
  void Fill(void* to, std::size_t size) {
    auto* b = static_cast<u8*>(to);
    for (std::size_t i = 0; i < size; ++i) b[i] = Byte();
  }
};

Reader* gIn = nullptr;
u32 gSent = 0;       // commands sent with a completion
u32 gCompleted = 0;  // completions delivered

u8 _CONTROL(u32 deviceId, u16 cmd, u32 clipRef, const void*, const MPR_WHEN*, MPR_COMPLETION completion, u32 refcon) {
  const u8 how = gIn ? gIn->Byte() : 0;
  if (how % 4 == 0) return 0;  // refused
  if (!completion) return 1;
  ++gSent;
  if (how % 4 == 1) return 1;  // never completes while the pane lives
  // completes at once, with an error and a result block of any size
  const i32 error = how % 4 == 2 ? 0 : -i32(gIn ? gIn->Byte() : 1);
  void* data = nullptr;
  u32 size = 0;
  if (cmd == kMPR_CLOSE_RECORD || cmd == kMPR_GET_PROPS) {
    size = gIn ? u32(gIn->Byte()) * 8 : 0;
    if (size) {
      data = MEM_NEW_PTR(size, kMEM_CLEAR);
      if (data && gIn) gIn->Fill(data, size);
    }
  }
  ++gCompleted;
  completion(deviceId, error, cmd, clipRef, data, data ? size : 0, refcon);
  return 1;
}

u32 _STD(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

// Dialogs the pane opens (the record dialog, alerts, text and file prompts) get a click the
// input chooses, then end.
u8 _DIALOG(QVWIND* w, u32 turn, void*) {
  if (turn == 0 && gIn && gIn->n) {
    QV_WIND_HIT_ELEMENT(w, i16(1 + gIn->Byte() % 8));
    return 0;
  }
  if (QV_WIND_EXISTS(w)) QV_DLG_DONE(w, 0);
  return 1;
}

void _CHECK(MPR_PANE* pane) {
  QVWIND* page = MPR_PANE_PAGE(pane);
  if (!page || !QV_WIND_EXISTS(page)) std::abort();
  if (gCompleted > gSent) std::abort();
}

void _OP(MPR_PANE*& pane, Reader& r) {
  QVWIND* page = MPR_PANE_PAGE(pane);
  const u8 op = r.Byte(), a = r.Byte(), b = r.Byte();
  switch (op % 13) {
    case 0: QV_WIND_HIT_ELEMENT(page, i16(1 + a % 32)); break;
    case 1: _QV_WIND_KEY_ALL(a); break;
    case 2: {
      DEVSTATUS s;
      r.Fill(&s, sizeof s);
      if (!(b & 1)) s.deviceId = 7;
      MPR_PANE_UPDATE_STATUS(b & 2 ? pane : nullptr, &s, u8(a & 1));
      if (b & 4) MPR_PANE_UPDATE_STATUS(&s);
      break;
    }
    case 3: {
      DEVDESC d;
      r.Fill(&d, sizeof d);
      if (!(b & 1)) d.deviceId = 7;
      MPR_PANE_UPDATE_DESCRIPTION(b & 2 ? pane : nullptr, &d);
      break;
    }
    case 4: _QV_WIND_CALL(page, 35, 0, u16(a % 32), nullptr, b); break;  // a slider's value while dragged
    case 5: _QV_WIND_CALL(page, 62, a % 8, u16(b % 24), nullptr, 0); break;  // a context-menu choice
    case 6: {
      // a context menu opening on an element (its menu made from the resource)
      QVMENU* m = QV_MENU_GET(i16(4200 + a % 6));
      _QV_WIND_CALL(page, 63, u16(4200 + a % 6), u16(b % 24), nullptr, reinterpret_cast<std::uintptr_t>(m));
      QV_MENU_KILL(m);
      break;
    }
    case 7: {
      // an arbitrary drop on an element: entries of any type, size and bytes
      QVDRAGFLAVOR entries[3]{};
      u8 blocks[3][600];
      const u16 count = u16(1 + a % 3);
      for (u16 i = 0; i < count; ++i) {
        entries[i].type = r.Byte() & 1 ? kQVDRAG_HFS : r.Word();
        entries[i].size = u32(r.Byte()) * 3;
        r.Fill(blocks[i], std::min<std::size_t>(entries[i].size, sizeof blocks[i]));
        entries[i].data = blocks[i];
        if (entries[i].size > sizeof blocks[i]) entries[i].size = sizeof blocks[i];
      }
      _QV_WIND_CALL(page, 36, count, u16(b % 24), nullptr, reinterpret_cast<std::uintptr_t>(entries));
      break;
    }
    case 8: {
      f32 value;
      u32 bits = r.Word();
      std::memcpy(&value, &bits, 4);
      if (a & 0x80) value = f32(i8(b));
      _MPR_PANE_HIFD_HOOK(value, nullptr, u16(a % 142), b & 0x40 ? 0xFFFF : MPR_PANE_ID(pane));
      break;
    }
    case 9: MPR_PANE_IDLE(pane); break;
    case 10: _QV_WIND_IDLE_ALL(); break;
    case 11:
      if (a % 8 == 0) {
        MPR_PANE_DETTACH(pane);
      } else {
        DEVDESC d{};
        d.deviceId = 7 + (a & 1);
        d.caps1 = r.Word();
        d.caps2 = r.Word();
        d.caps3 = r.Word();
        MPR_PANE_ATTACH(pane, &d, _CONTROL, nullptr);
      }
      break;
    default: MPR_PANE_SET_FLAG(pane, kMPR_PANE_CONTROL_DISABLED, a & 1); break;
  }
}

void _SEEDS() {
  // a control pane in a window's element: caps, a status, clicks on the transport and the search
  FUZZ_SEED("embedded_clicks", FuzzBytes{0, 11, 1, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0, 0, 0,
                                         0, 0, 0, 2, 0, 1, 0, 10, 0, 0, 1, '1', 0, 1, '0', 0, 1, 13, 0, 9, 0, 0});
  FUZZ_SEED("slider_and_menus", FuzzBytes{0, 11, 1, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0,
                                          4, 0, 4, 4, 90, 4, 4, 4, 0, 5, 2, 4, 6, 1, 10, 5, 1, 15, 10, 0, 0});
  FUZZ_SEED("audio_pane", FuzzBytes{3, 11, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                    0, 2, 0, 0, 4, 1, 0, 0, 13, 0, 9, 0, 0, 10, 0, 0});
  FUZZ_SEED("hardware_jkl", FuzzBytes{0, 11, 1, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0,
                                      8, 0x8B, 1, 8, 0x8B, 1, 8, 0x8C, 1, 8, 0x8D, 1, 12, 1, 0, 0, 2, 0});
  FUZZ_SEED("own_window_drop", FuzzBytes{1, 11, 1, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0,
                                         7, 0, 7, 1, 200, 0, 3, 0, 0});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  SMPTE_SET_FORMAT(kSMPTE_25);
  for (u16 id : {u16(2004), u16(2001), u16(4213)}) QV_DLG_ON_MODAL(id, _DIALOG);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  gIn = &r;
  gSent = gCompleted = 0;
  const u8 kind = r.Byte();
  QVWIND* host = nullptr;
  MPR_PANE* pane = nullptr;
  const auto title = reinterpret_cast<ConstStringPtr>("\x04" "Fuzz");
  switch (kind % 4) {
    case 0: {
      host = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, _STD, nullptr, 0, nullptr, 0);
      if (!host) std::abort();
      QV_VIEW_SET_SIZE(host->view, 260, 160, 0);
      const QVRECT r0{0, 0, 150, 256};
      QV_ELEMENT_ADD(host, kQVELEM_USER, 1, &r0, 0, nullptr, 0);
      QV_WIND_SHOW(host);
      pane = MPR_PANE_NEW(host, 1, kMPR_PANE_HARDWARE, title, 0);
      break;
    }
    case 1: pane = MPR_PANE_NEW(nullptr, 0, 0, title, 0); break;
    case 2: pane = MPR_PANE_NEW(nullptr, 0, kMPR_PANE_COMPACT | kMPR_PANE_HARDWARE, title, 0); break;
    default: pane = MPR_PANE_NEW(nullptr, 0, kMPR_PANE_AUDIO, title, 73); break;
  }
  if (!pane) std::abort();
  for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
    _OP(pane, r);
    _CHECK(pane);
  }
  MPR_PANE_KILL(&pane);
  if (pane) std::abort();
  gIn = nullptr;
  if (HIFD_ACTION_COUNT(0) || HIFD_ACTION_COUNT(1)) std::abort();
  if (host) QV_WIND_KILL(host);
  // nothing of the pane is left: no page, no own window, no record dialog
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->classId == FOURCC("MPRW") || (x->flags & kQVWIND_PAGE) ||
        (x->view && x->view->dlogId >= 4200 && x->view->dlogId < 4220))
      std::abort();
  return 0;
}
