// Window positions and row-view column layouts remembered across runs: "Desktop Layout" holds one
// record per remembered window kind, "Listview Layouts 2" one per row view of a window kind. Both
// are settings files read whole at start and written whole at quit; a user can edit them, so every
// count and length read back is checked. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/qv_types.h"

struct QVWIND;
struct QVELEMENT;

// One remembered window kind, in the machine's byte order as held.
typedef struct WINDPOSREC {
  u32 classId;         //  0
  i16 dlogId;          //  4
  u16 zero6;           //  6
  u32 layerBits;       //  8: view style AND 0x1E38
  u8 keepsVisibility;  // 12: 0 for dialog-layer views and windows with user flag 2 (always shown)
  u8 visible;          // 13
  u8 minimised;        // 14
  u8 zero15;           // 15
  i16 top, left;       // 16: the content's global top-left
  i16 height, width;   // 20: the content's size
  u8 title[64];        // 24: P-string, at most 63 characters
  u8 zero88[16];       // 88
} WINDPOSREC;
static_assert(sizeof(WINDPOSREC) == 104);

// One row view's column table of a window kind.
typedef struct WINDROVIREC {
  u32 classId;       //   0
  u16 element;       //   4: the row view's element index
  u16 version;       //   6: 4
  u16 page;          //   8: 1-based position of the page window in its pane set, 0 for none
  u16 columnCount;   //  10
  u16 maxColumns;    //  12: 30
  u8 columns[120];   //  14: 30 entries of u16 width, u16 column word
  u16 zero134;       // 134
} WINDROVIREC;
static_assert(sizeof(WINDROVIREC) == 136);

constexpr u16 kQVWIND_ROVI_VERSION = 4;
constexpr u16 kQVWIND_ROVI_COLUMNS = 30;
constexpr u32 kQVWIND_LAYER_BITS = 0x1E38;

extern std::vector<WINDPOSREC> gAUTOPOSI;
extern std::vector<WINDROVIREC> gAUTOROVI;

// The row views above this layer give their column table here: the 120 bytes of 30 entries (or
// NULL when the element holds no row view), with its column count and header height. Given
// `apply`, the row view first takes those 120 bytes as its column table and works out its shown
// width and scrolling from them.
typedef u8* (*QVWINDROVIPROC)(struct QVELEMENT* element, u16* columnCount, u16* headerHeight, const u8* apply);
void QV_WIND_SET_ROWVIEW_COLUMNS(QVWINDROVIPROC proc);

// ---- the files ----
void _QV_WIND_POS_LOAD();
void _QV_WIND_POS_STORE();  // writes both files and empties the arrays

// ---- positions ----
WINDPOSREC* _QV_WIND_AUTOPOSI_FIND(struct QVWIND* window);
WINDPOSREC* _QV_WIND_AUTOPOSI_ADD();
void QV_WIND_AUTOPOSI_REMEMBER(struct QVWIND* window);
void QV_WIND_AUTOPOSI_REMEMBER_ALL();
bool QV_WIND_AUTOPOSI_RESTORE(struct QVWIND* window);
void QV_WIND_AUTOPOSI_RESTORE_ALL();

// ---- row-view layouts ----
void _QV_WIND_AUTOROVI_SAVE(struct QVWIND* window);
void _QV_WIND_AUTOROVI_SAVE_ONE(struct QVWIND* window, struct QVELEMENT* rowView);
void _QV_WIND_AUTOROVI_APPLY(struct QVWIND* window);
void _QV_WIND_AUTOROVI_APPLY_ONE(struct QVWIND* window, struct QVELEMENT* rowView);
