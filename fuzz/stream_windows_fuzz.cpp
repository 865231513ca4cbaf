// The stream fabric's windows under whatever the user does and whatever the streams are called:
// the input picks the "Router Status" window (with sockets of any names and formats, switched
// at random), the VU meter (fed a description and blocks of any shape), the audio digitizer
// dialog, the DV settings or tape panel, or the FireWire monitor, then plays clicks anywhere, keys,
// hits, values and texts on elements, and idle passes. After each run what the dialogs stored
// stays within its ranges, the meter's elements stay within 0 to 255, the router's rows are
// whole and no dialog is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/n_controls.h"
#include "controls/qv_stddlg.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "net/cls_gui.h"
#include "platform/os_firewire.h"
#include "streams/acap.h"
#include "streams/fwdv.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kMAX_TURNS = 60;
constexpr u64 kDECK = 0x0800460102030405ull;

using Reader = FuzzReader;
Reader gInput{nullptr, 0};

// One event from the input into the window: a click, a key, a hit, a value, a text, or a pass.
void _EVENT(QVWIND* w) {
  const u8 op = gInput.Byte(), a = gInput.Byte(), b = gInput.Byte();
  switch (op % 7) {
    case 0: {
      QVPOINT p{i16(b * 2), i16(a * 2 + (op & 0x80 ? 1 : 0))};
      ap.clickCount = op & 0x40 ? 2 : 1;
      _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
      ap.clickCount = 0;
      break;
    }
    case 1: _QV_CORE_DISPATCH_KEY_HIT(a); break;
    case 2: QV_WIND_HIT_ELEMENT(w, i16(1 + a % 33)); break;
    case 3: {
      const u16 index = u16(1 + a % 33);
      QV_ELEMENT_SETVAL(w, index, b);
      if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index)) QV_ELEMENT_DISPATCH_VALCHANGED(e, 1);
      break;
    }
    case 4: {
      Str255 text;
      gInput.Name(text, 80);
      QV_UI()->elementSetTitle(w, u16(1 + a % 33), text);
      break;
    }
    default:
      _Mac_EventCycle(0);
      break;
  }
}

// A turn of a modal dialog: an event, or the end once the input has run out.
u8 _TURN(QVWIND* w, u32 turn, void*) {
  if (!gInput.n || turn >= kMAX_TURNS) {
    QV_WIND_HIT_ELEMENT(w, i16(turn & 1 ? 1 : 2));
    if (QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL)) QV_DLG_DONE(w, 0);
    return 1;
  }
  _EVENT(w);
  return 0;
}

void _PASS() {
  _QV_ASYNC_IDLE(nullptr);
  _GVR_IDLE(nullptr);
  _MST_IDLE_TASKS(nullptr);
  _QV_WIND_IDLE_ALL();
  for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
}

// Events into a window that is not modal, with idle passes between them.
void _EVENTS(QVWIND* w) {
  for (u32 turn = 0; turn < kMAX_TURNS && gInput.n && QV_WIND_EXISTS(w); ++turn) {
    _EVENT(w);
    _PASS();
  }
}

u32 _QUIET(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

constexpr u32 kFORMATS[] = {FOURCC("radi"), FOURCC("stvu"), FOURCC("dv25"), FOURCC("mpeg"), FOURCC("????"),
                            FOURCC("zzzz")};

void _ROUTER() {
  GVR_ROUTER* r = GVR_ROUTER_GET(0);
  if (!r || !QV_WIND_EXISTS(r->window)) std::abort();
  QV_WIND_SHOW(r->window);
  std::vector<GVR_SOCKET*> sockets;
  const u8 count = gInput.Byte() % 12;
  for (u8 i = 0; i < count; ++i) {
    GvrSocketDescription d{};
    gInput.Name(d.name, 63);
    const u8 kind = gInput.Byte();
    d.dataFormat = kFORMATS[kind % 6];
    d.ownerCode = FOURCC("FUZZ");
    if (GVR_SOCKET* s = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kind & 0x80 ? kGVR_OUTPUT : kGVR_INPUT, 0, &d, 0,
                                            _QUIET, 0))
      sockets.push_back(s);
  }
  for (u8 i = gInput.Byte() % 8; i > 0; --i) {
    const u8 s = gInput.Byte(), dst = gInput.Byte(), level = gInput.Byte();
    GVR_ROUTER_SET_CROSS(0, u16(s % 6), u16(dst % 6), u16(level % 14));
  }
  _PASS();
  _EVENTS(r->window);
  // Every shown row is whole: the cells the owner gives fit their records.
  if (QV_WIND_EXISTS(r->window) && r->tree) {
    QVTREEROW row{};
    for (GvrLevel* l = r->levels; l; l = l->next)
      if (_GVR_ROUTER_MONITOR_HOOK_TV(r->tree, kQV_TREE_MSG_ROW, l->item, &row, r) != 1 || row.cellCount > 7)
        std::abort();
  }
  for (GVR_SOCKET* s : sockets) GVR_SOCKET_UNREGISTER(&s);
  _PASS();
}

void _METER() {
  MstNodeDescriptor meter{};
  if (!MST_TRANSCODER_FIND_BY_KIND(kMST_VU_METER, 0, 0, &meter)) std::abort();
  GvrSocketDescription sd{};
  gInput.Name(sd.name, 63);
  sd.dataFormat = FOURCC("radi");
  sd.ownerCode = FOURCC("FUZZ");
  GVR_SOCKET* source = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 2, &sd, 0, _QUIET, 0);
  if (!source) std::abort();
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, source, meter.sockets[0].socket);
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  gInput.Name(d.name, 63);
  d.baseKind = FOURCC("ears");
  d.dataFormat = FOURCC("radi");
  static const u32 kENCODINGS[] = {FOURCC("NONE"), FOURCC("twos"), FOURCC("sowt"), FOURCC("raw "), FOURCC("ulaw")};
  d.audioEncoding = kENCODINGS[gInput.Byte() % 5];
  d.channels = i16(gInput.Byte() % 9);
  d.bitsPerSample = i16(gInput.Byte() % 33);
  d.sampleRate = u32(gInput.Byte() + 1) << 24;
  GVR_SOCKET_DESCRIBE_DATA(source, &d, 0);
  _PASS();
  for (u8 i = gInput.Byte() % 6; i > 0; --i) {
    std::vector<u8> block(gInput.Byte() * 8u);
    for (u8& x : block) x = gInput.Byte();
    GVR_SOCKET_PUSH_DATA(source, block.data(), u32(block.size()), kGVR_PUSH_STD, nullptr);
    _PASS();
  }
  QVWIND* w = nullptr;
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->ditlId == 4910) w = x;
  if (w) {
    _EVENTS(w);
    for (u16 e = 1; e <= 5 && QV_WIND_EXISTS(w); ++e)
      if (QVELEMENT* el = QV_ELEMENT_FIND_BY_INDEX(w->elements, e); el && el->value > 255) std::abort();
  }
  GVR_SOCKET_UNREGISTER(&source);
  for (int i = 0; i < 4; ++i) _PASS();
}

void _DIGITIZER() {
  AcapSettings s;
  ACAP_INIT_PREFS(&s);
  u8* raw = reinterpret_cast<u8*>(&s);
  for (u16 i = gInput.Byte() % 24; i > 0; --i) raw[(gInput.Byte() * 2u + gInput.Byte()) % sizeof s] = gInput.Byte();
  s.digitizer[0] = std::min<u8>(s.digitizer[0], 63);
  if (ACAP_CONFIG(&s)) {
    if ((s.bits != 8 && s.bits != 16) || (s.channels != 1 && s.channels != 2)) std::abort();
    if (s.gain < 0x8000 || s.gain > 0x18000 || s.blockFrames < 1 || s.blockFrames > 250 || s.playThrough > 7)
      std::abort();
    if (s.voxStart < 1 || s.voxStart > 255 || s.voxStop > 255 || s.voxRepeat < 1) std::abort();
  }
}

void _PANEL(bool tape) {
  FwdvPrefs p;
  FWDV_INIT_PREFS(&p);
  u8* raw = reinterpret_cast<u8*>(&p);
  for (u16 i = gInput.Byte() % 16; i > 0; --i) raw[(gInput.Byte() * 2u + gInput.Byte()) % sizeof p] = gInput.Byte();
  p.compressionSize = std::min<u16>(p.compressionSize, sizeof p.compression);
  if (FWDV_EDIT_PREFS(&p, tape ? 1 : 0) && !tape) {
    if (p.playBuffer < 1 || p.captureBuffer < 1 || p.compressionSize > sizeof p.compression) std::abort();
  }
}

void _FIREWIRE() {
  FwdvPrefs p;
  FWDV_INIT_PREFS(&p);
  p.deviceType = kFWDV_TYPE_STREAM;
  p.options = gInput.Byte() & 0x0F;
  Str63 name;
  gInput.Name(name, 63);
  FWDV_DEVICE* dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, nullptr, 0, name, &p);
  if (!dev) return;
  for (QVWIND* w = gWINDLIST; w; w = w->next)
    if (w->classId == FOURCC("FIRm")) {
      QV_WIND_SHOW(w);
      _EVENTS(w);
      break;
    }
  FWDV_DEVICE_CLOSE(&dev);
  for (int i = 0; i < 20 && gMSTSYS && gMSTSYS->active; ++i) _MST_IDLE_TASKS(nullptr);
}

// Seeds: each window, a few clicks, keys and values.
void _SEEDS() {
  FUZZ_SEED("router", FuzzBytes{0, 3, 3, 'M', 'i', 'c', 0x80, 3, 'R', 'e', 'c', 0, 0, 1, 1, 1, 3, 2, 1, 0, 3,
                                0, 40, 30, 1, '3', 0, 1, '\t', 0, 2, 5, 0});
  FUZZ_SEED("meter", FuzzBytes{1, 3, 'M', 'i', 'c', 3, 'T', 'o', 'n', 2, 2, 16, 172, 2, 32, 0xFF, 0x7F, 0x00, 0x80, 0,
                               90, 12, 2, 6, 0, 0, 20, 20});
  FUZZ_SEED("digitizer", FuzzBytes{2, 0, 3, 9, 0, 1, 3, 10, 1, 2, 2, 14, 0, 1, '1', 0, 2, 1, 0});
  FUZZ_SEED("dv_panel", FuzzBytes{3, 0, 2, 10, 0, 2, 11, 0, 2, 7, 0, 3, 20, 3, 2, 1, 0});
  FUZZ_SEED("tape_panel", FuzzBytes{4, 0, 2, 5, 0, 2, 5, 0, 2, 1, 0});
  FUZZ_SEED("firewire", FuzzBytes{5, 4, 2, 'D', 'V', 2, 7, 0, 2, 1, 0, 6, 0, 0, 2, 9, 0, 2, 3, 0});
}

void _START() {
  FUZZ_WINDOWS_START();
  FUZZ_LOOP_WITHOUT_WAITS();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  QV_UI_SET_SELECT_HOST(CLS_GUI_SELECT_HOST);
  if (!MST_INIT()) std::abort();
  OS_FW_BUS_CREATE();
  OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, false, ""});
  for (u16 id : {u16(3041), u16(4902), u16(4903), u16(kQVSTDDLG_LIST), u16(kCLS_GUI_SELECT_HOST_DIALOG),
                 u16(kQVSTDDLG_ALERT), u16(kQVSTDDLG_STRING)})
    QV_DLG_ON_MODAL(id, _TURN);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _START();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gInput = Reader{data, size};
  switch (gInput.Byte() % 6) {
    case 0: _ROUTER(); break;
    case 1: _METER(); break;
    case 2: _DIGITIZER(); break;
    case 3: _PANEL(false); break;
    case 4: _PANEL(true); break;
    default: _FIREWIRE(); break;
  }
  // No dialog is left behind.
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->flags & kQVWIND_MODAL) std::abort();
  return 0;
}
