// The Omneon network-API player: a stand-in until the Omneon player protocol is built. It keeps the
// settings record and a player record, refuses every request, and, so that the owner's clip
// handling can be seen working, queues a test clip "Testclip" with each request, reported as added
// by the next idle. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

// The settings record, kept in a player setup's driver area.
typedef struct OmneonSettings {
  Str63 director;    // the director's name or address
  Str63 player;      // the player's name
  Str255 clipPath;   // the clip folder on the director
} OmneonSettings;
static_assert(sizeof(OmneonSettings) == 384);

// callback(player, what, state, result, data1, data2, reference, refcon): what 1 player open, 3
// state, 4 times, 5 command done, 6 speed, 7 clip list, 8 clip added (data1 name, data2 time),
// 9 clip removed (data1 name).
typedef u32 (*OMNEON_CALLBACK)(void* player, u32 what, u32 state, i32 result, void* data1, void* data2,
                               std::uintptr_t reference, void* refcon);

typedef struct OMNEON_ENTRY OMNEON_ENTRY;
typedef struct OMNEON_PLR {
  OmneonSettings settings;
  OMNEON_CALLBACK callback;
  void* refcon;
  OMNEON_ENTRY* queued;  // test entries still to report
} OMNEON_PLR;

void OMNEON_INIT_PREFS(OmneonSettings* prefs);
// The settings dialog comes with the window layer: headless nothing changes, false.
bool OMNEON_EDIT_PREFS(OmneonSettings* prefs);
// NULL when the director or the player name is empty.
OMNEON_PLR* OMNEON_PLR_OPEN(const OmneonSettings* prefs, OMNEON_CALLBACK callback, void* refcon);
void OMNEON_PLR_CLOSE(OMNEON_PLR** player);
// Refuses every request (0); queues a test entry.
u8 OMNEON_PLR_CONTROL(OMNEON_PLR* player, u32 action, f32 value, const void* arg1, const void* arg2, const void* arg3,
                      u32 handle, std::uintptr_t reference);
// Reports at most one queued entry; true when it did.
bool OMNEON_PLR_IDLE(OMNEON_PLR* player);
