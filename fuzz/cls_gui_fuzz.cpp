// The address pane and the message server's settings pages over whatever the settings folder and
// the settings file hold: the first byte picks the part, the rest is an "Address Book" file (the
// pane opens on its first record, lists the book in its context menu, takes entries and adds the
// edited address) or a 312-byte server settings record (the three pages are built, clicked and
// stored). Every address that comes out has its texts within their fields and the book is written
// back without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "controls/n_controls.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/pp.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "net/cls_fav.h"
#include "net/cls_gui.h"
#include "net/cls_server.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_pane.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

u32 _HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  if (message == kQVWIND_MSG_CLOSE) return 1;
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

bool _FITS(const CLS_ADR& a) {
  return a.atName[0] <= 32 && a.atType[0] <= 32 && a.atZone[0] <= 32 && a.host[0] <= 63 && a.resolvedName[0] <= 65 &&
         a.ipText[0] <= 32 && a.serialName[0] <= 32 && a.serialName2[0] <= 32;
}

void _START() {
  static bool started = false;
  if (started) return;
  started = true;
  FUZZ_WINDOWS_START();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  CLS_INIT();
}

// The address book's file, where CLS_FAV_READ finds it, holds the bytes given.
void _PUT_BOOK(const std::uint8_t* data, std::size_t size) {
  QVFSSPEC spec{};
  std::string path;
  if (!FT_GET_SYSTEM_PATH(2, &spec, ap.settingsFolder) || !FT_SPEC_TO_HOST_PATH(&spec, &path)) return;
  FUZZ_PUT_FILE(path + "/Address Book", data, size);
}

void _PANE(const std::uint8_t* data, std::size_t size) {
  _PUT_BOOK(data, size);
  CLS_ADR start;
  CLS_ADR_INIT(&start);
  if (size >= sizeof(CLS_ADR) + 12) std::memcpy(&start, data + 12, sizeof start);
  QVWIND* w = QV_WIND_NEW_EXT(0, 0, _HOOK, nullptr, 0, nullptr, 0);
  if (!w) return;
  QV_WIND_APPEND_DITL_EXTENDED(w, nullptr, 0, kCLS_GUI_PANE_PANEL, 1);
  QV_WIND_SHOW(w);
  CLS_GUI_PANE* pane = CLS_GUI_ADDRESS_PANE_ADD(w, 1, &start);
  if (pane && pane->mainPage) {
    CLS_ADR out{};
    CLS_GUI_ADDRESS_PANE_GET(pane, &out);
    if (!_FITS(out)) std::abort();
    // the context menu lists the book; each entry is taken in turn, then the edited address added
    QVMENU* menu = QV_MENU_NEW(kCLS_GUI_CONTEXT_MENU, reinterpret_cast<const u8*>("\x01x"));
    _QV_WIND_CALL(pane->mainPage, kQVWIND_MSG_CONTEXT_SETUP, kCLS_GUI_CONTEXT_MENU, 0, nullptr,
                  reinterpret_cast<std::uintptr_t>(menu));
    const u16 items = menu ? QV_MENU_COUNT_ITEMS(menu) : 0;
    for (u16 i = 3; i <= items && i < 12; ++i) {
      _QV_WIND_CALL(pane->mainPage, kQVWIND_MSG_CONTEXT_ITEM, i, 0, nullptr, 0);
      CLS_GUI_ADDRESS_PANE_GET(pane, &out);
      if (!_FITS(out)) std::abort();
    }
    _QV_WIND_CALL(pane->mainPage, kQVWIND_MSG_CONTEXT_ITEM, 1, 0, nullptr, 0);
    if (menu) QV_MENU_KILL(menu);
  }
  CLS_GUI_ADDRESS_PANE_REMOVE(&pane);
  QV_WIND_KILL(w);
}

void _PAGES(const std::uint8_t* data, std::size_t size) {
  CLS_SERVER_SETTINGS s{};
  std::memcpy(&s, data, std::min(size, sizeof s));
  QVWIND* w = QV_WIND_NEW_EXT(0, 0, _HOOK, nullptr, 0, nullptr, 0);
  if (!w) return;
  QV_WIND_APPEND_DITL_EXTENDED(w, nullptr, 0, 4560, 1);
  QV_WIND_SHOW(w);
  CLS_SERVER_PREFS(w, kPP_MSG_SETUP, 0, 0, nullptr, 0, &s);
  if (QVPANE* pane = w->paneSets) {
    for (u32 id : {1u, 2u, 4u}) {
      QV_PANE_SELECT(pane, id, 1);
      QVWIND* page = QV_PANE_GET_SELECTED_WIND(pane);
      for (std::size_t i = sizeof s; page && i < size && i < sizeof s + 16; ++i) QV_WIND_HIT_ELEMENT(page, i16(data[i] % 12));
    }
  }
  CLS_SERVER_PREFS(w, kPP_MSG_ACCEPT, 0, 0, nullptr, 0, &s);
  CLS_SERVER_PREFS(w, kPP_MSG_TEARDOWN, 0, 0, nullptr, 0, &s);
  if (s.msgCompression > 2 || s.fileCompression > 2 || s.serialPipes > 92) {
    // what the pages store is always a choice they offer; numbers they did not touch stay as given
    CLS_SERVER_SETTINGS given{};
    std::memcpy(&given, data, std::min(size, sizeof given));
    if (s.msgCompression != given.msgCompression && s.msgCompression > 2) std::abort();
    if (s.fileCompression != given.fileCompression && s.fileCompression > 2) std::abort();
  }
  QV_WIND_KILL(w);
}

void _SEEDS() {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(a.host, "studio.example");
  a.port = 8026;
  CLS_ADR b = a;
  b.kind = kCLS_ADR_APPLETALK;
  CLS_ADR array[2] = {a, b};
  u64 length = 0;
  if (u8* book = CLS_FAV_ENCODE(array, 2, &length)) {
    FUZZ_SEED("book", FUZZ_PREFIXED({0}, book, std::size_t(length)));
    MEM_DISPOSE_PTR(&book);
  }
  CLS_SERVER_SETTINGS s{};
  s.transports = 2;
  s.tcpPort = 8026;
  s.tcpPipes = 25;
  s.keepAlive = 60;
  s.msgCompression = 2;
  FuzzBytes bytes(reinterpret_cast<const u8*>(&s), reinterpret_cast<const u8*>(&s) + sizeof s);
  for (u8 click : {1, 3, 5, 9, 2}) bytes.push_back(click);
  FUZZ_SEED("settings", FUZZ_PREFIXED({1}, bytes));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _START();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  _START();
  if (size < 1) return 0;
  if (data[0] & 1)
    _PAGES(data + 1, size - 1);
  else
    _PANE(data + 1, size - 1);
  return 0;
}
