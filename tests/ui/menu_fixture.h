// Menus under test: a resource file of test menus over the program's own, the host menus reset,
// and the shell's modifier word under the test's control.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_apbe.h"
#include "framework/qv_core.h"
#include "framework/res.h"
#include "platform/os_event.h"
#include "platform/os_menu.h"
#include "platform/os_res.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_menu.h"

inline OS_MENU_ITEM MenuItem(const std::string& text, char key = 0, bool enabled = true, std::uint16_t sub = 0) {
  OS_MENU_ITEM it;
  it.text = text;
  it.key = sub ? kOS_MENU_HIERARCHICAL : std::uint8_t(key);
  it.mark = sub;
  it.enabled = enabled;
  return it;
}

inline OS_RESOURCE MenuResource(std::int16_t id, const std::string& title, std::vector<OS_MENU_ITEM> items,
                                bool enabled = true) {
  OS_MENU m;
  m.id = id;
  m.title = title;
  m.enabled = enabled;
  m.items = std::move(items);
  return OS_RESOURCE{FOURCC("MENU"), id, OS_MENU_ENCODE(m)};
}

// The shell's state that modifier reads use, lent while the test runs when no shell is up.
class MenuShell {
 public:
  MenuShell() { Ensure(); }
  ~MenuShell() {
    if (gMACOS) gMACOS->modifierWord = 0;
    if (gMACOS == &Lent()) gMACOS = nullptr;
  }
  static void Modifiers(u32 word) {
    Ensure();
    gMACOS->modifierWord = word;
  }
  static void Ensure() {
    if (!gMACOS) {
      Lent() = MACOSSTATE{};
      gMACOS = &Lent();
    }
  }

 private:
  static MACOSSTATE& Lent() {
    static MACOSSTATE shell{};
    return shell;
  }
};

// Opens the resources on top of the chain for the test's life; the menus are forgotten after.
class MenuResources {
 public:
  explicit MenuResources(const std::vector<OS_RESOURCE>& list) {
    _RES_INIT();  // the program's file first, so that these come before it
    const std::vector<std::uint8_t> image = OS_RES_BUILD(list);
    file_ = OS_RES_OPEN_MEMORY(image.data(), image.size(), "test menus");
  }
  ~MenuResources() {
    _QV_CTXM_KILL_ALL();
    _QV_MENU_KILL_ALL();
    OS_MENU_RESET();
    OS_RES_CLOSE(file_);
  }

 private:
  OS_RESFILE file_ = 0;
};
