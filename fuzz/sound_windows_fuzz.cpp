// The sound layer's windows under whatever the user does: the input picks a sound channel's
// "Settings:" dialog (the channel panel with its output pop-up over any number of outputs and its
// digitizer button, and the "Sound System" panel, on settings of any bytes) or the "Sound
// Monitor" (clips of any names and lengths opened, started and closed in any order), then plays
// clicks anywhere, keys, hits, values, texts and panel switches on it, with idle passes between.
// Afterwards a confirmed channel names an output there is (a cancelled one is unchanged, byte for
// byte), the layer's settings stay within the panel's ranges, every monitor slot holds an open
// clip of its own, shown with its name, and no dialog is left.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/sound_files.h"
#include "controls/n_controls.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/pp.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "media/sm.h"
#include "media/sm_clip.h"
#include "media/sm_moni.h"
#include "media/sm_out.h"
#include "media/sm_prefs.h"
#include "media/sm_rec.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_sound.h"
#include "streams/acap.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kMAX_TURNS = 60;
constexpr int kCLIPS = 24;  // more than the monitor's 18 panes

FuzzReader gInput{nullptr, 0};
std::string gDir;
QVFSSPEC gClips[kCLIPS];

// One event from the input into the window: a click, a key, a hit, a value, a text, a panel
// switch, or a pass.
void _EVENT(QVWIND* w) {
  const u8 op = gInput.Byte(), a = gInput.Byte(), b = gInput.Byte();
  switch (op % 8) {
    case 0: {
      QVPOINT p{i16(b * 2), i16(a * 3 + (op & 0x80 ? 1 : 0))};
      ap.clickCount = op & 0x40 ? 2 : 1;
      _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
      ap.clickCount = 0;
      break;
    }
    case 1: _QV_CORE_DISPATCH_KEY_HIT(a); break;
    case 2: QV_WIND_HIT_ELEMENT(w, i16(1 + a % 12)); break;
    case 3: {
      const u16 index = u16(1 + a % 12);
      QV_ELEMENT_SETVAL(w, index, b);
      if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index)) QV_ELEMENT_DISPATCH_VALCHANGED(e, 1);
      break;
    }
    case 4: {
      Str255 text;
      gInput.Name(text, 80);
      QV_UI()->elementSetTitle(w, u16(1 + a % 12), text);
      break;
    }
    case 5:
      _QV_WIND_CALL(w, kPP_MSG_SELECTION, kPP_LIST, b % 3, QV_ELEMENT_FIND_BY_INDEX(w->elements, kPP_LIST), 0);
      break;
    default: _Mac_EventCycle(0); break;
  }
}

// A turn of a modal dialog: an event, or the end once the input has run out.
u8 _TURN(QVWIND* w, u32 turn, void*) {
  if (!gInput.n || turn >= kMAX_TURNS) {
    QV_WIND_HIT_ELEMENT(w, i16(turn & 1 ? kPP_OK : kPP_CANCEL));
    QV_WIND_HIT_ELEMENT(w, i16(turn & 1 ? 1 : 2));  // the digitizer dialog's OK and Cancel
    if (QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL)) QV_DLG_DONE(w, 0);
    return 1;
  }
  _EVENT(w);
  return 0;
}

void _SETTINGS() {
  OS_SOUND_RESET_DEVICES();
  const u8 outputs = gInput.Byte() % 6;  // besides the default null output; 5: none at all
  if (outputs == 5) OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT);
  else
    for (u8 i = 0; i < outputs; ++i) OS_SOUND_ADD_DEVICE("Null " + std::to_string(i), kOS_SOUND_NULL);
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  u8* raw = reinterpret_cast<u8*>(&p);
  for (u16 i = gInput.Byte() % 16; i > 0; --i) raw[(gInput.Byte() * 2u + gInput.Byte()) % sizeof p] = gInput.Byte();
  p.capture.digitizer[0] = std::min<u8>(p.capture.digitizer[0], 63);
  const SmChannelPrefs before = p;
  SmSettings* s = SM_SETTINGS();
  if (SM_CHANNEL_PREFS(&p)) {
    if (SM_GET_COMPONENT_OUTPUT_COUNT() && p.output > SM_GET_COMPONENT_OUTPUT_COUNT()) std::abort();
    if (!SM_GET_COMPONENT_OUTPUT_COUNT() && p.output != before.output) std::abort();
  } else if (std::memcmp(&p, &before, sizeof p) != 0) {
    std::abort();
  }
  if (s->buffers < 2 || s->buffers > 100 || s->localSeconds < 1 || s->networkSeconds < 1) std::abort();
  SM_SETTINGS_DEFAULTS(s);
  OS_SOUND_RESET_DEVICES();
}

void _PASS() {
  OS_CLOCK_ADVANCE_US(100000);
  OS_IO_DRAIN();
  _FT_ASYNC_CHECK();
  _SM_IDLE(nullptr);
  _QV_WIND_IDLE_ALL();
  for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
}

void _MONITOR() {
  _SM_MONI_OPEN();
  QVWIND* w = static_cast<QVWIND*>(sm_internal::gSM->monitor);
  if (!w) std::abort();
  std::vector<SM_CLIP*> open;
  for (u32 turn = 0; turn < kMAX_TURNS && gInput.n && QV_WIND_EXISTS(w); ++turn) {
    const u8 op = gInput.Byte();
    switch (op % 4) {
      case 0:
        if (SM_CLIP* c = SM_OPEN(&gClips[gInput.Byte() % kCLIPS], 2, 0, 0, nullptr, nullptr)) open.push_back(c);
        break;
      case 1:
        if (!open.empty()) SM_START(open[gInput.Byte() % open.size()]);
        break;
      case 2:
        if (!open.empty()) {
          const size_t i = gInput.Byte() % open.size();
          SM_CLOSE(&open[i]);
          open.erase(open.begin() + std::ptrdiff_t(i));
        }
        break;
      default: _EVENT(w); break;
    }
    _PASS();
  }
  // Every slot holds an open clip of its own, whose pane shows it.
  if (!sm_internal::gSM->monitor) std::abort();
  for (int i = 0; i < sm_internal::kSM_MONITOR_SLOTS; ++i) {
    SM_CLIP* c = sm_internal::gSM->monitorSlots[i];
    if (!c) continue;
    if (std::find(open.begin(), open.end(), c) == open.end()) std::abort();
    for (int j = i + 1; j < sm_internal::kSM_MONITOR_SLOTS; ++j)
      if (sm_internal::gSM->monitorSlots[j] == c) std::abort();
  }
  for (QVWIND* x = gWINDLIST; x; x = x->next) {
    if (x->ditlId != kSM_MONI_PANE_LAYOUT) continue;
    SM_CLIP* c = *static_cast<SM_CLIP**>(x->userData);
    if (c && !QV_ELEMENT_GETVIS(x, kSM_PANE_NAME)) std::abort();
    for (u16 e : {kSM_PANE_LEFT, kSM_PANE_RIGHT})
      if (QVELEMENT* m = QV_ELEMENT_FIND_BY_INDEX(x->elements, e); m && m->value > 255) std::abort();
  }
  for (SM_CLIP*& c : open) SM_CLOSE(&c);
  _PASS();
  _SM_MONI_CLOSE();
  for (SM_CLIP* s : sm_internal::gSM->monitorSlots)
    if (s) std::abort();
}

void _SEEDS() {
  FUZZ_SEED("channel_pick", FuzzBytes{0, 2, 0, 0, 2, 1, 0, 0, 0, 1, 0});
  FUZZ_SEED("channel_no_output", FuzzBytes{0, 5, 1, 0, 0, 7, 2, 1, 0, 0});
  FUZZ_SEED("channel_digitizer", FuzzBytes{0, 1, 0, 2, 4, 0, 2, 10, 0, 2, 1, 0});
  FUZZ_SEED("sound_system", FuzzBytes{0, 0, 0, 5, 0, 1, 2, 9, 0, 3, 3, 50, 1, '\t', 0, 2, 1, 0});
  FUZZ_SEED("monitor_play", FuzzBytes{1, 0, 3, 1, 0, 0, 5, 3, 3, 3, 3, 0, 0, 10, 2, 0, 3, 3, 3});
  FUZZ_SEED("monitor_full", FuzzBytes{1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0,
                                      12, 0, 13, 0, 14, 0, 15, 0, 16, 0, 17, 0, 18, 0, 19, 2, 4, 0, 20, 3, 0, 30, 30});
}

void _START() {
  FUZZ_WINDOWS_START();
  FUZZ_LOOP_WITHOUT_WAITS();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  SMPTE_SET_FORMAT(kSMPTE_25);
  OS_CLOCK_SET_MANUAL(true);
  if (SM_INIT() != 1) std::abort();
  static SM_REC_STREAMS streams{};
  streams.captureConfig = ACAP_CONFIG;
  SM_REC_SET_STREAMS(&streams);
  char tmpl[] = "/tmp/tavik-fuzz-smwin-XXXXXX";
  gDir = MakeTempHome(tmpl);
  for (int i = 0; i < kCLIPS; ++i) {
    sound_files::Aiff a;
    a.rate = 44100;
    a.frames = 4410u * u32(1 + i % 5);
    a.samples.assign(size_t(a.frames) * 4, u8(0x10 + i));
    const sound_files::Bytes b = sound_files::MakeAiff(a);
    // names of every length up to the pane's 63 characters and beyond
    const std::string name = "clip " + std::to_string(i) + std::string(size_t(i) * 4, 'x') + ".aif";
    std::ofstream(gDir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    FT_SPEC_FROM_HOST_PATH(gDir + "/" + name, &gClips[i], 0);
  }
  for (u16 id : {u16(kPP_WINDOW), u16(3041)}) QV_DLG_ON_MODAL(id, _TURN);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _START();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gInput = FuzzReader{data, size};
  if (gInput.Byte() % 2 == 0) _SETTINGS();
  else _MONITOR();
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->flags & kQVWIND_MODAL) std::abort();
  return 0;
}
