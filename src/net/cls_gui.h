// The host selection dialog: the operator edits one network address (its kind, a TCP/IP host and
// port, or a serial port's name) in modal dialog 4552 under a prompt. The dialog is built through
// the window services, so it lives here beside the address record; the window layer's selectHost
// entry runs it once the program has handed it over (QV_UI_SET_SELECT_HOST).
#pragma once

#include "framework/qv_types.h"

struct CLS_ADR;

// Dialog 4552's items.
enum : u16 {
  kCLS_GUI_OK = 1,
  kCLS_GUI_CANCEL = 2,
  kCLS_GUI_PROMPT = 3,
  kCLS_GUI_KIND = 4,    // pop-up menu 4550: 1 loop, 2 TCP/IP, 3 serial, 4 AppleTalk (disabled)
  kCLS_GUI_HOST = 5,    // the host as the operator gives it, a name or dotted text (63)
  kCLS_GUI_PORT = 6,    // the TCP port, 1 to 65534
  kCLS_GUI_SERIAL = 7,  // the serial port's name (32)
};
constexpr u16 kCLS_GUI_SELECT_HOST_DIALOG = 4552;
constexpr i16 kCLS_GUI_KIND_MENU = 4550;

// Runs the dialog on a copy of the address (a CLS_ADR); OK copies the edited address back and
// answers 1, Cancel leaves it and answers 0. An AppleTalk address is shown as TCP/IP. A port that
// is not a number from 1 to 65534 keeps the one the address had. Without a window layer's modal
// dialogs nothing is shown and 0 is answered.
u8 CLS_GUI_SELECT_HOST(void* address, ConstStringPtr prompt);

// The dialog's hook (user data: the dialog's state).
u32 _CLS_GUI_SELECT_HOST_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                              std::uintptr_t x, void* userData);
