// The HID link manager's action registry: modules (the player control panes) register actions that
// hardware controls can be linked to, by name, code and control kind, each with a hook that takes
// the control's value. Until the HID devices and their links are built the registry only keeps
// the actions: nothing calls a hook but HIFD_TRIGGER (tests and the link layer to come).
// Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

// The hook of an action: the control's value, the action's name, its code and the user word.
typedef void (*HIFD_NEEDS_HOOK)(f32 value, ConstStringPtr name, u16 code, u32 user);

// Control kinds an action wants.
enum : u32 { kHIFD_BUTTON = 1, kHIFD_RAW = 2, kHIFD_VALUE = 3 };

typedef struct HifdAction {
  Str255 name;        // group, " - ", action; at most 99 characters
  u32 id;             // the name's byte sum << 16 | code
  HIFD_NEEDS_HOOK hook;
  u32 user;
  u16 code;
  u32 kind;
} HifdAction;

// Registers an action named group " - " action. An action whose id is already registered goes to
// the duplicates. 1, or 0 when memory is short.
u8 HIFD_ADD_NEEDS(ConstStringPtr group, ConstStringPtr action, u16 code, u32 kind, HIFD_NEEDS_HOOK hook, u32 user);
// Removes every action (and duplicate) of that hook and user word; 0 when nothing was ever
// registered or the hook is NULL.
u8 HIFD_REMOVE_NEEDS(HIFD_NEEDS_HOOK hook, u32 user);
// The registered actions (duplicates: the second list), NULL past the end.
const HifdAction* HIFD_ACTION_AT(u16 index, u8 duplicates);
u16 HIFD_ACTION_COUNT(u8 duplicates);
// Calls the hook of the first action of that name (as a linked control would); 0 when none.
u8 HIFD_TRIGGER(ConstStringPtr name, f32 value);
