// The player panes as the player windows use them: a control pane (flag 2: the status window's
// "MPR Controller", registering its hardware actions) or an audio pane (kind 36) in an element of
// a window, or in a window of its own when no window is given. The status window creates one in
// its element 2, attaches it to the player selected in its tree with the command routine
// _MPR_MONITOR_CONTROL, shows it that player's status and selected clip, and kills it when it
// closes; players with setup flag 0x1 get a pane in a window of their own while they are open.
// Main thread only.
#pragma once

#include <cstdint>

#include "players/mpr.h"

struct QVWIND;
struct MPR_PANE;

// Pane flags.
enum : u32 {
  kMPR_PANE_COMPACT = 0x1,
  kMPR_PANE_HARDWARE = 0x2,   // registers its hardware actions under its title
  kMPR_PANE_NO_TITLE = 0x4,
  kMPR_PANE_AUDIO = 36,       // the audio pane's kind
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
// Shows a status in one pane (with `enabled` 0 its controls are disabled).
void MPR_PANE_UPDATE_STATUS(MPR_PANE* pane, DEVSTATUS* status, u8 enabled);
void MPR_PANE_SELECT_CLIP(MPR_PANE* pane, u32 clipRef);
// Ends the pane and clears the caller's pointer (NULL and a NULL pane are accepted).
void MPR_PANE_KILL(MPR_PANE** pane);
