// The HID link manager's window "HIFD Control" and its USB devices. Until they are built the
// manager runs without a window (as it does without a user interface) and with the keyboard only.
#include "peripherals/hifd.h"

// Replaced by the window: none is made.
u8 _HIFD_UI_OPEN(HifdManager*) { return 0; }
void _HIFD_UI_DEVICE_ADDED(HifdDevice*) {}
void _HIFD_UI_ITEM_REDRAW(void*) {}
void _HIFD_UI_ITEM_DELETE(void*) {}
void _HIFD_UI_ACTIONS_CHANGED() {}
// Replaced by the USB devices of os_hid: none are found.
void _HIFD_USB_ADD() {}
void _HIFD_USB_IDLE() {}
void _HIFD_USB_RELEASE(HifdDevice*) {}
