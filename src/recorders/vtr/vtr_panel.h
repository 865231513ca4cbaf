// The VTR control window: one window per VTR device while the device is open, with a pane set of
// pages that depend on the object's back end: "Control" for every object, "Status" for the 9-pin
// and dummy back ends, "Balistics" (a test of timed starts) for the 9-pin one, and the VideoStore
// and disk-recorder information pages of those back ends. The pages shown chain their updates into
// the object's event hook; only one page exists at a time and the object's pane_record points to
// its record. Everything goes through the window services; headless no window is made.
#pragma once

#include <cstdint>

#include "recorders/vtr/vtr.h"

// Resources: the window and its pages, the step icons and the lit button icons, the sounds of a
// job's end.
constexpr i16 kVTR_PANEL_WINDOW = 7005;
constexpr u32 kVTR_PANEL_STYLE = 16481;
constexpr u32 kVTR_PANEL_CLASS = 0x56545250;  // 'VTRP'
constexpr i16 kVTR_PAGE_CONTROL = 7011;
constexpr i16 kVTR_PAGE_STATUS = 7012;
constexpr i16 kVTR_PAGE_VSR_STATUS = 7013;
constexpr i16 kVTR_PAGE_VSR_INFO = 7014;
constexpr i16 kVTR_PAGE_MAV_INFO = 7025;  // 7015 is the settings' "Main" panel
constexpr i16 kVTR_PAGE_BALLISTICS = 7016;
constexpr i16 kVTR_PANEL_STATUS_TITLES = 7002;
constexpr i16 kVTR_SOUND_FAILED = 7000;
constexpr i16 kVTR_SOUND_DONE = 7001;

// The control page's elements.
enum : u16 {
  kVTR_PANE_SHUTTLE = 1,
  kVTR_PANE_TIME = 2,
  kVTR_PANE_REWIND = 3,
  kVTR_PANE_REV8 = 4,
  kVTR_PANE_REV4 = 5,
  kVTR_PANE_STOP = 6,
  kVTR_PANE_FWD4 = 7,
  kVTR_PANE_FWD8 = 8,
  kVTR_PANE_FF = 9,
  kVTR_PANE_STILL = 10,
  kVTR_PANE_PLAY = 11,
  kVTR_PANE_EJECT = 12,
  kVTR_PANE_SEARCH = 13,
  kVTR_PANE_SEARCH_TC = 14,
  kVTR_PANE_FIELD = 15,
  kVTR_PANE_LAMP_READY = 16,
  kVTR_PANE_LAMP_LOCAL = 19,
};
constexpr u16 kVTR_SHUTTLE_REST = 11;
constexpr u16 kVTR_SHUTTLE_MAX = 22;

// The ballistics page's elements.
enum : u16 { kVTR_BAL_TIME = 1, kVTR_BAL_BUMP = 2, kVTR_BAL_START = 3, kVTR_BAL_PREROLL = 4 };

// What a page's record is (the first fields of every record are the page's window and the object).
enum : u8 { kVTR_PAGE_KIND_CONTROL = 1, kVTR_PAGE_KIND_STATUS = 2, kVTR_PAGE_KIND_BALLISTICS = 3 };

// Opens the object's panel window and answers it, or NULL (headless, or while a page of the
// object exists).
void* VTR_PANEL_ATTACH(VtrDevice* vtr);
// Closes the panel window that shows this object, if there is one.
void VTR_PANEL_DETTACH(VtrDevice* vtr);
// Adds the object's pages to a pane set from page `first` on (page resource 0: the standard ones);
// 0 without an object or while a page of the object exists.
u8 VTR_PANE_ATTACH(VtrDevice* vtr, void* paneSet, ConstStringPtr title, u16 first, i16 pageResource);

// The hooks of the window and of the pages.
u32 _VTR_PANEL_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                    void* userData);
u32 _VTR_PANE_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                   void* userData);
u32 _VTR_PANE2_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                    void* userData);
u32 _VTR_PANE3_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                    void* userData);

// The sounds of a job's end play through this (NULL: none); the application installs the sound
// layer's player.
void VTR_SET_SOUND_PLAYER(void (*play)(i16 soundId));
