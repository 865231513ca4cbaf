// The HID link manager's window "HIFD Control" and its USB devices (hifd_ui.cpp): what the window
// offers besides the calls the manager makes (hifd.h). Main thread only.
#pragma once

#include "framework/qv_types.h"
#include "peripherals/hifd.h"

// Runs the property dialog on one record; nonzero when confirmed (the record then holds the edit,
// and is left as it was otherwise).
u8 _HIFD_UI_EDIT_SETUP(HifdProperty* property);
// The name a USB element's usage page and usage give its control (at most 31 characters).
void _HIFD_USB_GETHIDNAME(StringPtr name, u32 page, u32 usage);
// The text the action list shows in a cell (row from 0, column 0 the action's name, 1 to 4 the
// link's slots: "device.control" or "-"); empty past the last action.
void _HIFD_UI_CELL_TEXT(u32 row, u16 column, StringPtr text);
