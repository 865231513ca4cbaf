// A window layer for the sound layer's panels and monitor that records what they ask of it: the
// calls as text lines, every element's value, visibility and title per window, and the pop-up's
// menu; number fields and element values answer what a test scripts. Windows made from a layout
// get message 18 before they are handed back, and a pane set sends its page 18 at once, as the
// window layer does; an idle pass over every window sends 22 to the window and then its panes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/qv_ui_services.h"
#include "media/sm_prefs.h"
#include "platform/os_menu.h"
#include "platform/os_res.h"

// Stands in for the window services by filling a service table with small functions that write to
// static containers. A panel's writes land in maps keyed by window and element, and its other
// requests become text lines in call order. Reads look for a scripted answer first and fall back
// to the last value written, so a test can play the user without losing what was shown. Install
// must come first in each test, since it empties that state and makes the table current. The
// window and pane hooks are kept so that closing and idle passes can call back into the code under
// test.
struct SmUiFake {
  struct Pane {
    QVWIND* window;
    QVWINDHOOK hook;
    void* user;
  };
  static inline std::vector<std::string> calls;
  // Unset values read as 0, as the map creates them on access. A scripted value stays in force
  // until it is replaced or Install clears it, even if the panel writes the element again.
  static inline std::map<std::pair<QVWIND*, u16>, i32> values, scripted;
  static inline std::map<std::pair<QVWIND*, u16>, u8> visible;
  static inline std::map<std::pair<QVWIND*, u16>, std::string> titles;
  static inline std::map<std::pair<QVWIND*, u16>, QVRECT> areas;
  static inline std::vector<std::string> menuItems;
  static inline QVWINDHOOK windowHook = nullptr;
  static inline void* windowUser = nullptr;
  static inline std::vector<Pane> panes;
  // These ints just lend their addresses as distinct window handles; nothing here looks inside
  // them. There is room for 32 panes, as a pane's handle is picked by its position in the list.
  static inline int windows[1] = {}, paneWindows[32] = {};
  static inline QVUISERVICES table{};

  static QVWIND* Window() { return reinterpret_cast<QVWIND*>(&windows[0]); }
  static QVWIND* PaneWindow(size_t n) { return reinterpret_cast<QVWIND*>(&paneWindows[n]); }
  static std::string Str(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

  // The containers are static and the window handles are the same in each test, so values left by
  // one test would otherwise be read as the next one's.
  static void Install() {
    calls.clear(), values.clear(), scripted.clear(), visible.clear(), titles.clear(), areas.clear();
    menuItems.clear(), panes.clear();
    windowHook = nullptr, windowUser = nullptr;
    table = QVUISERVICES{};
    // The label and type stand between the element and the range in the line, which tests that
    // look for the range have to allow for. The bounds are cut to whole numbers.
    table.numberFieldInit = [](QVWIND*, u16 e, ConstStringPtr label, u16 type, u16, f64 lo, f64 hi) -> u8 {
      calls.push_back("number " + std::to_string(e) + " " + Str(label) + " " + std::to_string(type) + " " +
                      std::to_string(i64(lo)) + ".." + std::to_string(i64(hi)));
      return 1;
    };
    table.numberFieldValue = [](QVWIND* w, u16 e) -> f64 { return scripted.count({w, e}) ? scripted[{w, e}] : values[{w, e}]; };
    table.focusChainAdd = [](QVWIND*, u16 e) { calls.push_back("focus " + std::to_string(e)); };
    table.elementSetValue = [](QVWIND* w, u16 e, i32 v) { values[{w, e}] = v; };
    table.elementGetValue = [](QVWIND* w, u16 e) -> i32 { return scripted.count({w, e}) ? scripted[{w, e}] : values[{w, e}]; };
    table.elementSetTitle = [](QVWIND* w, u16 e, ConstStringPtr t) { titles[{w, e}] = Str(t); };
    table.elementSetState = [](QVWIND*, u16 e, u8 on) {
      calls.push_back("state " + std::to_string(e) + " " + std::to_string(on));
    };
    table.elementSetVis = [](QVWIND* w, u16 e, u8 on) { visible[{w, e}] = on; };
    // An element nobody has hidden or shown counts as visible.
    table.elementGetVis = [](QVWIND* w, u16 e) -> u8 { return visible.count({w, e}) ? visible[{w, e}] : 1; };
    // The list replaces the one before, and the chosen item becomes the element's value, which is
    // how a test reads the selection. A null item list leaves the menu empty.
    table.popupSetItems = [](QVWIND* w, u16 e, i16 menu, const u8* const* items, const u8*, u16 count, u16 chosen) {
      calls.push_back("popup " + std::to_string(e) + " " + std::to_string(menu));
      menuItems.clear();
      for (u16 i = 0; items && i < count; ++i) menuItems.push_back(Str(items[i]));
      values[{w, e}] = chosen;
    };
    // The number after the word is 0 for the main window and 1 for a pane, so the lines do not
    // tell one pane from another. The variant lines use the same mark.
    table.meterSetup = [](QVWIND* w, u16 e, i32 style, i32 lo, i32 z1, i32 z2, i32 z3) {
      calls.push_back("meter " + std::to_string(w == Window() ? 0 : 1) + " " + std::to_string(e) + " " +
                      std::to_string(style) + " " + std::to_string(lo) + " " + std::to_string(z1) + " " +
                      std::to_string(z2) + " " + std::to_string(z3));
    };
    table.elementSetVariant = [](QVWIND* w, u16 e, u16 v) {
      calls.push_back("variant " + std::to_string(w == Window() ? 0 : 1) + " " + std::to_string(e) + " " +
                      std::to_string(v));
    };
    // The hook can refuse the window: a nonzero answer to message 18 makes the creation return
    // null.
    table.windowNewExt = [](i16 layout, u32, QVWINDHOOK hook, void* user, u32 cls) -> QVWIND* {
      calls.push_back("window " + std::to_string(layout) + " " + std::to_string(cls));
      windowHook = hook, windowUser = user;
      if (hook(Window(), 18, 0, 0, nullptr, 0, user)) return nullptr;
      return Window();
    };
    table.windowSetTitle = [](QVWIND* w, ConstStringPtr t) { titles[{w, 0}] = Str(t); };
    table.windowShowPrefered = [](QVWIND*) { calls.push_back("show"); };
    table.windowVisible = [](void*) -> u8 { return 1; };
    // Message 20 goes out while the hook is still set. Clearing it afterwards means that a second
    // close sends nothing and that idle passes stop.
    table.windowClose = [](QVWIND* w) {
      calls.push_back("close");
      if (windowHook) windowHook(w, 20, 0, 0, nullptr, 0, windowUser);
      windowHook = nullptr;
    };
    table.elementAdd = [](QVWIND* w, u16 id, u16, const QVRECT* r) -> u16 {
      areas[{w, id}] = *r;
      return id;
    };
    table.viewSetSize = [](QVWIND*, i16 width, i16 height) {
      calls.push_back("size " + std::to_string(width) + " " + std::to_string(height));
    };
    // Each pane gets its own handle, so equal element numbers in two panes keep separate values.
    table.paneSetNew = [](QVWIND*, u16 element, u16 page, i16 layout, QVWINDHOOK hook, void* user) -> void* {
      calls.push_back("pane " + std::to_string(element) + " " + std::to_string(page) + " " + std::to_string(layout));
      QVWIND* pw = PaneWindow(panes.size());
      panes.push_back({pw, hook, user});
      hook(pw, 18, 0, 0, nullptr, 0, user);
      return &panes.back();
    };
    table.paneSetKill = [](void*) { calls.push_back("pane kill"); };
    table.windowIdleAll = [] { IdleAll(); };
    QV_UI_INSTALL(&table);
  }
  // Without an open window neither the window nor the panes are called, even if panes are still
  // listed.
  static void IdleAll() {
    if (!windowHook) return;
    windowHook(Window(), 22, 0, 0, nullptr, 0, windowUser);
    for (Pane& p : panes) p.hook(p.window, 22, 0, 0, nullptr, 0, p.user);
  }
  // Counts by the start of the line: "state" takes in all the state calls, while "state 1 0" asks
  // for element 1 being switched off.
  static size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};

// The output menu as the resource file has it: one item for the system's default output. The
// resource file it opens (0: not opened) is the caller's to close.
inline OS_RESFILE SmOutputMenuResource() {
  OS_MENU* m = OS_MENU_NEW(kSM_PREFS_MENU, "Output");
  OS_MENU_APPEND(m, "System Default Output");
  // The menu is encoded into the list before it is disposed of, so the image is built from bytes
  // that no longer depend on it.
  const std::vector<OS_RESOURCE> list = {{FOURCC("MENU"), kSM_PREFS_MENU, OS_MENU_ENCODE(*m)}};
  OS_MENU_DISPOSE(m);
  const std::vector<u8> image = OS_RES_BUILD(list);
  return OS_RES_OPEN_MEMORY(image.data(), image.size(), "sound menus");
}
