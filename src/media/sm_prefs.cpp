// The sound layer's settings panels and tools. The panels are written against the window
// services table and the framework's settings dialog; without a window layer the dialog answers
// not confirmed and nothing changes. The silence keeper's completion runs on the output device's
// thread and only queues its own buffer again on its own channel.
#include "media/sm_prefs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "framework/pp.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "media/sm_clip.h"
#include "platform/os_menu.h"
#include "platform/os_sound.h"

using namespace sm_internal;

// ---- channel settings ----

u8 SM_CHANNEL_PREFS_INIT(SmChannelPrefs* p) {
  if (!p) return 1;
  std::memset(p, 0, sizeof *p);
  p->output = 1;
  AcapSettings& a = p->capture;
  QV_PSTR_FROM_C(a.digitizer, "Dummy");
  a.source = 2;
  a.bits = 16;
  a.channels = 2;
  a.compression = FOURCC("NONE");
  a.sampleRate = 44100u << 16;
  a.gain = 0x10000;
  a.codecKind = 1;
  a.blockFrames = 1;
  a.digitizerKind = 1;
  return 1;
}

bool SM_CHANNEL_PREFS(SmChannelPrefs* prefs) {
  if (!prefs) return false;
  Str255 title;
  QV_PSTR_FROM_C(title, "Settings:");
  PPDIALOG* dialog = PP_INIT(0, 0, title);
  if (!dialog) return false;
  SmChannelPrefs copy = *prefs;  // a cancelled dialog changes nothing, the capture set-up included
  QV_PSTR_FROM_C(title, "Channel");
  const bool confirmed = SM_CHANNEL_PREFS_APPEND(dialog, title, &copy) && PP_HANDLE_PANEL(dialog) == 1;
  PP_KILL(dialog);
  if (confirmed) *prefs = copy;
  return confirmed;
}

u8 SM_CHANNEL_PREFS_APPEND(PPDIALOG* dialog, ConstStringPtr name, SmChannelPrefs* prefs) {
  if (!dialog || !prefs) return 0;
  PP_ADD_PANEL(dialog, name, kSM_PREFS_CHANNEL_ITEMS, 0, _SM_CHANNEL_PREFS, prefs, FOURCC("SM  "));
  Str255 system;
  GET_IND_STRING(system, kSM_PREFS_STRINGS, 46);
  if (!system[0]) QV_PSTR_FROM_C(system, "Sound System");
  return PP_ADD_PANEL(dialog, system, kSM_PREFS_SYSTEM_ITEMS, 0, SM_PREFS, nullptr, FOURCC("SMSE"));
}

namespace {

const QVUISERVICES* _UI() { return QV_UI(); }

constexpr u16 kSINGLE_LINE = 4;  // a number field's option: one line

// The number fields of "Sound System": their element, label string, range and field. The block
// lengths are u16 in the record, so their range ends at 65535.
struct NumberField {
  u16 element;
  i16 label;
  u32 minimum, maximum;
  u16 SmSettings::*field;
};
constexpr NumberField kNUMBERS[] = {
    {kSM_PREFS_LOCAL_SECONDS, 43, 1, 65535, &SmSettings::localSeconds},
    {kSM_PREFS_NETWORK_SECONDS, 44, 1, 65535, &SmSettings::networkSeconds},
    {kSM_PREFS_BUFFERS, 45, 2, 100, &SmSettings::buffers},
};
struct CheckBox {
  u16 element;
  u8 SmSettings::*field;
};
constexpr CheckBox kCHECKS[] = {
    {kSM_PREFS_REPLAY, &SmSettings::replay},         {kSM_PREFS_SILENCE, &SmSettings::silence},
    {kSM_PREFS_MOVIE_FOR_ALL, &SmSettings::movieForAll}, {kSM_PREFS_ASYNC_READS, &SmSettings::asyncReads},
    {kSM_PREFS_MONITOR, &SmSettings::monitor},
};

void _SYSTEM_SETUP(QVWIND* window, const SmSettings& s) {
  const QVUISERVICES* ui = _UI();
  for (const NumberField& f : kNUMBERS) {
    Str255 label;
    GET_IND_STRING(label, kSM_PREFS_STRINGS, f.label);
    if (ui->numberFieldInit) ui->numberFieldInit(window, f.element, label, 3, kSINGLE_LINE, f.minimum, f.maximum);
    if (ui->elementSetValue) ui->elementSetValue(window, f.element, s.*(f.field));
    if (ui->focusChainAdd) ui->focusChainAdd(window, f.element);
  }
  for (const CheckBox& c : kCHECKS)
    if (ui->elementSetValue) ui->elementSetValue(window, c.element, s.*(c.field) ? 1 : 0);
  Str255 title;
  GET_IND_STRING(title, kSM_PREFS_STRINGS, 47);
  if (title[0] && ui->elementSetTitle) ui->elementSetTitle(window, kSM_PREFS_REPLAY, title);
}

// A number outside its field's range is refused: the setting keeps its value.
void _SYSTEM_ACCEPT(QVWIND* window, SmSettings* s) {
  const QVUISERVICES* ui = _UI();
  if (ui->numberFieldValue)
    for (const NumberField& f : kNUMBERS) {
      const f64 v = ui->numberFieldValue(window, f.element);
      if (v >= f.minimum && v < f64(f.maximum) + 1) s->*(f.field) = u16(v);
    }
  if (ui->elementGetValue)
    for (const CheckBox& c : kCHECKS) s->*(c.field) = ui->elementGetValue(window, c.element) ? 1 : 0;
}

}  // namespace

u32 SM_PREFS(QVWIND* window, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void*) {
  SmSettings* s = SM_SETTINGS();
  if (!s) return 0;
  switch (message) {
    case kPP_MSG_SETUP: _SYSTEM_SETUP(window, *s); return 1;
    case kPP_MSG_ACCEPT: _SYSTEM_ACCEPT(window, s); return 1;
    default: return 0;
  }
}

namespace {

// The output pop-up: the resource menu's items (the system's default output) and then every
// output device, as P-strings the window layer copies into the pop-up's own menu.
void _CHANNEL_SETUP(QVWIND* window, const SmChannelPrefs& p) {
  const QVUISERVICES* ui = _UI();
  OS_MENU* menu = OS_MENU_LOAD(kSM_PREFS_MENU);
  i32 item = 1;
  if (menu) {
    SM_FILL_OUTPUT_MENU(menu);
    const size_t items = std::min<size_t>(menu->items.size(), 65535);
    if (items > 1) item = std::min<i32>(i32(p.output) + 1, i32(items));
    std::vector<std::array<u8, 256>> texts(items);
    std::vector<const u8*> list(items);
    for (size_t i = 0; i < items; ++i) {
      QV_PSTR_FROM_C(texts[i].data(), menu->items[i].text.c_str());
      list[i] = texts[i].data();
    }
    OS_MENU_DISPOSE(menu);
    if (ui->popupSetItems)
      ui->popupSetItems(window, kSM_PREFS_OUTPUT, kSM_PREFS_MENU, list.data(), nullptr, u16(items), u16(item));
    if (items <= 1 && ui->elementSetState) ui->elementSetState(window, kSM_PREFS_OUTPUT, 0);
    // Tab from the panel list reaches the pop-up, whose arrow keys then choose the output.
    if (items > 1 && ui->focusChainAdd) ui->focusChainAdd(window, kSM_PREFS_OUTPUT);
  }
  if (ui->elementSetValue) ui->elementSetValue(window, kSM_PREFS_OUTPUT, item);
}

}  // namespace

u32 _SM_CHANNEL_PREFS(QVWIND* window, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* p = static_cast<SmChannelPrefs*>(userData);
  if (!p) return 0;
  const QVUISERVICES* ui = _UI();
  switch (message) {
    case kPP_MSG_SETUP: _CHANNEL_SETUP(window, *p); return 1;
    case kPP_MSG_HIT:
      if (a != kSM_PREFS_CAPTURE_SETUP) return 0;
      SM_REC_CONFIG(&p->capture);
      return 1;
    case kPP_MSG_ACCEPT:
      // Without an output device the pop-up shows one disabled item: the stored output is kept,
      // rather than moved to the default output unasked.
      if (SM_GET_COMPONENT_OUTPUT_COUNT() == 0) return 1;
      if (ui->elementGetValue) {
        // Only an item the pop-up offers: the default output, then one per output device.
        const i32 item = ui->elementGetValue(window, kSM_PREFS_OUTPUT);
        if (item >= 1 && item <= i32(SM_GET_COMPONENT_OUTPUT_COUNT()) + 1) p->output = u16(item - 1);
      }
      return 1;
    case kPP_MSG_TEARDOWN: return 1;
    default: return 0;
  }
}

// ---- outputs ----

u16 SM_GET_COMPONENT_OUTPUT_COUNT() { return u16(std::min<size_t>(OS_SOUND_DEVICES().size(), 65535)); }

void SM_FILL_OUTPUT_MENU(OS_MENU* menu) {
  if (!menu) return;
  for (const std::string& name : OS_SOUND_DEVICES()) OS_MENU_APPEND(menu, name);
}

// ---- the silence keeper ----

namespace {
i16 gSILENCE_DEVICES = 0;
SmSilenceSlot* gSILENCE[kSM_SILENCE_SLOTS] = {};
}  // namespace

SmSilenceSlot* _SM_SILENCE_FIX_NEW(u16 device) {
  auto* slot = new (std::nothrow) SmSilenceSlot{};
  if (!slot) return nullptr;
  slot->buffer = new (std::nothrow) u8[kSM_SILENCE_FRAMES * 4]();
  if (slot->buffer) slot->out = SM_OUT_NEW(device, 2, 2, _SM_SILENCE_DONE, slot);
  if (!slot->out) {
    delete[] slot->buffer;
    delete slot;
    return nullptr;
  }
  SM_OUT_SETUP_BY_PARAM(slot->out, 44100u << 16, 2, 16, FOURCC("NONE"));
  slot->queued = 1;
  SM_OUT_PLAY_BUFFER(slot->out, slot->buffer, kSM_SILENCE_FRAMES);
  SM_OUT_VOLUME(slot->out, 0x01000100);
  return slot;
}

void _SM_SILENCE_FIX() {
  _SM_SILENCE_KILL();
  gSILENCE_DEVICES = i16(std::min<u16>(SM_GET_COMPONENT_OUTPUT_COUNT(), 32767));
  const u16 served = std::min<u16>(u16(gSILENCE_DEVICES), kSM_SILENCE_SLOTS);
  for (u16 k = 1; k <= served; ++k) gSILENCE[k - 1] = _SM_SILENCE_FIX_NEW(k);
}

void _SM_SILENCE_DONE(SM_OUT* out, void* refcon) {
  auto* slot = static_cast<SmSilenceSlot*>(refcon);
  ++slot->queued;
  SM_OUT_PLAY_BUFFER(out, slot->buffer, kSM_SILENCE_FRAMES);
}

void _SM_SILENCE_KILL() {
  for (SmSilenceSlot*& slot : gSILENCE) {
    if (!slot) continue;
    SM_OUT_STOP(slot->out);  // waits for a completion that is running
    SM_OUT_KILL(&slot->out);
    delete[] slot->buffer;
    delete slot;
    slot = nullptr;
  }
  gSILENCE_DEVICES = 0;
}

i16 _SM_SILENCE_DEVICES() { return gSILENCE_DEVICES; }
SmSilenceSlot* _SM_SILENCE_SLOT(u16 index) { return index < kSM_SILENCE_SLOTS ? gSILENCE[index] : nullptr; }
