// Menu and button resources are outside input. The first byte picks what the rest is stored as:
// a MENU (made into a menu record with its submenus, searched for command keys, appended to and
// emptied), an MBAR (made into a menu bar over the program's menus, set, disabled and enabled
// again), a GSSB (the icon set of an icon button) or an NVRB (a branded button). Everything made is
// disposed after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_app.h"
#include "platform/os_event.h"
#include "platform/os_menu.h"
#include "platform/os_res.h"
#include "support/fuzz_seeds.h"
#include "support/resource_seeds.h"
#include "support/window_start.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr i16 kID = 200;  // small enough to be a submenu id as well

u32 _HOOK(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) { return 0; }

void _MENU(const std::uint8_t* data, std::size_t size) {
  OS_MENU decoded;
  OS_MENU_DECODE(data, size, kID, &decoded);
  QVMENU* m = QV_MENU_GET(kID);
  if (!m) return;
  gMACOS->modifierWord = kOSMOD_COMMAND;
  u16 menu = 0, item = 0;
  for (u16 key : {u16('Q'), u16('a'), u16(0x1B), u16(0)})
    if (QV_MENU_IS_SHORTCUT(key, &menu, &item) != 1 || (menu && !QV_MENU_GET_REF(i16(menu)))) std::abort();
  gMACOS->modifierWord = 0;
  Str255 text;
  for (u16 i = 0; i <= QV_MENU_COUNT_ITEMS(m) + 1u; ++i) QV_MENU_GET_ITEM_TEXT(m, i16(i), text);
  QV_MENU_APPEND_ITEM(m, reinterpret_cast<const u8*>("\x01-"), 1, 0);
  QV_MENU_APPEND_ITEM(m, reinterpret_cast<const u8*>("\x03Sub"), 2, kID);
  QV_MENU_GET_WIDTH(m);
  QV_MENU_DELETE_ITEM(m, 1);
  QV_MENU_DEL_ITEMS(m);
  if (QV_MENU_COUNT_ITEMS(m)) std::abort();
  QV_MENU_KILL(m);
}

void _BAR(const std::uint8_t*, std::size_t) {
  QVMENUBAR* bar = QV_MENU_LOAD_MENUBAR(kID);
  if (!bar) return;
  QV_MENU_SET_MENUBAR(bar);
  QV_MENU_SET_MENUBAR_ENABLE(0, 0);
  QV_MENU_SET_MENUBAR_ENABLE(0, 1);
  QV_MENU_SET_MENUBAR_ENABLE(1, 0);
  QV_MENU_SET_MENUBAR_ENABLE(1, 0);
  if (bar->disableCount) std::abort();
  _QV_MENU_KILL_ALL();
}

void _BUTTON(u16 kind) {
  QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, _HOOK, nullptr, 0, nullptr, 0);
  if (!w) std::abort();
  QV_WIND_SHOW(w);
  const QVRECT r{10, 10, 60, 60};
  if (QVELEMENT* e = QV_ELEMENT_ADD(w, kind, 1, &r, u16(kID), nullptr, 0)) {
    for (u16 v : {0, 1, 2, 3, 4, 5, 6}) {
      QV_ELEMENT_SETVAL(w, 1, v);
      QV_ELEMENT_SETSTATE(w, 1, v & 1);
    }
    QV_ELEMENT_GETICON(w, 1, 3);
    QV_ELEMENT_DRAW(e);
  }
  QV_WIND_KILL(w);
}

void _SEEDS() {
  for (const OS_RESOURCE& r : FUZZ_PROGRAM_RESOURCES({FOURCC("MENU")}, 8))
    FUZZ_SEED(("menu-" + std::to_string(r.id)).c_str(), FUZZ_PREFIXED({0}, r.data));
  for (const OS_RESOURCE& r : FUZZ_PROGRAM_RESOURCES({FOURCC("MBAR")}, 2))
    FUZZ_SEED(("mbar-" + std::to_string(r.id)).c_str(), FUZZ_PREFIXED({1}, r.data));
  FUZZ_SEED("mbar-own", FUZZ_PREFIXED({1}, OS_MENU_ENCODE_BAR({128, 129, 130, kID})));
  OS_MENU sub;
  sub.id = kID;
  sub.title = "Sub";
  OS_MENU_ITEM it;
  it.text = "Loop";
  it.key = kOS_MENU_HIERARCHICAL;
  it.mark = u16(kID + 1);
  sub.items.push_back(it);
  it.text = "&Quit";
  it.key = 'Q';
  it.mark = 0;
  sub.items.push_back(it);
  FUZZ_SEED("menu-sub", FUZZ_PREFIXED({0}, OS_MENU_ENCODE(sub)));
  const FuzzBytes gssb{0, 1, 0, 2, 0, 0, 0, 3, 0, 4};
  FUZZ_SEED("gssb", FUZZ_PREFIXED({2}, gssb));
  const FuzzBytes pictures{0x07, 0xD0, 0x07, 0xD1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1};
  const FuzzBytes icons{0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  FUZZ_SEED("nvrb-pictures", FUZZ_PREFIXED({3}, pictures));
  FUZZ_SEED("nvrb-icons", FUZZ_PREFIXED({3}, icons));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  _RES_INIT();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const u8 mode = data[0] % 4;
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  static const u32 kTypes[4] = {FOURCC("MENU"), FOURCC("MBAR"), FOURCC("GSSB"), FOURCC("NVRB")};
  std::vector<OS_RESOURCE> list{{kTypes[mode], kID, bytes}};
  // a MENU input is its own submenu too, so that a loop of submenus is tried
  if (mode == 0) list.push_back({FOURCC("MENU"), i16(kID + 1), bytes});
  const std::vector<std::uint8_t> file = OS_RES_BUILD(list);
  const OS_RESFILE f = OS_RES_OPEN_MEMORY(file.data(), file.size(), "fuzz");
  switch (mode) {
    case 0: _MENU(bytes.data(), bytes.size()); break;
    case 1: _BAR(bytes.data(), bytes.size()); break;
    case 2: _BUTTON(kQVELEM_ICON); break;
    default: _BUTTON(kQVELEM_BRANDED); break;
  }
  if (gMENUS || ap.menuBar || gWINDLIST) std::abort();
  OS_MENU_RESET();
  if (f) OS_RES_CLOSE(f);
  return 0;
}
