// The serial port set-up (3001), the connection list (3002) and the log settings dialog (2030)
// under whatever the user does: the input picks a dialog, then on every turn of its modal loop a
// click (single or double) anywhere in it, a key, a hit on an element, a value or a text set on an
// element, or the end (OK or Cancel); dialogs opened from inside (the set-up from the list, the
// name question and the folder editor from the log page) take their turns from the same input.
// After each dialog every connection's texts stay within their fields, the list's count and the
// port menu match the list, the log settings stay within their fields, and no window is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "controls/n_controls.h"
#include "controls/qv_stddlg.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_log.h"
#include "net/c.h"
#include "platform/os_folders.h"
#include "platform/os_serial.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kMAX_TURNS = 60;
constexpr u16 kMESSAGE_WINDOW = 2036;

using Reader = FuzzReader;
Reader gInput{nullptr, 0};

// One turn of any of the dialogs: an event from the input, or the end when it has run out.
u8 _TURN(QVWIND* w, u32 turn, void*) {
  if (!gInput.n || turn >= kMAX_TURNS) {
    QV_WIND_HIT_ELEMENT(w, i16(turn & 1 ? 1 : 2));
    if (QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL)) QV_DLG_DONE(w, 0);
    return 1;
  }
  const u8 op = gInput.Byte(), a = gInput.Byte(), b = gInput.Byte();
  QVVIEW* v = w->view;
  switch (op % 8) {
    case 0:
    case 1: {  // a click, the second byte of a pair a double click
      QVPOINT p{i16(b * 2), i16(a * 2 + (op & 0x80 ? 1 : 0))};
      ap.clickCount = op % 8 == 1 ? 2 : 1;
      // into the window the point falls in: the dialog or one of its pages
      QVWIND* target = w;
      for (QVWIND* x = QV_WIND_GET_LIST_HEADER(); x; x = x->next)
        if (x->view == v && x != w)
          for (QVELEMENT* e = x->elements; e; e = e->next)
            if (p.v >= e->rect.top && p.v < e->rect.bottom && p.h >= e->rect.left && p.h < e->rect.right) target = x;
      _QV_WIND_CLICKHOOK(v, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(target));
      ap.clickCount = 0;
      break;
    }
    case 2: _QV_CORE_DISPATCH_KEY_HIT(a); break;
    case 3: QV_WIND_HIT_ELEMENT(w, i16(1 + a % 39)); break;
    case 4:
    case 5: {  // a value on an element of the dialog or of its page
      QVWIND* target = w;
      if (op & 0x40)
        for (QVWIND* x = QV_WIND_GET_LIST_HEADER(); x; x = x->next)
          if (x->view == v && x != w) target = x;
      const u16 index = u16(1 + a % 39);
      QV_ELEMENT_SETVAL(target, index, b);
      if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(target->elements, index)) QV_ELEMENT_DISPATCH_VALCHANGED(e, 1);
      if (op & 0x20) _QV_WIND_CALL(target, kQVWIND_MSG_FOCUS_LOST, 0, index, nullptr, 0);
      break;
    }
    case 6: {  // a text typed into an element
      QVWIND* target = w;
      if (op & 0x40)
        for (QVWIND* x = QV_WIND_GET_LIST_HEADER(); x; x = x->next)
          if (x->view == v && x != w) target = x;
      Str255 text;
      text[0] = u8(b % 80);
      for (u8 i = 1; i <= text[0]; ++i) text[i] = gInput.Byte();
      QV_UI()->elementSetTitle(target, u16(1 + a % 39), text);
      if (op & 0x20) _QV_WIND_CALL(target, kQVWIND_MSG_FOCUS_LOST, 0, u16(1 + a % 39), nullptr, 0);
      break;
    }
    default:
      _Mac_EventCycle(0);
      break;
  }
  return 0;
}

void _CHECK_SERIAL() {
  if (!C_SYSTEM) std::abort();
  u16 n = 0;
  for (const C_CON* c = C_SYSTEM->list; c; c = c->next, ++n) {
    if (c->portName[0] > 33 || c->modemInit[0] > 63 || c->dialPrefix[0] > 15 || c->phone[0] > 32) std::abort();
    if (c->dialMode != 1 && c->dialMode != 2) std::abort();
    if (c->modem > 1 || c->packetSize > 32000 || c->customSpeed > 57600) std::abort();
  }
  if (n != C_SYSTEM->count) std::abort();
  if (C_SYSTEM->menu && QV_MENU_COUNT_ITEMS(static_cast<QVMENU*>(C_SYSTEM->menu)) != n) std::abort();
}

void _CHECK_LOG(const QVLOGSETTINGS& s) {
  if (s.name[0] > 32 || !s.name[0] || s.adminName[0] > 32 || s.rotate > 1 || s.deleteOld > 1) std::abort();
  if (s.interval < 1 || s.interval > 6) std::abort();
  if (std::memchr(s.folder, 0, sizeof s.folder) == nullptr) std::abort();
  for (u8 i = 1; i <= s.name[0]; ++i)
    if (s.name[i] == '.' || s.name[i] == '/' || s.name[i] == ':' || s.name[i] < 32 || s.name[i] > 126) std::abort();
}

// Seeds: each dialog opened, a few clicks and values, then OK.
void _SEEDS() {
  FUZZ_SEED("setup_ok", FuzzBytes{0, 0, 4, 12, 17, 0, 20, 50, 0, 140, 60, 3, 0, 0});
  FUZZ_SEED("setup_cancel", FuzzBytes{0, 0, 0, 20, 50, 0, 145, 90, 3, 2, 0});
  FUZZ_SEED("list_cells", FuzzBytes{1, 1, 0, 40, 20, 1, 40, 20, 1, 120, 20, 1, 120, 20, 3, 5, 0, 3, 7, 0, 3, 0, 0});
  FUZZ_SEED("list_edit", FuzzBytes{1, 1, 0, 100, 20, 1, 100, 20, 2, 'A', 0, 2, 13, 0, 3, 9, 0, 3, 0, 0});
  FUZZ_SEED("log_name", FuzzBytes{2, 0xF6, 0x66, 0, 8, 'M', 'a', 'i', 'n', '.', 'L', 'o', 'g', 3, 0, 0});
  FUZZ_SEED("log_boxes", FuzzBytes{2, 0xF0, 0, 12, 47, 0, 12, 73, 0x44, 3, 4, 3, 0, 0});
}

void _START() {
  FUZZ_WINDOWS_START();
  FUZZ_LOOP_WITHOUT_WAITS();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  OS_SERIAL_SET_DEV_ROOT("");
  int far = -1;
  OS_SERIAL_ADD_TEST_PORT("ttyF0", &far);
  OS_SERIAL_ADD_TEST_PORT("ttyF1", &far);
  OS_SERIAL_ADD_TEST_PORT("ttyF2", &far);
  for (u16 id : {u16(kC_DLG_SETUP), u16(kC_DLG_LIST), u16(kQVLOG_DIALOG), u16(kQVSTDDLG_ALERT), u16(kQVSTDDLG_OBJURL),
                 u16(kQVSTDDLG_STRING)})
    QV_DLG_ON_MODAL(id, _TURN);
  // a log file of the name the seeds type, so that the name question comes up
  QVFSSPEC folder{};
  std::string dir;
  if (FT_GET_SYSTEM_PATH(2, &folder, ap.settingsFolder) && OS_FOLDER_PATH(folder.volume, folder.folder, &dir))
    std::ofstream(dir + "/Main.txt") << "x";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _START();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gInput = Reader{data, size};
  const u8 which = gInput.Byte(), arg = gInput.Byte();
  if (!C_INIT()) std::abort();
  _CHECK_SERIAL();
  switch (which % 3) {
    case 0: {
      C_CON* c = C_CON_FROM_INDEX(u16(arg % 3));
      if (!c) std::abort();
      c->optionsOffered = u32(arg) << 2 | 17;
      c->settings.speed = u8(arg % 20);
      C_SER_PORT_SETUP(c);
      break;
    }
    case 1:
      C_ASK_CONTYPE(u16(arg % 5));
      break;
    default: {
      QVLOGSETTINGS s;
      if (!QV_LOG_SETTINGS_INIT(&s)) std::abort();
      s.rotate = arg & 1;
      s.deleteOld = (arg >> 1) & 1;
      s.keep = arg >> 2;
      QV_LOG_SETTINGS_EDIT_DIALOG(nullptr, &s, arg >> 4);
      _CHECK_LOG(s);
      break;
    }
  }
  _CHECK_SERIAL();
  // every run starts from the three ports again
  _C_KILL(nullptr);
  // every dialog and page is gone (the message log's window may have opened meanwhile)
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->ditlId != kMESSAGE_WINDOW || (x->flags & kQVWIND_MODAL)) std::abort();
  return 0;
}
