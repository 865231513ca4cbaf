// The player panes: the operator's remote control of one player (a control pane: transport
// buttons, shuttle or position slider, time display with a time-code search, busy and alarm lamps,
// mark and record features) and its audio variant (monitor volume, mute, channel meters and the
// mixdown selection). A pane lives in an element of another window (the status window's
// "MPR Controller" in its element 2) or in a window of its own, is attached to at most one player
// at a time and sends through the command routine it was attached with. The player system passes
// every status and description change to the panes of that player. Everything goes through the
// window services; main thread only.
#pragma once

#include <cstdint>

#include "players/mpr.h"

struct QVWIND;
struct MPR_PANE;

// Pane flags.
enum : u32 {
  kMPR_PANE_CONTROL_DISABLED = 0x1,  // nothing is sent (the player's setup flag 0x2 gives it)
  kMPR_PANE_HARDWARE = 0x2,          // registers its hardware actions under its title
  kMPR_PANE_NO_TITLE = 0x4,
  kMPR_PANE_COMPACT = 0x8,           // the compact layout (implies no title)
  kMPR_PANE_AUDIO_KIND = 0x20,       // an audio pane
  kMPR_PANE_AUDIO = 36,              // the audio pane as the player system makes it: audio, no title
  kMPR_PANE_HIDDEN_START = 0x10000,  // its own window is made hidden (the window menu shows it)
};

// Window message 4200, sent to every window with a record of three u32: a time code (or 0), a code
// and the device id.
constexpr i16 kMPR_PANE_MSG = 4200;
enum : u32 {
  kMPR_PANE_USED = 4200,       // a control of the pane was used
  kMPR_PANE_MARK_IN = 4201,    // value: the time code shown
  kMPR_PANE_MARK_OUT = 4202,
  kMPR_PANE_GOTO_IN = 4203,
  kMPR_PANE_GOTO_OUT = 4204,
};
typedef struct MPR_PANE_EVENT {
  u32 value;
  u32 code;
  u32 deviceId;
} MPR_PANE_EVENT;

// The control page's elements.
enum : u16 {
  kMPR_PANE_PLAY = 1, kMPR_PANE_STOP = 2, kMPR_PANE_TITLE = 3, kMPR_PANE_SLIDER = 4, kMPR_PANE_LOAD = 7,
  kMPR_PANE_EJECT = 8, kMPR_PANE_TIME = 10, kMPR_PANE_BUSY = 11, kMPR_PANE_STILL = 12, kMPR_PANE_REWIND = 13,
  kMPR_PANE_FFD = 14, kMPR_PANE_STEP_BACK = 15, kMPR_PANE_STEP_FWD = 16, kMPR_PANE_MARK_IN_EL = 17,
  kMPR_PANE_MARK_OUT_EL = 18, kMPR_PANE_SERVER = 19, kMPR_PANE_EXTRAS = 20, kMPR_PANE_ALARM = 21,
  kMPR_PANE_GOTO_IN_EL = 22, kMPR_PANE_GOTO_OUT_EL = 23,
};
// The audio page's elements.
enum : u16 {
  kMPR_PANE_MUTE = 2, kMPR_PANE_VOLUME = 4, kMPR_PANE_METER1 = 5, kMPR_PANE_LEFT1 = 13, kMPR_PANE_RIGHT1 = 21,
  kMPR_PANE_MIX_LEFT = 30, kMPR_PANE_MIX_RIGHT = 31,
};

// The command routine a pane sends through: MPR_CONTROL's arguments.
typedef u8 (*MPR_PANE_CONTROLPROC)(u32 deviceId, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when,
                                   MPR_COMPLETION completion, u32 refcon);

// A pane in element `element` of `window`, or with window NULL in a window of its own (style 0:
// the standard one); NULL when it cannot be made.
MPR_PANE* MPR_PANE_NEW(struct QVWIND* window, u16 element, u32 flags, ConstStringPtr title, u32 windowStyle);
// Attaches the pane to the player of the description, sending through `control`.
void MPR_PANE_ATTACH(MPR_PANE* pane, const DEVDESC* desc, MPR_PANE_CONTROLPROC control, void* user);
void MPR_PANE_DETTACH(MPR_PANE* pane);
// Shows a status in one pane (with `enabled` 0 its controls are disabled); with pane NULL in every
// pane of the status's player, each with its own enabled state.
void MPR_PANE_UPDATE_STATUS(MPR_PANE* pane, DEVSTATUS* status, u8 enabled);
// Takes a changed description (pane NULL: every pane of that player).
void MPR_PANE_UPDATE_DESCRIPTION(MPR_PANE* pane, DEVDESC* desc);
void MPR_PANE_SET_TITLE(MPR_PANE* pane, ConstStringPtr title);
void MPR_PANE_SELECT_CLIP(MPR_PANE* pane, u32 clipRef);
// Sets or clears pane flags that may change while the pane lives (control disabled).
void MPR_PANE_SET_FLAG(MPR_PANE* pane, u32 flag, u8 on);
// A hardware action's code (as registered) clicked on a control pane; 0 for an audio pane.
u8 MPR_PANE_CONTROL(MPR_PANE* pane, u16 code);
// Ends the pane and clears the caller's pointer (NULL and a NULL pane are accepted).
void MPR_PANE_KILL(MPR_PANE** pane);

// The page hooks, the own window's hook and the hardware actions' hook (its user word is the
// pane's id, MPR_PANE_ID).
u32 _MPR_PANE_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                   void* userData);
u32 _MPR_PANE_AUDIO_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                         std::uintptr_t x, void* userData);
u32 _MPR_PANE_CONTAINER_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                             std::uintptr_t x, void* userData);
void _MPR_PANE_HIFD_HOOK(f32 value, struct HifdControl* control, u16 code, u32 user);
u32 MPR_PANE_ID(const MPR_PANE* pane);
// The pane's page window (where its elements are), its own window (NULL inside another window).
struct QVWIND* MPR_PANE_PAGE(const MPR_PANE* pane);
struct QVWIND* MPR_PANE_OWN_WINDOW(const MPR_PANE* pane);
// Runs the pane's idle step (position slider, search deadline, audio levels) as the window's idle
// pass does.
void MPR_PANE_IDLE(MPR_PANE* pane);
