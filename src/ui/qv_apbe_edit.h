// The framework's own settings editor for the appearance and behaviour records: a modal dialog with
// a tab strip over six pages (application, behaviour, fonts, colours, the file picker's hot list,
// version). Edits go to copies; each page stores its controls into the copies when it is left or
// when Apply is pressed, and OK copies them back, applies and stores both records. Main thread only.
//
// The pages are made of controls (sliders, pop-ups, typed text fields, colour pickers), which live
// above the window layer: the controls hand their inits over (QV_APBE_EDIT_SET_CONTROLS, done by
// N_CONTROLS_INSTALL). Without them a page shows its plain items and keeps the values it was given.
#pragma once

#include <cstdint>

#include "framework/qv_apbe.h"
#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"

struct QVWIND;
struct QVELEMENT;
struct QVPANE;

// Resources: the dialog, the page item lists, the string list and the pop-up and context menus.
enum : i16 {
  kQVAPBE_DIALOG = 2021,
  kQVAPBE_DITL_BEHAVIOUR = 2022,
  kQVAPBE_DITL_APPLICATION = 2023,
  kQVAPBE_DITL_FONTS = 2024,
  kQVAPBE_DITL_COLOURS = 2025,
  kQVAPBE_DITL_HOTLIST = 2026,
  kQVAPBE_DITL_VERSION = 2039,
  kQVAPBE_STRINGS = 2004,
  kQVAPBE_MENU_TIMECODE = 2007,
  kQVAPBE_MENU_STYLE = 2010,
  kQVAPBE_MENU_PRESETS = 2011,
  kQVAPBE_MENU_WINDOW_MODE = 2021,
  kQVAPBE_MENU_BEAM_SYNC = 2024,
};

// Page ids of the pane set.
enum : u32 {
  kQVAPBE_PAGE_BEHAVIOUR = 1,
  kQVAPBE_PAGE_APPLICATION = 2,
  kQVAPBE_PAGE_FONTS = 3,
  kQVAPBE_PAGE_COLOURS = 4,
  kQVAPBE_PAGE_HOTLIST = 5,
  kQVAPBE_PAGE_VERSION = 6,
};

// The pages' own messages: store the controls into the copies, load them from the copies.
enum : i16 {
  kQVAPBE_MSG_STORE = 1000,
  kQVAPBE_MSG_LOAD = 1001,
};

// Dialog items.
enum : u16 {
  kQVAPBE_OK = 1,
  kQVAPBE_CANCEL = 2,
  kQVAPBE_APPLY = 3,
  kQVAPBE_PANES = 4,
  kQVAPBE_DEFAULTS = 5,
};

// The appearance records a drop or the clipboard carries.
constexpr u32 kQVAPBE_FLAVOUR = FOURCC("aPPe");

typedef struct QVAPBEEDIT {
  QVAPPEARANCE appearance;   // the copies the pages edit
  QVBEHAVIOR behavior;
  struct QVPANE* pane;
  struct QVWIND* shown;      // the window of the page now shown (18 sets it, 19 clears it)
  u8 restart;                // a changed option takes effect at the next start
} QVAPBEEDIT;

// ---- the controls the pages are made of ----
// Each init takes over the element of the page window; false when it could not.
typedef struct QVAPBECONTROLS {
  // a horizontal slider of values 0 to maximum with a page step; its label strip above it is drawn
  // by the editor (_QV_APBE_EDIT_SLIDER_LABEL) after every thumb drawing
  u8 (*slider)(struct QVWIND* window, u16 index, u32 maximum, u32 page);
  u8 (*popup)(struct QVWIND* window, u16 index, i16 menuId);
  // a typed number field (3 integers, 4 decimals) with a label, a unit and a range
  u8 (*number)(struct QVWIND* window, u16 index, ConstStringPtr label, ConstStringPtr unit, u16 type, f64 minimum,
               f64 maximum);
  // a text field of at most maxLength characters
  u8 (*text)(struct QVWIND* window, u16 index, ConstStringPtr label, u16 maxLength, u8 readOnly);
  // a colour picker with its three number fields at the next indices; NULL: no colour pickers
  u8 (*picker)(struct QVWIND* window, u16 index, ConstStringPtr label, const u16* numberFields);
  u8 (*pickerGet)(struct QVWIND* window, u16 index, OS_RGB* colour);
  void (*pickerSet)(struct QVWIND* window, u16 index, const OS_RGB* colour);
} QVAPBECONTROLS;
void QV_APBE_EDIT_SET_CONTROLS(const QVAPBECONTROLS* controls);  // NULL: none

// ---- the editor ----
// Runs the editor on the records; 1 when confirmed (the records are then applied and stored), else
// 0 and nothing changed.
u8 QV_APBE_EDIT(QVAPPEARANCE* appearance, QVBEHAVIOR* behavior);
// The window services' entry: the editor on the core's records.
u8 _QV_APBE_EDIT_SERVICE();

// ---- the hooks (QVWINDHOOK) ----
u32 _QV_APBE_EDIT_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                       std::uintptr_t x, void* userData);
u32 _QV_APBE_EDIT_APP_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                           std::uintptr_t x, void* userData);
u32 _QV_APBE_EDIT_BE_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                          std::uintptr_t x, void* userData);
u32 _QV_APBE_EDIT_FO_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                          std::uintptr_t x, void* userData);
u32 _QV_APBE_EDIT_CO_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                          std::uintptr_t x, void* userData);
u32 _QV_APBE_VERSION_PANE(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                          std::uintptr_t x, void* userData);

// ---- the application page's sliders ----
// Slider 8 (idle speed) from and to the idle setting and burst count; slider 9 (extra passes).
u32 _QV_APBE_IDLE_TO_SLIDER(u16 idleSetting, u32 burstCount);
void _QV_APBE_SLIDER_TO_IDLE(u32 value, u16* idleSetting, u32* burstCount);
// The label texts above the sliders for a value.
void _QV_APBE_EDIT_APP_SLS_HOOK(u32 value, StringPtr text);
void _QV_APBE_EDIT_APP_SLB_HOOK(u32 value, StringPtr text);
// Draws the label strip above slider 8 or 9 of a page window (the controls call it after each
// thumb drawing).
void _QV_APBE_EDIT_SLIDER_LABEL(struct QVELEMENT* slider);

// ---- dropped records ----
// An 'aPPe' drop is taken only at exactly 440 bytes, and then brought within the checks a stored
// record gets (font-name lengths, style); false when refused.
bool _QV_APBE_TAKE_DROP(const void* data, u32 size, QVAPPEARANCE* out);

// ---- the build the version page shows ----
typedef struct QVAPBEVERSION {
  const char* stamp;     // 12 digits, year to minute
  const char* branch;
  const char* revision;
  const char* user;
  const char* host;
} QVAPBEVERSION;
const QVAPBEVERSION* QV_APBE_VERSION();
