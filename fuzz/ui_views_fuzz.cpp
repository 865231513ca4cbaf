// Views under random input: any sequence of views made, shown, hidden, moved, zoomed and killed in
// every layer, with injected presses, releases, activation and scripted mouse samples turned
// through the shell's event loop, always ends, and afterwards every layer table, the view list and
// the window system agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_windows.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "ui/qv_desktop.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"

namespace {

constexpr std::size_t kMAX_VIEWS = 12, kMAX_OPS = 80;
const u32 kSTYLES[] = {0,
                       kQVVIEW_DOCUMENT | kQVVIEW_CLOSE | kQVVIEW_ZOOM | kQVVIEW_GROW,
                       kQVVIEW_PALETTE | kQVVIEW_FLOATING | kQVVIEW_CLOSE,
                       kQVVIEW_TOOLBAR_TOP,
                       kQVVIEW_TOOLBAR_BOTTOM,
                       kQVVIEW_DIALOG,
                       kQVVIEW_FRONT | kQVVIEW_PLAIN,
                       kQVVIEW_BACKGROUND | kQVVIEW_HOOK_ERASES,
                       kQVVIEW_DRAWER};

u8 gAnswer = 0;  // what the hooks answer to everything but drawing
QVUISERVICES gTable{};

u32 _HOOK(QVVIEW*, u16 message, void*, std::uintptr_t) { return message == kQVVIEW_MSG_DRAW ? 0 : gAnswer; }

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  u8 Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  OS_POINT Point() {
    const u8 a = Byte(), b = Byte();
    return OS_POINT{std::int16_t(a * 3), std::int16_t(b * 4)};
  }
};

std::vector<QVVIEW*> _LIVE() {
  std::vector<QVVIEW*> out;
  for (QVVIEW* v = gVIEWLIST; v; v = v->next) out.push_back(v);
  return out;
}

QVVIEW* _PICK(u8 b) {
  const std::vector<QVVIEW*> live = _LIVE();
  return live.empty() ? nullptr : live[b % live.size()];
}

void _TURN() {
  for (int i = 0; i < 200 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
}

void _CHECK() {
  std::size_t inTables = 0;
  QVVIEW*** tables[6] = {&gVIEW_BCK, &gVIEW_DOC, &gVIEW_PAL, &gVIEW_TBR, &gVIEW_DLG, &gVIEW_FRT};
  u16* counts[6] = {&gNUM_VIEW_BCK, &gNUM_VIEW_DOC, &gNUM_VIEW_PAL, &gNUM_VIEW_TBR, &gNUM_VIEW_DLG, &gNUM_VIEW_FRT};
  for (int l = 0; l < 6; ++l) {
    for (u16 i = 0; i < *counts[l]; ++i) {
      QVVIEW* v = (*tables[l])[i];
      if (!QV_VIEW_IS_LIVE(v)) std::abort();
      u16 n = 0;
      if (_QV_VIEW_LAYER_GET_TABLE(v->style, &n, nullptr) != *tables[l]) std::abort();
      for (u16 j = i + 1; j < *counts[l]; ++j)
        if ((*tables[l])[j] == v) std::abort();
    }
    inTables += *counts[l];
  }
  std::size_t views = 0, drawers = 0;
  for (QVVIEW* v : _LIVE()) {
    ++views;
    drawers += (v->style & kQVVIEW_DRAWER) ? 1 : 0;
    if (!OS_WIN_EXISTS(v->window) || _QV_VIEW_GET_VIEW(v->window) != v) std::abort();
    if (v->gdi.port != v->window->port || v->gdi.enterCount) std::abort();
    // every change that can move the active look re-checks it for the views on show
    if (!(v->style & kQVVIEW_DRAWER) && QV_VIEW_IS_VISIBLE(v) && v->hilited != _QV_VIEW_SHOULD_BE_HILITED(v))
      std::abort();
  }
  if (inTables + drawers != views || OS_WIN_LIST().size() != views) std::abort();
}

void _OP(Reader& r) {
  const u8 op = r.Byte();
  switch (op % 12) {
    case 0:
      if (_LIVE().size() < kMAX_VIEWS) {
        QVVIEW* v = QV_VIEW_NEW(0, kSTYLES[r.Byte() % (sizeof kSTYLES / sizeof kSTYLES[0])], _HOOK, 0);
        if (v && (v->style & kQVVIEW_DRAWER)) QV_VIEW_SET_PROPERTY(v, 8, 0, _PICK(r.Byte()));
      }
      break;
    case 1: QV_VIEW_KILL(_PICK(r.Byte())); break;
    case 2: QV_VIEW_SHOW(_PICK(r.Byte())); break;
    case 3: QV_VIEW_HIDE(_PICK(r.Byte())); break;
    case 4: {
      const OS_POINT p = r.Point();
      OS_INPUT_MOUSE_DOWN(p, u32(r.Byte() & 0x19) << 8);
      break;
    }
    case 5: OS_INPUT_MOUSE_UP(r.Point(), 0); break;
    case 6: {
      OS_MOUSE_SAMPLE samples[8];
      const u8 n = u8(r.Byte() % 8);
      for (u8 i = 0; i < n; ++i) {
        samples[i].where = r.Point();
        const u8 b = r.Byte();
        samples[i].down = (b & 1) != 0;
        samples[i].ticks = b >> 1;
      }
      OS_INPUT_SCRIPT(samples, n);
      break;
    }
    case 7: OS_INPUT_ACTIVATE((r.Byte() & 1) != 0); break;
    case 8: QV_VIEW_ZOOM(_PICK(r.Byte()), u16(r.Byte() % 6)); break;
    case 9: {
      QVVIEW* v = _PICK(r.Byte());
      const OS_POINT p = r.Point();
      if (r.Byte() & 1) QV_VIEW_SET_SIZE(v, u16(p.h / 2 + 1), u16(p.v / 2 + 1), 1);
      else QV_VIEW_SET_POS_EXTENDED(v, p.h, p.v, r.Byte() & 1);
      break;
    }
    case 10: {
      const u8 b = r.Byte();
      gAnswer = b & 1;
      if (QVBEHAVIOR* beh = QV_CORE_GET_BEHAVIOR()) beh->windowFlags = ((b & 2) ? 2u : 0u) | ((b & 4) ? 256u : 0u);
      if (b & 8) _QV_VIEW_LAYER_CHECK_Z_ORDER();
      if (b & 16) QV_DESKTOP_UPDATE();
      break;
    }
    default: {
      QVVIEW* v = _PICK(r.Byte());
      const u8 b = r.Byte();
      if (b & 1) QV_VIEW_ACTIVATE(v);
      else QV_VIEW_UPDATE(v);
      break;
    }
  }
}

void _RESET() {
  while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
  OS_WIN_RESET();
  OS_INPUT_RESET();
  OSEVENT e{};
  while (OS_EVENT_RECEIVE(0, &e)) {
  }
  gAnswer = 0;
  if (QVBEHAVIOR* beh = QV_CORE_GET_BEHAVIOR()) beh->windowFlags = 0;
  ap.inFront = 1;
  OS_EVENT_SET_MODIFIERS(0);
  _QV_VIEW_CLEANUP_STICKIES();
}

// A few runs, written with the program's own op layout.
void MakeSeeds() {
  // two documents and a palette, a click on the back one's content, a drag of its title bar
  FUZZ_SEED("documents", FuzzBytes{0, 1, 2, 0, 0, 1, 2, 1, 0, 2, 2, 2, 2, 4, 25, 10, 0, 6, 2, 30, 12, 1, 31, 15, 0,
                                   4, 20, 8, 0});
  // a dialog up over a document: the click moves the document; then the background and back
  FUZZ_SEED("modal", FuzzBytes{0, 1, 2, 0, 0, 5, 2, 1, 6, 1, 40, 30, 0, 4, 40, 30, 0, 7, 0, 7, 1, 10, 2, 7, 0, 7, 1});
  // toolbars and a zoomed, resized document with a drawer
  FUZZ_SEED("toolbars", FuzzBytes{0, 3, 0, 4, 2, 0, 2, 1, 0, 1, 2, 2, 8, 2, 4, 9, 2, 100, 100, 1, 0, 8, 2, 11, 2, 1});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(MakeSeeds);
  FUZZ_FRAMEWORK_START();
  FUZZ_LOOP_WITHOUT_WAITS();
  ap.flags &= ~kAP_NO_UI;
  _QV_PEN_INIT();
  _QV_DESKTOP_INIT();
  _QV_VIEW_INIT();
  QV_VIEW_OS_SERVICES(&gTable);
  QV_UI_INSTALL(&gTable);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
    _OP(r);
    _TURN();
    _CHECK();
  }
  _RESET();
  return 0;
}
