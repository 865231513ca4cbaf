// The device manager window ("Device Status", 6050): the device list, the timed events, the open
// clips and the trigger rules, the command lamps and the simulate box; the device dialog (6051),
// the trigger rule dialog (6058) and the chooser over this server's devices. Everything goes
// through the window services: without a user interface there is no window, the refreshes only
// set their flags and the simulate box reads off.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;
typedef struct DEVMAN_DEVICE DEVMAN_DEVICE;
typedef struct MED_INFO MED_INFO;
typedef struct DEVTRIGGER DEVTRIGGER;

constexpr u16 kDEVMAN_UI_WINDOW = 6050;
constexpr u16 kDEVMAN_UI_DEVICE_DIALOG = 6051;
constexpr u16 kDEVMAN_UI_TRIGGER_DIALOG = 6058;
constexpr i16 kDEVMAN_UI_TYPE_MENU = 6050;  // device types: item number = type
constexpr i16 kDEVMAN_UI_CLIP_MENU = 6051;  // the clip list's context menu
constexpr i16 kDEVMAN_UI_RULE_MENU = 6052;  // rule kinds: 1 event, 2 tally, 3 shading
constexpr u32 kDEVMAN_UI_PLACE_SIZE = 36;   // the "Devicemanager Window" record
constexpr u32 kDEVMAN_UI_OPTION_KEY = 2;  // the option key in the core's modifier word: a double click edits
// The window's elements.
enum : u16 {
  kDEVMAN_UI_DEVICES = 1,
  kDEVMAN_UI_TIMED = 6,
  kDEVMAN_UI_BUSY_LAMP = 9,
  kDEVMAN_UI_STARTED_LAMP = 11,
  kDEVMAN_UI_SIMULATE = 12,
  kDEVMAN_UI_CLIPS = 15,
  kDEVMAN_UI_RULES = 17,
};

void DEVMAN_UI_INIT(QVFSSPEC* folder);
// Writes the window's place as "Devicemanager Window" into the folder given at start and closes it.
void DEVMAN_UI_KILL();
void DEVMAN_UI_REFRESH();  // the device list changed (devices, states, captures)
void DEVMAN_TM_REFRESH();  // the timed-event list changed
void DEVMAN_CL_REFRESH();  // the open-clip list changed
// The window's simulation check box: commands complete without touching the devices.
bool DEVMAN_UI_SIMULATION();
// The device of the selected row of the device list, or NULL; its id (0: none).
DEVMAN_DEVICE* DEVMAN_UI_GET_SELECTED();
u32 DEVMAN_UI_SELECTED_DEVICE();
QVWIND* DEVMAN_UI_WINDOW();  // NULL without one

// The device rows rebuilt from the list; the rule list's row count set to the rules.
void DEVMAN_UI_LIST_TO_RV(DEVMAN_DEVICE* list);
// Lamp 9 while a command is in progress, lamp 11 for one pass after a command started.
void DEVMAN_UI_UPDATE_LEDS();
// Lays the lists out for a new size (at least 340 x 250) and sizes the window to them.
void DEVMAN_UI_CLEANUP(struct QVWIND* window, i16 width, i16 height);
// A dragged row moved: the device list relinked in the rows' order and saved.
bool DEVMAN_UI_MOVE_DEVICE(u32 from, u32 to);
// A container entry dropped on the device list: a Clip Load at once on the selected device when it
// is a VTR, or a sound device and the entry's kind word is not 2. True when it was sent.
bool DEVMAN_UI_DROP_CONTAINER_ENTRY(const void* data, u32 size);
// The rule list's line of a rule.
void DEVMAN_UI_RULE_TEXT(const DEVTRIGGER* rule, StringPtr text);
// "Device Triggers v3": every rule, 1816 bytes each.
bool DEVMAN_UI_SAVE_RULES();

// The list question "Select A Device" over this server's devices: the chosen id, 0 cancelled.
u32 DEVMAN_UI_PICK_DEV();
// The device dialog on a description; in edit mode the type stays. True on OK.
bool DEVMAN_INFO_DLG(MED_INFO* info, u8 isNew);
// The trigger rule dialog on a rule: edited on a copy, written back on OK. True on OK.
bool DEVMAN_TRIGGER_DLG(DEVTRIGGER* rule);
// Enables and fills the trigger dialog's fields for the kind its pop-up shows.
void _DEVMAN_NEWTRIGGER_SETUPUI(void* data, struct QVWIND* window);
