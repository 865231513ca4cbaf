// The deck-player core: what the deck and disk-server players share (the 9-pin and UVW-1400 tape
// players, the VDCP and AMP disk-server players, the FireWire AV/C deck and DV players, and the
// deck emulators). A driver file names its lower driver's entries in one table and keeps only what
// its protocol makes different; the core runs the player's main selectors over that table, turns
// the lower driver's time and status reports into the player's status, maps the transport commands
// every deck takes, and ends a player command when the deck action it became completes.
#pragma once

#include "players/mpr_internal.h"
#include "recorders/srs422a.h"

// A lower driver's entries, as the player's main selectors call them.
struct MPR_DECK_DRIVER {
  // Makes the lower driver for a setup (and does what the driver's open adds); null on failure.
  void* (*open)(MPR_DEV* player, DEVSETUP* setup);
  // Ends the lower driver (and what the player holds of it).
  void (*kill)(MPR_DEV* player, void* driver);
  // One idle step, answering the selector's result; null: the lower driver runs itself.
  u32 (*idle)(MPR_DEV* player, void* driver);
  // The lower driver's settings in a setup: fill with defaults, edit.
  void (*initPrefs)(DEVSETUP* setup);
  bool (*editPrefs)(DEVSETUP* setup);
  // Gives up whatever the lower driver is doing; null: the player has no abort.
  u32 (*abort)(void* driver);
  // The setup's timing defaults.
  void (*timings)(DEVSETUP* setup);
  // Fills the player's description.
  void (*describe)(MPR_DEV* player, DEVDESC* desc);
  // Open marks no clip out point yet (the time before zero).
  bool clearOutPoint;
  // Reopen gives up what the lower driver is doing before it ends it.
  bool abortBeforeReopen;
};

// Table entries made from a lower driver's own entry points: Kill(T**), Idle(T*), Init(P*) and
// Edit(P*) with the settings record P in the setup's driver block.
template <typename T, auto Kill>
void _MPR_DECK_KILL(MPR_DEV*, void* driver) {
  T* d = static_cast<T*>(driver);
  Kill(&d);
}
template <typename T, auto Idle>
u32 _MPR_DECK_IDLE(MPR_DEV*, void* driver) {
  Idle(static_cast<T*>(driver));
  return 1;
}
template <typename P, auto Init>
void _MPR_DECK_INIT_PREFS(DEVSETUP* setup) {
  Init(reinterpret_cast<P*>(setup->driver));
}
template <typename P, auto Edit>
bool _MPR_DECK_EDIT_PREFS(DEVSETUP* setup) {
  return Edit(reinterpret_cast<P*>(setup->driver)) != 0;
}

// Fills a description's capabilities, clip counts and label.
void _MPR_DECK_DESCRIBE(DEVDESC* desc, u32 caps1, u32 caps2, u32 caps3, u16 maxPlay, u16 maxRecord, const char* label);

// The player's main selectors (open, kill, idle, defaults, edit, reopen, describe, abort) over a
// lower driver's entries; any other selector answers 0.
u32 _MPR_DEV_DECK_MAIN(MPR_DEV* player, i16 selector, void* argument, const MPR_DECK_DRIVER& driver);

// A disk server's label: the text, then the port's number.
void _MPR_DECK_PORT_LABEL(DEVDESC* desc, const char* text, u32 port);

// The timing defaults of a tape deck: play 16 frames, search 2 minutes, record start and stop 6
// frames.
void _MPR_DECK_TAPE_TIMINGS(DEVSETUP* setup);

// The lower driver's status word through its bit tables.
struct MPR_DECK_BITS {
  const MPR_BITMAP* dev;
  u32 devCount;
  const MPR_BITMAP* state;
  u32 stateCount;
};
void _MPR_DEV_DECK_STATUS(MPR_DEV* player, u32 word, const MPR_DECK_BITS& bits);
// A lower driver's report of four bytes: a time code record for the status's first or second time
// code, or the status word through the bit tables; any other kind changes nothing.
enum MPR_DECK_REPORT { kMPR_DECK_OTHER, kMPR_DECK_TIME, kMPR_DECK_TIME2, kMPR_DECK_WORD };
void _MPR_DEV_DECK_REPORT(MPR_DEV* player, MPR_DECK_REPORT kind, const void* data, const MPR_DECK_BITS& bits);
// A reported time code into the status's first (primary) or second time code.
void _MPR_DEV_DECK_TIME(MPR_DEV* player, bool primary, SMPTERec time);

// Setup timing defaults as a table: each slot with its hours, minutes, seconds and frames.
struct MPR_DECK_TIMING {
  u16 slot;
  SMPTERec value;
};
template <u32 N>
void _MPR_DECK_SET_TIMINGS(DEVSETUP* setup, const MPR_DECK_TIMING (&table)[N]) {
  for (const MPR_DECK_TIMING& t : table) setup->timing[t.slot] = t.value;
}

// An emulator's request that is one player command on the attached player's clip: true when the
// table names the request (a request whose command takes its data is dropped without it).
struct MPR_EMU_COMMAND {
  u32 request;
  u16 command;
  bool withData;
};
template <u32 N>
bool _MPR_EMU_FORWARD(u32 player, u32 clip, u32 request, void* data, const MPR_EMU_COMMAND (&table)[N]) {
  for (const MPR_EMU_COMMAND& c : table) {
    if (c.request != request) continue;
    if (c.withData && data) MPR_CONTROL(player, c.command, clip, data, nullptr, nullptr, 0);
    if (!c.withData) MPR_CONTROL(player, c.command, clip, nullptr, nullptr, nullptr, 0);
    return true;
  }
  return false;
}

// The transport commands every deck takes as one deck action (fast forward, rewind, play, stop,
// still, shuttle, step, goto a time code, eject): false for any other command and for a goto
// without a time code.
struct MPR_DECK_REQUEST {
  DeckAction action = 0;
  f32 value = 0;
  void* argument = nullptr;
};
bool _MPR_DECK_TRANSPORT(MPR_ACTION* action, MPR_DECK_REQUEST* request);

// Ends the player command a token names when its deck action completes: 0 done, otherwise the
// deck error.
void _MPR_DEV_DECK_END(i32 result, std::uintptr_t token);
u32 _MPR_DEV_DECK_COMPLETION(i32 result, DECK_REF token);

// Hands an action to a lower driver's control entry with a token for its completion; the token is
// taken back when the driver refuses. Answers the driver's 1 accepted or 0 refused.
template <typename Control>
u8 _MPR_DECK_SEND(MPR_ACTION* action, Control control) {
  const std::uintptr_t token = _MPR_ACTION_TOKEN_NEW(action);
  if (!token) return 0;
  if (control(token)) return 1;
  _MPR_ACTION_TOKEN_TAKE(token);
  return 0;
}
