// The TX5XX transition switcher (make 36): its table of named transitions, kept in the settings
// file "<router name> Transitions", and what the transitions window's row view asks of the driver.
#pragma once

#include <cstddef>

#include "routers/mtx.h"

// One transition, 256 bytes, also the stored record (host order).
typedef struct Tx5xxTransition {
  u32 id;            //  0: "ID", the selector value that chooses it
  Str63 name;        //  4: "Name"
  u32 videoType;     // 68: "V Type"; its low byte goes on the wire
  u32 audioType;     // 72: "A Type"
  u32 videoRate;     // 76: "V Rate"
  u32 audioRate;     // 80: "A Rate"
  u32 videoDelay;    // 84: "V Offset", in frames of the current time-code format
  u32 audioDelay;    // 88: "A Offset"
  u8 zero[164];      // 92
} Tx5xxTransition;
static_assert(sizeof(Tx5xxTransition) == 256);
static_assert(offsetof(Tx5xxTransition, name) == 4 && offsetof(Tx5xxTransition, videoType) == 68);
static_assert(offsetof(Tx5xxTransition, audioRate) == 80 && offsetof(Tx5xxTransition, audioDelay) == 88);

// The transitions window and its elements.
constexpr u16 kTX5XX_WINDOW = 7032;
constexpr u16 kTX5XX_LIST = 1;    // the row view
constexpr u16 kTX5XX_ADD = 4;     // appends a zero-filled transition
constexpr u16 kTX5XX_DELETE = 5;  // deletes the selected one
constexpr u16 kTX5XX_COLUMNS = 8;
constexpr u16 kTX5XX_ROW_HEIGHT = 16;
constexpr u32 kTX5XX_MAX_VALUE = 999;  // the numbers a cell edit takes

// The title of a column (0 to 7): "ID", "Name", "V Type", "A Type", "V Rate", "A Rate",
// "V Offset", "A Offset"; NULL beyond.
const char* _MTX_TX5XX_COLUMN(u16 column);

// ---- for the row view (refcon: the router the window was made for) ----

// The table and its size; NULL when the driver has none.
const Tx5xxTransition* _MTX_TX5XX_TABLE(MtxRouter* router, u32* count);
// The current transition's row, or -1 with an empty table.
i32 _MTX_TX5XX_CURRENT(MtxRouter* router);
// The text a cell shows.
void _MTX_TX5XX_CELL_TEXT(MtxRouter* router, u32 row, u16 column, StringPtr text);
// The end of an in-place edit of a cell: the name as text, the other columns as numbers from 0 to
// 999. A value that is not such a number is refused (false) and changes nothing; a taken one
// redraws the row and writes the file.
bool _MTX_TX5XX_CELL_EDIT(MtxRouter* router, u32 row, u16 column, ConstStringPtr text);
// The window hook of the transitions window (user data: the router).
u32 _MTX_TX5XX_WINDOW_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                           void* userData);
