// Arbitrary settings and events into the disk-server drivers' dialogs and monitors: the VDCP setup,
// the VDCP emulator's setup and the VideoStore setup are made on windows of their item lists over
// a settings record taken from the input (unterminated folder texts, numbers out of every range),
// then get clicks, typed texts, host and folder answers and idles in any order; the emulator's
// monitor gets IDs added and removed, selections, clicks on its buttons, state changes and idles.
// After every OK the record must hold what the dialog allows, the monitor's head must count the
// list, and at the end no window of these layouts is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controls/n_controls.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"
#include "recorders/vsr/vsr.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr std::size_t kMAX_OPS = 60;

using Reader = FuzzReader;

Reader* gReader = nullptr;

// The host chooser and the URL editor answer from the input.
u8 _HOST(void* address, ConstStringPtr) {
  if (!gReader || !(gReader->Byte() & 1)) return 0;
  CLS_ADR_SET_TCPIP(static_cast<CLS_ADR*>(address), 0x0A000000u | gReader->Byte(), 8000);
  return 1;
}
u8 _URL(char* url, ConstStringPtr, u32) {
  if (!gReader) return 0;
  const u8 n = gReader->Byte();
  if (!(n & 1)) return 0;
  // the editor hands back at most its 500 bytes, not always ended
  for (u16 i = 0; i < 500; ++i) url[i] = char(i < n ? 'a' + gReader->Byte() % 26 : 0);
  if (n == 0xFF) std::memset(url, 'x', 500);
  return 1;
}

void _TYPE(QVWIND* w, u16 element, Reader& r) {
  Str255 text;
  const u8 n = r.Byte() % 8;
  text[0] = n;
  static const char kCHARS[] = "0123456789-.,e ";
  for (u8 i = 1; i <= n; ++i) text[i] = u8(kCHARS[r.Byte() % (sizeof kCHARS - 1)]);
  QV_ELEMENT_SETVAL_BY_TYPE(w, element, kQVVAL_PSTR, text);
}

void _CHECK_VDCP(const VdcpPrefs& p) {
  if (!(p.maxShuttle >= 1 && p.maxShuttle <= 100) || p.latencyPlaying > 255 || p.latencyCued > 255 ||
      p.latencyFix < -100 || p.latencyFix > 100 || p.totalStorage.minutes < 1 || p.totalStorage.minutes > 59 ||
      p.trace > 1 || p.stopAsStill > 1 || p.sendPreroll > 1)
    std::abort();
}

void _CHECK_URLS(const VdcpPrefs& p) {
  for (const char* u : {p.watchFolder, p.backupFolder, p.recordFolder})
    if (!std::memchr(u, 0, 500)) std::abort();
}

// One of the setup dialogs on a window of its items, its record from the input.
void _SETUP(u16 layout, QVWINDHOOK hook, u16 items, Reader& r) {
  union {
    VdcpPrefs vdcp;
    VsrPrefs vsr;
  } p;
  r.Fill(&p, sizeof p);
  const bool vsr = layout == 4630;
  const VdcpPrefs before = p.vdcp;
  QVWIND* w = QV_WIND_NEW_EXT(layout, kQVVIEW_DIALOG, hook, &p, 0, nullptr, 0);
  if (!w) std::abort();
  for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
    const u8 op = r.Byte(), a = r.Byte();
    const u16 element = u16(1 + a % items);
    switch (op % 4) {
      case 0:
        _QV_WIND_CALL(w, 14, 0, element, QV_ELEMENT_FIND_BY_INDEX(w->elements, element), 0);
        if (element == 1) {
          if (vsr) {
            if (p.vsr.slot < 1 || p.vsr.slot > 6 || p.vsr.trace > 1) std::abort();
          } else if (layout == 6016) {
            _CHECK_VDCP(p.vdcp);
          } else {
            _CHECK_URLS(p.vdcp);
            if ((p.vdcp.emuOptions & ~0x1Fu) != (before.emuOptions & ~0x1Fu)) std::abort();
          }
        }
        break;
      case 1: _TYPE(w, element, r); break;
      case 2: QV_WIND_HIT_ELEMENT(w, i16(element)); break;
      default: _QV_WIND_IDLE_ALL(); break;
    }
  }
  QV_WIND_KILL(w);
}

u32 _OWNER(VdcpEmu*, u32 kind, u32, u32, void* data, void*, u32) {
  if (kind == kVDCP_EMU_QUERY && data) *static_cast<u32*>(data) = gReader ? gReader->Byte() : 0;
  return 0;
}

void _CHECK_HEAD(const VdcpEmu* e) {
  std::string head = "Clip ID (";
  head += std::to_string(e->ids.count);
  head += ")";
  if (std::string(reinterpret_cast<const char*>(e->listTitle + 1), e->listTitle[0]) != head) std::abort();
}

void _MONITOR(Reader& r) {
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  prefs.emuOptions = r.Byte();
  VdcpEmu* e = VDCP_EMU_NEW(&prefs, _OWNER, nullptr);
  if (!e) std::abort();
  auto* w = static_cast<QVWIND*>(e->monitor);
  for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
    const u8 op = r.Byte(), a = r.Byte();
    switch (op % 8) {
      case 0: {
        Str255 name;
        name[0] = u8(a % 70);
        for (u8 k = 1; k <= name[0]; ++k) name[k] = u8('A' + r.Byte() % 4);
        VDCP_EMU_ADD_FILE(e, nullptr, a & 1, name, SMPTE_REC(u32(r.Byte()) << 8), SMPTE_REC(r.Byte()));
        break;
      }
      case 1: {
        Str255 name;
        name[0] = u8(a % 4);
        for (u8 k = 1; k <= name[0]; ++k) name[k] = u8('A' + r.Byte() % 4);
        VDCP_EMU_DEL_FILE(e, nullptr, 0, name);
        break;
      }
      case 2:
        if (e->list) QV_UI()->columnListSelect(e->list, a % 8);
        break;
      case 3:
        if (e->monitor) QV_WIND_HIT_ELEMENT(w, i16(1 + a % 9));
        break;
      case 4:
        e->inControl = a & 1;
        e->current.name[0] = u8(a % 64);
        e->next.name[0] = u8(r.Byte() % 64);
        e->changed = 1;
        break;
      case 5:
        if (e->monitor) {
          e->changed = 1;
          _QV_WIND_IDLE_ALL();
          if (e->changed) std::abort();
          _CHECK_HEAD(e);
        }
        break;
      case 6:
        // every cell of every row, and rows past the end
        for (u32 row = 0; row <= u32(e->ids.count) + 1; ++row)
          for (u16 c = 0; c < 6; ++c) {
            Str255 t;
            u8 disabled = 0;
            if (e->listColumns.cell) e->listColumns.cell(e->listColumns.user, row, c, t, &disabled);
          }
        break;
      default:
        if (e->monitor && (a & 0x0F) == 0) QV_UI()->windowClose(w);  // the user closes it
        else VDCP_EMU_IDLE(e);
        break;
    }
  }
  VDCP_EMU_KILL(&e);
}

void _SEEDS() {
  FuzzBytes vdcp(1 + sizeof(VdcpPrefs), 0);
  vdcp[0] = 0;
  VdcpPrefs p;
  VDCP_INIT_PREFS(&p);
  std::memcpy(vdcp.data() + 1, &p, sizeof p);
  FuzzBytes ops{1, 6, 3, '1', '5', '0', 0, 3, 1, 2, 15, 3, 0, 0, 2, 0, 1};
  FUZZ_SEED("vdcp_setup", vdcp);
  FuzzBytes typed = vdcp;
  typed.insert(typed.end(), ops.begin(), ops.end());
  FUZZ_SEED("vdcp_setup_typed", typed);
  FuzzBytes emu = vdcp;
  emu[0] = 1;
  emu.insert(emu.end(), {2, 6, 0x21, 5, 5, 5, 5, 5, 2, 11, 2, 15, 2, 2, 0, 0});
  FUZZ_SEED("emu_setup_folders", emu);
  FuzzBytes vsr(1 + sizeof(VdcpPrefs), 0);
  vsr[0] = 2;
  VsrPrefs v;
  VSR_INIT_PREFS(&v);
  std::memcpy(vsr.data() + 1, &v, sizeof v);
  vsr.insert(vsr.end(), {1, 5, 1, '9', 2, 6, 2, 2, 0, 1, 0, 0});
  FUZZ_SEED("vsr_setup", vsr);
  FUZZ_SEED("emu_monitor", FuzzBytes{3, 0, 0, 3, 4, 'A', 'B', 'C', 0, 5, 3, 'B', 'B', 0x10, 0, 5, 0, 2, 1, 3, 6, 1, 2,
                                     'B', 'A', 5, 0, 6, 0, 4, 3, 2, 7, 0x10});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  QV_UI_SET_SELECT_HOST(_HOST);
  QV_UI_SET_OBJURL(_URL);
  gCORE->behavior.fileFlags = 0;  // "Add a file" finds no picker and adds nothing
  SMPTE_SET_FORMAT(kSMPTE_25);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  gReader = &r;
  switch (r.Byte() % 4) {
    case 0: _SETUP(6016, _VDCP_EDIT_PREFS_HOOK, 18, r); break;
    case 1: _SETUP(6019, _VDCP_EMU_EDIT_PREFS_HOOK, 19, r); break;
    case 2: _SETUP(4630, _VSR_EDIT_PREFS_HOOK, 7, r); break;
    default: _MONITOR(r); break;
  }
  gReader = nullptr;
  // the message log's window may have opened for what was logged; nothing of ours is left
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->view && (x->view->dlogId == 6016 || x->view->dlogId == 6018 || x->view->dlogId == 6019 ||
                    x->view->dlogId == 4630))
      std::abort();
  return 0;
}
