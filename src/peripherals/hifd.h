// The HID link manager: physical controls (every key of the keyboard, a shuttle on J/K/L, a jog on
// N/M, and the elements of USB human-interface devices) drive actions that other modules register
// by name, each with a hook that takes a floating-point value. A link joins an action to one main
// control and up to three modifier controls; every change of the main control's value calls the
// action while all its modifiers are held. Per-control properties (range, dead zone, centring,
// reversal, jog) turn a raw reading into that value. Links and properties live in the settings
// files "HIFD Links 2.0" and "HIFD Properties" and travel in an export file of type 'HIFD'.
//
// The window "HIFD Control" and the USB devices are the module's other half (hifd_ui.cpp, the
// platform's os_hid); they work on the records below and call the procedures at the end.
// Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

struct HifdControl;
struct QVWIND;
struct QVASYNC;
struct GVR_SOCKET;

// The hook of an action: the control's value, the control that moved, the action's code and the
// owner's user word.
typedef void (*HIFD_NEEDS_HOOK)(f32 value, struct HifdControl* control, u16 code, u32 user);

// Control kinds (an action names the kind its main control must have).
enum : u32 { kHIFD_BUTTON = 1, kHIFD_RAW = 2, kHIFD_VALUE = 3 };
// Device kinds.
enum : u32 { kHIFD_KEYBOARD = 0, kHIFD_USB = 2 };
// Control flags: DELTA and LAMP are only shown; a MOMENTARY control falls back to 0 after each
// evaluation. Keys carry kHIFD_FLAGS_KEY, every other control kHIFD_FLAGS_OTHER.
enum : u32 {
  kHIFD_CF_DELTA = 0x02,
  kHIFD_CF_LAMP = 0x08,
  kHIFD_CF_MOMENTARY = 0x80,
  kHIFD_FLAGS_KEY = 0x15,
  kHIFD_FLAGS_OTHER = 0x51,
};
// Property flags.
enum : u32 {
  kHIFD_AUTO = 1,        // re-centre after 30 s without change
  kHIFD_CENTER = 2,      // -1 .. 0 at the centre .. +1
  kHIFD_REVERSE = 4,
  kHIFD_SOCKET = 8,      // publish a value control as a router socket
  kHIFD_DEFAULTS = 16,   // the control's copy holds built-in defaults, kept without a stored one
  kHIFD_JOG = 32,        // the value is the change of the reading, not its position
};
// Key codes of the keyboard's two virtual controls.
enum : u16 { kHIFD_KEY_SHUTTLE = 255, kHIFD_KEY_JOG = 254 };

// A link (stored as is, machine byte order).
typedef struct HifdLink {
  u32 actionId;
  u32 mainId;          // 0: none
  u32 modifierId[3];   // 0: none
  u32 armed;           // 1 when the last evaluation found every modifier held
} HifdLink;
static_assert(sizeof(HifdLink) == 24);

// A control's properties (stored as is, machine byte order).
typedef struct HifdProperty {
  u32 controlId;
  i32 realMin;         // 0: the control's minimum
  i32 realMax;         // 0: the control's maximum
  u32 deadZone;
  u32 flags;           // kHIFD_AUTO ...
  u8 reserved[40];
} HifdProperty;
static_assert(sizeof(HifdProperty) == 60);

// An action offered for linking.
typedef struct HifdAction {
  u8 name[100];        // group " - " action, length-prefixed, at most 99 characters
  u32 id;              // the name's byte sum (with the length byte) << 16 | code
  HIFD_NEEDS_HOOK hook;
  u32 user;
  u16 code;
  u32 kind;            // the kind its main control must have
} HifdAction;

struct HifdDevice;

// One control; a node of its device's list (the order fixes the ids).
typedef struct HifdControl {
  struct HifdControl* next;
  struct HifdControl* prev;
  u32 kind;                // kHIFD_BUTTON, kHIFD_RAW, kHIFD_VALUE
  u32 flags;               // kHIFD_CF_ / kHIFD_FLAGS_
  Str31 name;
  u32 id;                  // its device's id | its 1-based position
  HifdProperty property;   // copy of the stored one (zero when none, unless kHIFD_DEFAULTS)
  u8 hasProperty;
  u8 changed;              // the value must be computed again
  f32 value;               // the last computed value
  i32 raw;
  i32 previous;            // the raw reading of the last evaluation (jog)
  i32 maximum;
  i32 minimum;
  i32 centre;
  u32 autoCentreDue;       // tick marks; 0 = none
  u32 jogReturnDue;
  u32 lastJogKey;
  u16 keyCode;             // keyboard controls
  void* treeItem;          // the window's
  u32 cookie;              // USB: the element
  u32 usagePage;
  u32 usage;
  struct GVR_SOCKET* socket;
  struct HifdDevice* device;
} HifdControl;

// One input device; a node of the manager's list.
typedef struct HifdDevice {
  struct HifdDevice* next;
  struct HifdDevice* prev;
  HifdControl* controls;
  HifdControl* shuttle;    // keyboard only
  HifdControl* jog;        // keyboard only
  u32 id;                  // see HIFD_DEVICE_ID; later devices of one id get an ordinal
  u32 kind;                // kHIFD_KEYBOARD, kHIFD_USB
  Str63 name;
  void* treeItem;          // the window's
  void* hid;               // USB: the platform's open device (os_hid), or NULL
} HifdDevice;

// The one manager, made on first use and kept for the life of the process.
typedef struct HifdManager {
  HifdDevice* devices;
  struct QVASYNC* interval;  // the one-frame idle pass, once started
  HifdAction* actions;       // MEM_DB_ array
  u16 actionCount;
  HifdAction* duplicates;    // actions whose id is already in `actions`
  u16 duplicateCount;
  HifdLink* links;
  u16 linkCount;
  HifdProperty* properties;
  u16 propertyCount;
  u8 rematch;                // properties must be copied into the controls again
  u8 actionsChanged;         // the window must refresh its action list
  u8 savePending;            // the settings files must be written
  struct QVWIND* window;     // "HIFD Control", NULL while closed
  void* ui;                  // the window's own state (action list, tree)
  void* tree;
  void* usbGroup;            // tree item "USB Devices"
  u16 iconId;
  HifdDevice* keyboard;
  u32 osHook;
  u32 exitHook;
} HifdManager;

// ---- the manager ----
// Starts the manager (bit 0: the keyboard, bit 2: the USB devices; the player layer passes all):
// file type 'HIFD', the window, the devices, the one-frame idle pass, the exit hook, the settings
// files. 1 at once when started already; 0 when the type or the manager cannot be made.
u8 HIFD_INIT(u8 flags);
// The manager, or NULL before its first use.
HifdManager* HIFD_MANAGER();
// One idle pass: rematch, save, the USB queues, then every changed control's value and links.
void _HIFD_IDLE();
// Reads "HIFD Links 2.0" and "HIFD Properties" (whole records only) in place of the arrays, and
// marks a rematch; a missing file leaves its array empty.
void _HIFD_READ_SETTINGS();

// ---- actions ----
// Registers an action named group " - " action. An action whose id is already registered goes to
// the duplicates (one link then calls both). 1, or 0 when the manager cannot be made.
u8 HIFD_ADD_NEEDS(ConstStringPtr group, ConstStringPtr action, u16 code, u32 kind, HIFD_NEEDS_HOOK hook, u32 user);
// Removes every action (and duplicate) of that hook and user word; links stay. 0 when there is no
// manager or the hook is NULL.
u8 HIFD_REMOVE_NEEDS(HIFD_NEEDS_HOOK hook, u32 user);
// The registered actions (duplicates: the second list), NULL past the end.
const HifdAction* HIFD_ACTION_AT(u16 index, u8 duplicates);
u16 HIFD_ACTION_COUNT(u8 duplicates);
// The id of an action of that group, action text and code.
u32 HIFD_ACTION_ID(ConstStringPtr group, ConstStringPtr action, u16 code);

// ---- devices and controls ----
// The id the name and kind give a device: the name's byte sum (with the length byte) mod 256
// << 16 | kind << 24.
u32 HIFD_DEVICE_ID(ConstStringPtr name, u32 kind);
// Adds a device of that kind and name (cut at 63) with copies of `count` controls, in order: of
// each template only kind, flags, name, minimum, maximum, centre, keyCode, cookie, usagePage and
// usage are taken. Ids are given here: the first device of an id keeps it, later ones carry an
// ordinal (1, 2, ...) in bits 26-31, so a link made for one never fires from another. `hid` is
// the caller's handle, kept in the device. Marks a rematch. NULL when memory is short.
HifdDevice* HIFD_ADD_DEVICE(u32 kind, ConstStringPtr name, const HifdControl* controls, u16 count, void* hid);
// Unregisters the device's sockets, deletes its tree item, disposes it and clears the pointer,
// then rematches; nothing when it is not in the list.
void HIFD_REMOVE_DEVICE(HifdDevice** device);
// The control of that id, or NULL.
HifdControl* HIFD_FIND_CONTROL(u32 id);
// A new raw reading (USB events, tests): stored and marked changed when it differs.
void HIFD_CONTROL_SET_RAW(HifdControl* control, i32 raw);
// The control's value from its kind, readings, range and property copy.
f32 _HIFD_CALC_VALUE(const HifdControl* control);

// ---- links and properties (the window edits them through these) ----
// Copies each control's stored property into it and registers or drops its router socket.
void HIFD_MATCH_NEEDS();
// The first link of an action; with `create`, one is appended when it has none (NULL when
// memory is short).
HifdLink* HIFD_LINK_OF(u32 actionId, u8 create);
// Deletes the link at that address (it must be one of the array's).
void HIFD_LINK_DELETE(HifdLink* link);
// The stored property of a control; with `create`, a zero-filled one is appended.
HifdProperty* HIFD_PROPERTY_OF(u32 controlId, u8 create);
// After an edit: a rematch and/or a save on the next idle pass.
void HIFD_MARK(u8 rematch, u8 save);

// ---- export and import (the window's menu items) ----
// Asks for a file and writes the header, the links and the properties. 1 when all was written.
u8 _HIFD_EXPORT();
// Asks for a file and reads it; nothing changes unless the whole file was good. 1 on success.
u8 _HIFD_IMPORT();
// The same on a given file (fuzzing, tests).
u8 _HIFD_EXPORT_TO(QVFSSPEC* spec);
u8 _HIFD_IMPORT_FROM(QVFSSPEC* spec);

// ---- the window's side (hifd_ui.cpp) ----
// Creates and shows the window; 0 when none could be made (no user interface).
u8 _HIFD_UI_OPEN(HifdManager* manager);
// A device and its controls were added: their tree items.
void _HIFD_UI_DEVICE_ADDED(HifdDevice* device);
// A tree item to redraw (a control's value changed) and one to delete (its device goes).
void _HIFD_UI_ITEM_REDRAW(void* item);
void _HIFD_UI_ITEM_DELETE(void* item);
// The action list's rows changed (actions added or removed).
void _HIFD_UI_ACTIONS_CHANGED();
// ---- the USB side (hifd_ui.cpp) ----
// Enumerates the USB devices once (HIFD_INIT with bit 2), adding them through HIFD_ADD_DEVICE.
void _HIFD_USB_ADD();
// Reads the pending events of every USB device (each idle pass).
void _HIFD_USB_IDLE();
// Releases the platform handle of a USB device that goes.
void _HIFD_USB_RELEASE(HifdDevice* device);

#ifdef TAVIK_TEST_SEAMS
// Tests: forgets the manager and everything it holds (devices, actions, links, hooks) so that the
// next use starts afresh.
void HIFD_TEST_RESET();
#endif
