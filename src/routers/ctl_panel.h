// What the control devices' panel windows share. A panel is a window of one class over one device;
// while it is open its record is the device's owner hook, and it hands every event on to the hook
// and refcon it displaced. When the window goes the record gives them back and is freed. A panel
// record has the fields window, hook and refcon and a pointer to its device; a device has hook,
// refcon and settings.name.
#pragma once

#include <cstdint>
#include <new>

#include "framework/mem.h"
#include "framework/qv_ui_find.h"
#include "framework/qv_ui_services.h"

constexpr i16 kCTL_PANEL_MSG_WILL_CLOSE = 20;  // the window is about to go

// One kind of panel: its window and what it puts on its device.
template <typename Panel, typename Device>
struct CtlPanelKind {
  u16 layout;                     // the window's layout
  u32 style;                      // its window style
  u32 windowClass;                // the class its windows carry, and are found by
  QVWINDHOOK windowHook;          // the panel's window hook
  decltype(Device::hook) event;   // the owner hook it puts on the device, with the record as refcon
  Device* Panel::*device;         // the record's device
  void (*opened)(Panel*);         // the panel's own set-up once the window is made, before it shows; or null
  void (*free)(Panel*);           // frees a record (the panel's own steps, then CTL_PANEL_RELEASE)
};

// The open panel of device d and its window in *window; null when none is open.
template <typename Panel, typename Device>
Panel* CTL_PANEL_OF(const QVUISERVICES* ui, const CtlPanelKind<Panel, Device>& kind, const Device* d,
                    QVWIND** window) {
  if (!d) return nullptr;
  return QV_UI_FIND_WINDOW<Panel>(ui, kind.windowClass, [&](const Panel& p) { return p.*kind.device == d; }, window);
}

// Opens the panel of device d and answers its window; a panel that is open already is answered as
// it is. The record (made cleared) takes the device's owner hook before the window is made, so that
// the window hook finds it in place, and gives it back if the window cannot be made. The window is
// titled with the device's name and shown.
template <typename Panel, typename Device>
QVWIND* CTL_PANEL_ATTACH(const QVUISERVICES* ui, const CtlPanelKind<Panel, Device>& kind, Device* d) {
  if (!d || !ui || !ui->windowNewExt) return nullptr;
  QVWIND* open = nullptr;
  if (CTL_PANEL_OF(ui, kind, d, &open)) return open;
  void* block = MEM_NEW_PTR(sizeof(Panel), kMEM_CLEAR);
  if (!block) return nullptr;
  auto* p = new (block) Panel{};
  p->*kind.device = d;
  p->hook = d->hook;
  p->refcon = d->refcon;
  d->hook = kind.event;
  d->refcon = p;
  QVWIND* w = ui->windowNewExt(i16(kind.layout), kind.style, kind.windowHook, p, kind.windowClass);
  if (!w) {
    kind.free(p);
    return nullptr;
  }
  p->window = w;
  if (kind.opened) kind.opened(p);
  if (ui->windowSetTitle) ui->windowSetTitle(w, d->settings.name);
  if (ui->windowShow) ui->windowShow(w);
  return w;
}

// Closes the open panel of device d, if there is one; the window hook frees the record.
template <typename Panel, typename Device>
void CTL_PANEL_DETTACH(const QVUISERVICES* ui, const CtlPanelKind<Panel, Device>& kind, const Device* d) {
  QVWIND* w = nullptr;
  if (CTL_PANEL_OF(ui, kind, d, &w) && ui->windowClose) ui->windowClose(w);
}

// The common end of a panel record: its device gets the displaced hook and refcon back, the window
// no longer points at the record, and the record is freed.
template <typename Panel, typename Device>
void CTL_PANEL_RELEASE(const QVUISERVICES* ui, Panel* p, Device* d) {
  if (d) {
    d->hook = p->hook;
    d->refcon = p->refcon;
  }
  if (p->window && ui && ui->windowSetUserData) ui->windowSetUserData(p->window, nullptr);
  p->~Panel();
  MEM_DISPOSE_PTR(&p);
}

// A message to a panel window on its way to the window services' standard handling. A panel hook
// answers what it takes itself and passes the rest on with closing(), which after the closing
// message's standard handling frees the record; without its record or the services a hook passes
// everything on with the call operator and frees nothing.
struct CtlPanelPass {
  const QVUISERVICES* ui;
  QVWIND* window;
  i16 message;
  u16 a;
  u16 b;
  QVELEMENT* element;
  std::uintptr_t x;

  u32 operator()() const {
    return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
  }
  template <typename Panel>
  u32 closing(Panel* p, void (*free)(Panel*)) const {
    const u32 answer = (*this)();
    if (message == kCTL_PANEL_MSG_WILL_CLOSE) free(p);
    return answer;
  }
};
