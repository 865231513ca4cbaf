// Arbitrary drops, row moves, rules and events into the device manager's windows: the device window
// (6050) over a device list taken from the input (types, names and states of any value, devices
// that were never opened) gets 'CONT' drops of any bytes and sizes, row swaps between any rows,
// clicks on its buttons (the questions, the device dialog 6051 and the trigger dialog 6058 answered
// from the input), context-menu items, refreshes and idles; the trigger dialog also runs on rules
// of any bytes, and the device dialog on descriptions of any bytes. After every run each rule line fits its text, a confirmed rule has a kind of 1 to 3
// (a shading rule no remembered source), the device list and the rows agree, and no dialog is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/n_controls.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "server/devman.h"
#include "server/devman_clip.h"
#include "server/devman_ext.h"
#include "server/devman_msg.h"
#include "server/devman_ui.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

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

// Every modal dialog of these windows: a few hits and values from the input, then done.
u8 _ANSWER(QVWIND* w, u32 turn, void*) {
  Reader* r = gReader;
  if (!r || turn > 6 || !r->n) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  const u8 op = r->Byte(), a = r->Byte();
  const u16 element = u16(1 + a % 45);
  if (!QV_ELEMENT_FIND_BY_INDEX(w->elements, element)) return 0;
  switch (op % 3) {
    case 0: QV_WIND_HIT_ELEMENT(w, i16(element)); break;
    case 1: QV_ELEMENT_SETVAL(w, element, r->Byte() % 5); break;
    default:
      QV_ELEMENT_SETVAL(w, element, r->Byte());
      _QV_WIND_CALL(w, 35, 1, element, QV_ELEMENT_FIND_BY_INDEX(w->elements, element), 0);
      break;
  }
  return 0;
}

void _CHECK_RULES() {
  for (u32 i = 0; gDEVMAN.triggers && i < gDEVMAN.triggerCount; ++i) {
    Str255 line{};
    DEVMAN_UI_RULE_TEXT(reinterpret_cast<const DEVTRIGGER*>(gDEVMAN.triggers + std::size_t(i) * kDEVMAN_TRIGGER_SIZE),
                        line);
  }
}

void _DEVICES(Reader& r) {
  const u8 count = r.Byte() % 6;
  for (u8 i = 0; i < count; ++i) {
    auto* d = static_cast<DEVMAN_DEVICE*>(MEM_LLD_CREATE_END(&gDEVMAN.devices, sizeof(DEVMAN_DEVICE), kMEM_CLEAR));
    if (!d) std::abort();
    d->info.id = 100 + i;
    d->info.type = u16(r.Byte() % 12);
    d->info.name[0] = u8(r.Byte() % 80);  // longer than the slot holds, at times
    for (u8 k = 1; k < sizeof d->info.name; ++k) d->info.name[k] = u8('A' + k % 26);
    d->state = u16(r.Byte() % 4);
    d->captureCount = r.Byte();
    d->handle = 1000 + i;
  }
}

void _RULES(Reader& r) {
  const u8 count = r.Byte() % 3;
  if (!count) return;
  gDEVMAN.triggers = static_cast<u8*>(MEM_NEW_PTR(u32(count) * kDEVMAN_TRIGGER_SIZE, kMEM_CLEAR));
  if (!gDEVMAN.triggers) std::abort();
  gDEVMAN.triggerCount = count;
  for (u8 i = 0; i < count; ++i) {
    u8* rule = gDEVMAN.triggers + std::size_t(i) * kDEVMAN_TRIGGER_SIZE;
    r.Fill(rule, 64);
    // the devices it names are mostly ours
    const u32 ids[3] = {u32(100 + r.Byte() % 8), u32(100 + r.Byte() % 8), u32(100 + r.Byte() % 8)};
    std::memcpy(rule + 4, &ids[0], 4);
    std::memcpy(rule + 16, &ids[1], 4);
    std::memcpy(rule + 1804, &ids[2], 4);
  }
}

void _WINDOW(Reader& r) {
  QVWIND* w = DEVMAN_UI_WINDOW();
  if (!w) std::abort();
  for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
    const u8 op = r.Byte(), a = r.Byte(), b = r.Byte();
    switch (op % 8) {
      case 0: {
        // a container entry dropped: any bytes, any size
        u8 entry[700];
        const u16 size = u16((u16(a) << 2) % sizeof entry);
        r.Fill(entry, size);
        if (QV_UI()->columnListSelect) QV_UI()->columnListSelect(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1)->controlState, b % 8);
        DEVMAN_UI_DROP_CONTAINER_ENTRY(entry, size);
        break;
      }
      case 1:
        _QV_WIND_CALL(w, 37, a % 10, 1, QV_ELEMENT_FIND_BY_INDEX(w->elements, 1), b % 10);
        break;
      case 2: {
        // not New (4): a confirmed new device would open a driver of the chosen type
        static const u16 kHITS[] = {1, 3, 6, 8, 15, 17, 20, 21};
        const u16 e = kHITS[a % (sizeof kHITS / sizeof kHITS[0])];
        _QV_WIND_CALL(w, 14, 0, e, QV_ELEMENT_FIND_BY_INDEX(w->elements, e), 0);
        break;
      }
      case 3: _QV_WIND_CALL(w, 62, a % 8, 15, QV_ELEMENT_FIND_BY_INDEX(w->elements, 15), 6051); break;
      case 4:
        DEVMAN_UI_REFRESH();
        DEVMAN_TM_REFRESH();
        DEVMAN_CL_REFRESH();
        _QV_WIND_IDLE_ALL();
        break;
      case 5: DEVMAN_UI_CLEANUP(w, i16(a * 8 - 200), i16(b * 8 - 200)); break;
      case 6: QV_ELEMENT_SETVAL(w, 12, a & 1); break;
      default: _QV_WIND_IDLE_ALL(); break;
    }
    _CHECK_RULES();
  }
}

void _TRIGGER(Reader& r) {
  DEVTRIGGER rule;
  r.Fill(&rule, sizeof rule);
  if (DEVMAN_TRIGGER_DLG(&rule)) {
    if (rule.kind < 1 || rule.kind > 3) std::abort();
    if (rule.kind == kDEVTRIGGER_SHADING && rule.remembered != 0) std::abort();
  }
  Str255 line{};
  DEVMAN_UI_RULE_TEXT(&rule, line);
  // the device dialog on a description of any bytes: the name fits its slot, an edit keeps the type
  MED_INFO info{};
  r.Fill(&info, 400);
  const u8 isNew = r.Byte() & 1;
  const u16 type = info.type;
  if (DEVMAN_INFO_DLG(&info, isNew)) {
    if (info.name[0] > 63) std::abort();
    if (!isNew && info.type != type) std::abort();
  }
}

void _CLEAR() {
  while (gDEVMAN.devices) {
    DEVMAN_DEVICE* d = gDEVMAN.devices;
    MEM_LLD_DELETE(d, &gDEVMAN.devices);
  }
  MEM_DISPOSE_PTR(&gDEVMAN.triggers);
  gDEVMAN.triggerCount = 0;
}

void _SEEDS() {
  // a port, a router and a deck; a rule on them; then drops, swaps, button hits and idles
  const std::uint8_t window[] = {0,    3, 6, 4, 1, 10, 3, 2, 1, 5, 1, 1, 1,  0x00, 0x00,
                                 0x01, 1, 0, 1, 0, 3,  0, 2, 4, 0, 4, 0, 0,  0,    7};
  FUZZ_SEED("window", window, sizeof window);
  std::uint8_t trigger[1 + sizeof(DEVTRIGGER)] = {1};
  trigger[1] = 3;  // a shading rule with a remembered source
  trigger[1 + 38] = 9;
  FUZZ_SEED("trigger_shading", trigger, sizeof trigger);
  std::uint8_t drop[80] = {0, 1, 1, 1, 1, 0, 0, 0};
  drop[8] = 0;
  drop[9] = 200;  // a drop of 800 % 700 bytes on the first row
  FUZZ_SEED("drop", drop, sizeof drop);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  for (u16 id : {u16(2004), u16(2013), u16(2017), u16(6051), u16(6058)}) QV_DLG_ON_MODAL(id, _ANSWER);
  DEVMAN_UI_INIT(nullptr);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  gReader = &r;
  const u8 what = r.Byte();
  _DEVICES(r);
  _RULES(r);
  DEVMAN_UI_LIST_TO_RV(gDEVMAN.devices);
  if (what % 2 == 0) _WINDOW(r);
  else _TRIGGER(r);
  gReader = nullptr;
  // the rows are the list, in its order
  DEVMAN_UI_LIST_TO_RV(gDEVMAN.devices);
  _CLEAR();
  DEVMAN_UI_LIST_TO_RV(nullptr);
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->view && (x->view->dlogId == 6051 || x->view->dlogId == 6058 || x->view->dlogId == 2004)) std::abort();
  return 0;
}
