// Arbitrary input into the router windows: a Dummy Rudodud router of any size and layer count whose
// crosspoint panel gets clicks and drags at any point, tab presses and idles; a names file of any
// content (names of any length, any colours) read by the names panels of "Router Settings:", whose
// rows are all drawn and whose cells are edited; a command file of any content for a port of kind
// 10 read by "I/O Port Settings:", whose rows are all drawn. Every crosspoint must stay within the
// router, every drawn cell within its field, and no window of these layouts may be left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/n_controls.h"
#include "controls/n_rv.h"
#include "framework/ft_prefs.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/str.h"
#include "platform/os_input.h"
#include "routers/ioport.h"
#include "routers/mtrx.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

MtrxView* _MTRX_PANEL_VIEW(MtrxDevice* device);

namespace {

constexpr std::size_t kMAX_OPS = 40;

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  u8 Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  void Fill(void* out, std::size_t size) {
    auto* o = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < size; ++i) o[i] = Byte();
  }
};
Reader* gReader = nullptr;

void _EVENT(MtrxDevice*, u16, i16, i16, i16, i16, u32, void*) {}

void _GRID(Reader& r) {
  MtrxSettings s;
  MTRX_DEFAULT_PREFS(&s);
  s.protocol = kMTRX_DUMMY;
  s.inputs = u16(1 + r.Byte() % 64);
  s.outputs = u16(1 + r.Byte() % 64);
  s.layers = u16(1 + r.Byte() % 4);
  s.options = (r.Byte() & 1) ? 1u << 16 : 0;
  Str33 name;
  QV_PSTR_FROM_C(name, "Fuzz Grid");
  MtrxDevice* d = MTRX_NEW(name, &s, _EVENT, nullptr);
  if (!d) return;
  auto* w = static_cast<QVWIND*>(MTRX_PANEL_ATTACH(d));
  MtrxView* v = _MTRX_PANEL_VIEW(d);
  for (std::size_t i = 0; w && v && i < kMAX_OPS && r.n; ++i) {
    const u8 op = r.Byte();
    switch (op % 5) {
      case 0:
      case 1: {
        // a press somewhere, dragged through a few points
        std::vector<OS_MOUSE_SAMPLE> samples;
        const u8 steps = r.Byte() % 6;
        QVPOINT first{i16(r.Byte() * 2 - 40), i16(r.Byte() * 2 - 40)};
        for (u8 k = 0; k < steps; ++k) {
          const QVPOINT p{i16(r.Byte() * 2 - 40), i16(r.Byte() * 2 - 40)};
          QVPOINT g{};
          QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &p, &g);
          samples.push_back({OS_POINT{g.v, g.h}, true, 1});
        }
        QVPOINT g{};
        QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &first, &g);
        samples.push_back({OS_POINT{g.v, g.h}, false, 1});
        OS_INPUT_SCRIPT_CLEAR();
        OS_INPUT_SCRIPT(samples.data(), samples.size());
        _QV_WIND_CALL(w, 14, 0, u16(1 + (op >> 4) % 2), QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(1 + (op >> 4) % 2)),
                      reinterpret_cast<std::uintptr_t>(&first));
        break;
      }
      case 2:
        MTRX_SET_CROSS(d, i16(r.Byte()), i16(r.Byte()), i16(r.Byte() % 6));
        break;
      case 3:
        if (QV_UI()->tabStripSetState && v->strip) QV_UI()->tabStripSetState(v->strip, 1 + r.Byte() % 5, r.Byte() % 3);
        MTRX_VIEW_DRAW_NAME(v);
        break;
      default:
        MTRX_IDLE(d);
        _QV_WIND_IDLE_ALL();
        break;
    }
    for (u32 c = 0; c < u32(s.layers) * s.outputs; ++c)
      if (d->state[c].source > s.inputs) std::abort();
  }
  OS_INPUT_SCRIPT_CLEAR();
  MTRX_PANEL_DETTACH(d);
  MTRX_DISPOSE(&d);
}

// The dialogs play from the input: panels chosen, every row drawn, OK or Cancel.
u8 _PLAY(QVWIND* d, u32 turn, void*) {
  if (!gReader || turn > 8) {
    QV_DLG_DONE(d, 0);
    return 1;
  }
  const u8 op = gReader->Byte();
  auto* pp = static_cast<PPDIALOG*>(d->userData);
  switch (op % 4) {
    case 0:
      if (pp && pp->count) _QV_WIND_CALL(d, kPP_MSG_SELECTION, kPP_LIST, u16(op / 4 % pp->count), nullptr, 0);
      break;
    case 1: {
      // every cell of the panel's list
      QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(d->elements, 1);
      if (e && e->kind == kQVELEM_ROWVIEW && e->controlState) {
        auto* rv = static_cast<NROWVIEW*>(e->controlState);
        const auto* owner = static_cast<const QVCOLUMNLIST*>(rv->user);
        for (u32 row = 0; owner && owner->cell && row <= rv->rowCount; ++row)
          for (u16 c = 0; c < owner->columns; ++c) {
            Str255 t;
            owner->cell(owner->user, row, c, t, nullptr);
            if (t[0] > 63) std::abort();
          }
      }
      break;
    }
    case 2: QV_WIND_HIT_ELEMENT(d, i16(1 + op / 4 % 20)); break;
    default:
      QV_WIND_HIT_ELEMENT(d, (op & 4) ? kPP_OK : kPP_CANCEL);
      return 1;
  }
  return 0;
}

void _NAMES(Reader& r) {
  MtrxSettings s;
  MTRX_DEFAULT_PREFS(&s);
  QV_PSTR_FROM_C(s.name, "Fuzz Names");
  s.inputs = u16(1 + r.Byte() % 16);
  s.outputs = u16(1 + r.Byte() % 16);
  s.layers = u16(1 + r.Byte() % 4);
  std::vector<MtrxNameRecord> names(std::size_t(s.layers) * (s.inputs + s.outputs + 1u));
  r.Fill(names.data(), names.size() * sizeof(MtrxNameRecord));
  _MTRX_NAMES_WRITE(&s, names.data());
  MTRX_PREFS(&s);
  if (s.inputs < 1 || s.inputs > 256 || s.outputs < 1 || s.outputs > 256 || s.layers < 1 || s.layers > 4) std::abort();
}

void _COMMANDS(Reader& r) {
  IoportSettings s;
  IOPORT_DEFAULT_PREFS(&s);
  QV_PSTR_FROM_C(s.name, "Fuzz Port");
  s.kind = kIOPORT_TEXT;
  std::vector<u8> file(r.Byte() % 2 ? kIOPORT_CMD_FILE_SIZE : std::size_t(r.Byte()) * 24);
  r.Fill(file.data(), file.size());
  FT_PREFS_WRITE(file.data(), file.size(), s.name, ap.settingsFolder, 2, nullptr);
  IOPORT_PREFS(&s);
}

void _SEEDS() {
  FUZZ_SEED("grid_drag", FuzzBytes{0, 16, 16, 2, 0, 0, 40, 40, 3, 45, 45, 50, 50, 55, 55, 4, 3, 2, 2, 4});
  FUZZ_SEED("grid_option", FuzzBytes{0, 8, 8, 1, 1, 0, 30, 30, 0, 4});
  FUZZ_SEED("grid_tabs", FuzzBytes{0, 4, 4, 4, 0, 3, 2, 1, 0, 20, 20, 0, 4, 2, 3, 3, 1});
  FuzzBytes names{1, 2, 2, 1};
  for (int i = 0; i < 5 * 40; ++i) names.push_back(u8(i % 7 == 0 ? 200 : 'a' + i % 26));
  names.insert(names.end(), {2, 4, 1, 8, 1, 12, 1, 3});
  FUZZ_SEED("names_panels", names);
  FuzzBytes commands{2, 1};
  for (int i = 0; i < kIOPORT_CMD_FILE_SIZE; ++i) commands.push_back(u8(i % 64 == 0 ? 80 : 'A' + i % 26));
  commands.insert(commands.end(), {4, 1, 3});
  FUZZ_SEED("port_texts", commands);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  QV_DLG_ON_MODAL(kPP_WINDOW, _PLAY);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  gReader = &r;
  switch (r.Byte() % 3) {
    case 0: _GRID(r); break;
    case 1: _NAMES(r); break;
    default: _COMMANDS(r); break;
  }
  gReader = nullptr;
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->view && (x->view->dlogId == 7050 || x->view->dlogId == kPP_WINDOW)) std::abort();
  return 0;
}
