// The back end of the "Omneon via Network API" player. It keeps the settings and one record per
// open player but speaks no protocol to an Omneon director yet: every control request fails and
// queues a clip event "Testclip", which the next idle reports to the owner as an added clip, so
// the player's clip handling can be seen working. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

// The settings record, kept in a player setup's driver area.
typedef struct OmneonSettings {
  Str63 director;  // the director's name or IP address
  Str63 player;    // the player's name
  Str63 path;      // the player's clip path
} OmneonSettings;
static_assert(sizeof(OmneonSettings) == 192);

// Owner messages (the second argument of the callback).
enum : u32 {
  kOMNEON_MSG_OPEN = 1,      // data1: two bytes, can play and can record
  kOMNEON_MSG_STATE = 3,
  kOMNEON_MSG_TIMES = 4,
  kOMNEON_MSG_DONE = 5,      // a request ended; reference is the request's
  kOMNEON_MSG_SPEED = 6,
  kOMNEON_MSG_CLIPS = 7,
  kOMNEON_MSG_ADDED = 8,     // data1 the clip's name, data2 the address of its u32 time
  kOMNEON_MSG_REMOVED = 9,   // the same, for a removed clip
};

// callback(player, message, state, result, data1, data2, reference, refcon).
typedef u32 (*OMNEON_CALLBACK)(void* player, u32 message, u32 state, i32 result, void* data1, void* data2,
                               std::uintptr_t reference, void* refcon);

// A queued clip event.
typedef struct OMNEON_EVENT {
  struct OMNEON_EVENT* next;
  struct OMNEON_EVENT* prev;
  Str63 name;
  u32 time;    // the first word of the date-time when it was queued: its time code
  u8 removed;  // reported as removed rather than added
} OMNEON_EVENT;

// An open player, kept at the front of the list of open players.
typedef struct OMNEON_PLR {
  struct OMNEON_PLR* next;
  struct OMNEON_PLR* prev;
  OMNEON_CALLBACK callback;
  void* refcon;
  OmneonSettings settings;
  OMNEON_EVENT* events;  // oldest first
} OMNEON_PLR;

// Settings: "Director", "Player", no path.
void OMNEON_INIT_PREFS(OmneonSettings* prefs);
// Asks in turn for the director, the player and the path; 1 when all three were answered, which
// stores them. A cancelled question, or no window layer, changes nothing and answers 0.
u8 OMNEON_EDIT_PREFS(OmneonSettings* prefs);

// NULL when the director or the player name is empty, or memory fails.
OMNEON_PLR* OMNEON_PLR_OPEN(const OmneonSettings* prefs, OMNEON_CALLBACK callback, void* refcon);
// Releases the player and its queued events and takes it out of the list; 0 for a player that is
// not open.
u8 OMNEON_PLR_CLOSE(OMNEON_PLR* player);
// One request: the action code, a value (speed or count), up to three arguments, the loaded clip's
// handle and the reference its end is reported with. Ignores it, queues a "Testclip" event and
// answers 0 (refused).
u8 OMNEON_PLR_CONTROL(OMNEON_PLR* player, u32 action, f32 value, const void* arg1, const void* arg2,
                      const void* arg3, u32 handle, std::uintptr_t reference);
// Reports the oldest queued event, if any, and releases it; 1 when one was reported.
u8 OMNEON_PLR_IDLE(OMNEON_PLR* player);
