// The "Sound Monitor": an optional status window of the sound layer. It shows how busy the layer
// is (the disk load: how many of the clips with a channel needed a block read on the last idle
// pass; the processor load of the sound outputs) and a pane for each of the first 18 open clips
// with its file name, a playing light, two level meters and a position bar. It only reads the
// layer's state, on the main thread, through the window services; without a window layer there
// is no window and no clip takes a pane.
#include "media/sm_moni.h"

#include <algorithm>

#include "framework/qv_ui_services.h"
#include "media/sm_clip.h"
#include "platform/os_sound.h"

using namespace sm_internal;

namespace {

const QVUISERVICES* _UI() { return QV_UI(); }

// The pane sets, one per slot, while the window exists.
void* gPANES[kSM_MONITOR_SLOTS] = {};

u8 _CPU_LOAD() {
  u8 load = 0;
  if (gSM)
    for (Clip* c : gSM->clips)
      if (c->out && c->out->channel) load = std::max(load, OS_SOUND_GET_LOAD(c->out->channel));
  return load;
}

void _BUILD(QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  Str255 title;
  QV_PSTR_FROM_C(title, "Disk Load");
  if (ui->meterSetup) ui->meterSetup(window, kSM_MONI_DISK, kSM_MONI_METER_STYLE, 0, 50, 75, 100);
  if (ui->elementSetTitle) ui->elementSetTitle(window, kSM_MONI_DISK, title);
  const i32 max = kSM_MONI_CPU_MAX;
  QV_PSTR_FROM_C(title, "CPU Load");
  if (ui->meterSetup)
    ui->meterSetup(window, kSM_MONI_CPU, kSM_MONI_METER_STYLE, 0, (max / 4) * 3, (max / 8) * 7, max);
  if (ui->elementSetTitle) ui->elementSetTitle(window, kSM_MONI_CPU, title);
  if (ui->elementSetVariant) ui->elementSetVariant(window, kSM_MONI_READING, 1);
  // The panes go below the window's own elements, in columns of six.
  i16 top = 0;
  for (u16 e = 1; e <= kSM_MONI_ELEMENTS; ++e) {
    QVRECT r{};
    if (ui->elementGetPos && ui->elementGetPos(window, e, &r)) top = std::max(top, r.bottom);
  }
  i16 tallest = top;
  for (u16 n = 0; n < kSM_MONITOR_SLOTS; ++n) {
    const i16 left = i16(3 + (n / kSM_MONI_ROWS) * kSM_MONI_COLUMN_STEP);
    const i16 paneTop = i16(top + 3 + (n % kSM_MONI_ROWS) * kSM_MONI_ROW_STEP);
    const QVRECT area = {paneTop, left, i16(paneTop + kSM_MONI_PANE_HEIGHT), i16(left + kSM_MONI_PANE_WIDTH)};
    tallest = std::max(tallest, area.bottom);
    const u16 element = u16(kSM_MONI_ELEMENTS + 1 + n);
    if (ui->elementAdd) ui->elementAdd(window, element, kSM_MONI_AREA_KIND, &area);
    if (ui->paneSetNew)
      gPANES[n] = ui->paneSetNew(window, element, u16(n + 1), kSM_MONI_PANE_LAYOUT, _SM_MONI_PANE_HOOK,
                                 &gSM->monitorSlots[n]);
  }
  const i16 columns = i16((kSM_MONITOR_SLOTS + kSM_MONI_ROWS - 1) / kSM_MONI_ROWS);
  if (ui->viewSetSize) ui->viewSetSize(window, i16(columns * kSM_MONI_COLUMN_STEP), i16(tallest + 3));
}

void _IDLE(QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  if (!gSM || (ui->windowVisible && !ui->windowVisible(window)) || !ui->elementSetValue) return;
  ui->elementSetValue(window, kSM_MONI_CPU, _CPU_LOAD());
  ui->elementSetValue(window, kSM_MONI_DISK, _SM_MONI_DISK_LOAD(gSM->reading, gSM->withChannel));
  ui->elementSetValue(window, kSM_MONI_READING, gSM->reading != 0);
}

void _DISPOSE() {
  const QVUISERVICES* ui = _UI();
  for (void*& pane : gPANES) {
    if (pane && ui->paneSetKill) ui->paneSetKill(pane);
    pane = nullptr;
  }
  if (gSM) {
    gSM->monitor = nullptr;
    for (SM_CLIP*& s : gSM->monitorSlots) s = nullptr;
  }
}

void _PANE_BUILD(QVWIND* pane) {
  const QVUISERVICES* ui = _UI();
  if (ui->meterSetup)
    for (u16 e : {kSM_PANE_LEFT, kSM_PANE_RIGHT}) ui->meterSetup(pane, e, kSM_MONI_METER_STYLE, 0, 162, 230, 255);
  // The position bar takes the layout item's place.
  QVRECT bar{};
  if (ui->elementGetPos && ui->elementAdd && ui->elementGetPos(pane, kSM_PANE_POSITION, &bar))
    ui->elementAdd(pane, kSM_PANE_POSITION, kSM_MONI_BAR_KIND, &bar);
  if (ui->elementSetVariant) ui->elementSetVariant(pane, kSM_PANE_PLAYING, 1);
  if (ui->elementSetVis)
    for (u16 e = 1; e <= kSM_PANE_ELEMENTS; ++e) ui->elementSetVis(pane, e, 0);
}

void _PANE_IDLE(QVWIND* pane, SM_CLIP* clip) {
  const QVUISERVICES* ui = _UI();
  const bool shown = ui->elementGetVis && ui->elementGetVis(pane, kSM_PANE_NAME);
  if (!clip) {
    if (!shown) return;
    if (ui->elementSetVis)
      for (u16 e = 1; e <= kSM_PANE_ELEMENTS; ++e) ui->elementSetVis(pane, e, 0);
    const u8 empty[1] = {0};
    if (ui->elementSetTitle) ui->elementSetTitle(pane, kSM_PANE_NAME, empty);
    return;
  }
  Clip* c = _C(clip);
  if (!shown) {
    if (ui->elementSetVis)
      for (u16 e = 1; e <= kSM_PANE_ELEMENTS; ++e) ui->elementSetVis(pane, e, 1);
    Str255 name;
    const u8 n = std::min<u8>(c->spec.name[0], 63);
    name[0] = n;
    std::copy(c->spec.name + 1, c->spec.name + 1 + n, name + 1);
    if (ui->elementSetTitle) ui->elementSetTitle(pane, kSM_PANE_NAME, name);
  }
  if (!ui->elementSetValue) return;
  u8 right = 0, left = 0;
  SM_GET_VULEVEL(clip, &right, &left);
  u32 position = 0;
  SM_GET_PROPERTY(clip, kSM_PROP_FRAMES, &position);
  const u32 length = c->info.frames;
  ui->elementSetValue(pane, kSM_PANE_PLAYING, SM_GET_PLAY_STATUS(clip) ? 1 : 0);
  ui->elementSetValue(pane, kSM_PANE_LEFT, left);
  ui->elementSetValue(pane, kSM_PANE_RIGHT, right);
  // The bar: the position in video frames over the length in video frames.
  if (ui->elementSetValueByType) ui->elementSetValueByType(pane, kSM_PANE_POSITION, kSM_MONI_VALUE_MAX, i32(length));
  ui->elementSetValue(pane, kSM_PANE_POSITION, i32(std::min(position, length)));
}

void _IDLE_ALL() {
  if (_UI()->windowIdleAll) _UI()->windowIdleAll();
}

}  // namespace

u32 _SM_MONI_DISK_LOAD(u32 reading, u32 withChannel) { return withChannel ? reading * 100 / withChannel : 0; }

void _SM_MONI_OPEN() {
  const QVUISERVICES* ui = _UI();
  if (!gSM || gSM->monitor || !ui->windowNewExt) return;
  QVWIND* w = ui->windowNewExt(kSM_MONI_WINDOW, 0, _SM_MONI_HOOK, gSM, FOURCC("smmo"));
  if (!w) return;
  gSM->monitor = w;
  Str255 title;
  QV_PSTR_FROM_C(title, "Sound Monitor");
  if (ui->windowSetTitle) ui->windowSetTitle(w, title);
  if (ui->windowShowPrefered) ui->windowShowPrefered(w);
}

void _SM_MONI_CLOSE() {
  if (!gSM || !gSM->monitor) return;
  QVWIND* w = static_cast<QVWIND*>(gSM->monitor);
  if (_UI()->windowClose) _UI()->windowClose(w);
  if (gSM && gSM->monitor == w) _DISPOSE();
}

u32 _SM_MONI_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void*) {
  switch (message) {
    case 18:
      if (gSM) _BUILD(window);
      return 0;
    case 22:
      _IDLE(window);
      return 1;
    case 20:
      _DISPOSE();
      return 1;
    default:
      return _UI()->windHandleStdEvent ? _UI()->windHandleStdEvent(window, message, a, b, element, x) : 0;
  }
}

u32 _SM_MONI_PANE_HOOK(QVWIND* pane, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* slot = static_cast<SM_CLIP**>(userData);
  if (!slot) return 0;
  switch (message) {
    case 18: _PANE_BUILD(pane); return 0;
    case 22: _PANE_IDLE(pane, *slot); return 1;
    default: return 0;
  }
}

void sm_internal::_SM_MONI_SET_CHAN(SM_CLIP* clip) {
  if (!gSM || !gSM->monitor || !clip) return;
  for (SM_CLIP*& s : gSM->monitorSlots)
    if (!s) {
      s = clip;
      _IDLE_ALL();
      return;
    }
}

void sm_internal::_SM_MONI_FREE_CHAN(SM_CLIP* clip) {
  if (!gSM || !clip) return;
  for (SM_CLIP*& s : gSM->monitorSlots)
    if (s == clip) {
      s = nullptr;
      _IDLE_ALL();
      return;
    }
}
