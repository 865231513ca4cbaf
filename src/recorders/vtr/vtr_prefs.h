// The VTR settings dialog: the panels "Main", "Timing", "MAV-70" and "VSR-2000" of the framework's
// settings dialog over one VtrPrefs record.
#pragma once

#include <cstdint>

#include "recorders/vtr/vtr.h"

struct PPDIALOG;

// Resources: the labels and texts (item 1 the time-out, 2 to 6 and 13 to 18 the time fields, 7 the
// host prompt, 9 the dialog's title, 10 to 12 the phase and bump fields, 19 and 20 the port and
// slot fields), the pop-up menus and the panels' item lists.
constexpr i16 kVTR_PREFS_STRINGS = 7001;
constexpr i16 kVTR_MENU_TIME_TYPE = 7001;
constexpr i16 kVTR_MENU_PROTOCOL = 7002;
constexpr i16 kVTR_MENU_TIMESENSE = 7019;
constexpr i16 kVTR_MENU_UBSENSE = 7020;
constexpr i16 kVTR_MENU_TRANSMODE = 7021;
constexpr i16 kVTR_PREFS_MAIN_ITEMS = 7015;
constexpr i16 kVTR_PREFS_MAV_ITEMS = 7022;
constexpr i16 kVTR_PREFS_TIMING_ITEMS = 7023;
constexpr i16 kVTR_PREFS_VSR_ITEMS = 7024;
constexpr i16 kVTR_PREFS_MSG_VALUE = 35;  // a control's value changed (b: the element)

// The "Main" panel's elements.
enum : u16 {
  kVTR_PREFS_PROTOCOL = 1,
  kVTR_PREFS_TIME_TYPE = 2,
  kVTR_PREFS_TRANSMODE = 3,
  kVTR_PREFS_ADDRESS = 4,
  kVTR_PREFS_TIMESENSE = 5,
  kVTR_PREFS_UBSENSE = 6,
  kVTR_PREFS_DISABLED = 7,
  kVTR_PREFS_LISTEN_ONLY = 8,
  kVTR_PREFS_DECK_OPTION = 9,
  kVTR_PREFS_HOST = 10,
  kVTR_PREFS_COMTIMEOUT = 11,
  kVTR_PREFS_LOCAL_DISABLE = 12,
};
// The "Timing" panel's elements.
enum : u16 {
  kVTR_PREFS_PLAYDEL = 1,
  kVTR_PREFS_EONDELAY = 2,
  kVTR_PREFS_EOFFDELAY = 3,
  kVTR_PREFS_FREEZEDELAY = 4,
  kVTR_PREFS_CUEUP = 5,
  kVTR_PREFS_STNDBYON = 6,
  kVTR_PREFS_PREROLL = 7,
  kVTR_PREFS_POSTROLL = 8,
  kVTR_PREFS_HPHASE = 9,
  kVTR_PREFS_CSPHASE = 10,
  kVTR_PREFS_BUMPDELAY = 11,
  kVTR_PREFS_PROTOCOL_DEFAULTS = 12,
  kVTR_PREFS_GENERAL_DEFAULTS = 13,
  kVTR_PREFS_NEXTDEL = 14,
};

// Runs the settings dialog on the record; true when the user confirmed a change (a cancelled
// dialog leaves the record as it was).
bool VTR_PREFS(VtrPrefs* prefs);
// Appends the four panels, each tagged 'VTRP' with the record as its data (the title is not used).
u8 VTR_PREFS_APPEND(PPDIALOG* dialog, ConstStringPtr title, VtrPrefs* prefs);

// The panels' hooks.
u32 _VTR_PREFS_PANEL(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                     void* userData);
u32 _VTR_PREFS_PANEL_MORE(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                          std::uintptr_t x, void* userData);
u32 _VTR_PREFS_PANEL_MAV(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                         std::uintptr_t x, void* userData);
u32 _VTR_PREFS_PANEL_VSR(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                         std::uintptr_t x, void* userData);
// The Timing panel's two default buttons on the record: for its protocol, and the general ones.
void _VTR_PREFS_PROTOCOL_DEFAULTS(VtrPrefs* prefs);
void _VTR_PREFS_GENERAL_DEFAULTS(VtrPrefs* prefs);
