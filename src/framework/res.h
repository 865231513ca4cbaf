// Program resources: dialog templates and item lists, string lists, texts, colour icons, pictures
// and the framework's small records, fetched by type and id from the resource file chain and
// handed out as framework blocks in host byte order, each offered to the application hook first.
#pragma once

#include "framework/qv_types.h"

// Dialog template ('DLOG'), as GET_RESOURCE converts it.
typedef struct QVDLOG {
  QVRECT bounds;   // top, left, bottom, right
  i16 itemsId;     // id of the dialog's item list
  Str255 title;
} QVDLOG;
static_assert(sizeof(QVDLOG) == 266);

// Element kinds a dialog item becomes (the window layer's kinds).
enum : u16 {
  kDITL_BUTTON = 1,
  kDITL_CHECKBOX = 2,
  kDITL_RADIO = 3,
  kDITL_CONTROL = 4,
  kDITL_OTHER = 5,
  kDITL_PICTURE = 6,
  kDITL_TEXT = 8,
  kDITL_ICON = 100,
};

// One dialog item ('DITL'), an element of the MEM_DB_ array MAC_READ_DITL makes.
typedef struct QVDITEM {
  QVRECT rect;     // top, left, bottom, right
  u16 kind;        // kDITL_...
  u8 enabled;      // 1 unless the item is marked disabled
  u8 reserved;
  union {
    Str255 text;   // buttons, check boxes, radio buttons, texts
    i16 resId;     // controls, icons, pictures
  } payload;
} QVDITEM;
static_assert(sizeof(QVDITEM) == 268);

// Icon set ('GSSB'): five colour-icon ids.
typedef struct QVGSSB {
  i16 ids[5];
} QVGSSB;
static_assert(sizeof(QVGSSB) == 10);

// Picture button ('NVRB'): eight 16-bit values.
typedef struct QVNVRB {
  i16 values[8];
} QVNVRB;
static_assert(sizeof(QVNVRB) == 16);

// A colour icon: its bounds and, when the resource carries them, its pixels row by row (0xAARRGGBB).
// An icon stored with a 1-bit mask has alpha 255 where the mask is set and 0 elsewhere.
typedef struct QVCICON {
  QVRECT bounds;
  u32 pixelCount;   // width x height, or 0 without pixels
  u32 pixels[1];    // pixelCount entries follow
} QVCICON;

// The resource file the dialog-template search last opened or made current (0: none yet).
extern i16 gAPPHOMERES;

// ---- the resource file ----
// Opens the program's resource file (the name in `ap`, found beside the executable, then in the
// build and install folders) unless that was tried already; true when it is open. Every call
// below does this first; a missing file makes every resource missing.
bool _RES_INIT();
// Closes every resource file and forgets the try, so the next call opens the file again.
void _RES_KILL();

// ---- resources ----
// A framework block with the converted resource, or NULL; then application hook event 16.
void* GET_RESOURCE(u32 type, i16 id);
void DISPOSE_RESOURCE(void* block);                  // the caller's variable is not cleared
void QV_RES_RELEASE(i16 resourceFile, void* blockAddress);  // frees and clears the pointer
// The dialog items of a stored item list of size bytes (NULL for an empty or malformed list;
// when memory or the data run short, the items made so far remain).
QVDITEM* MAC_READ_DITL(const void* list, u32 size);

// ---- string lists ----
// Entry `index` (from 1) of string list `listId` into target; empty when missing.
void GET_IND_STRING(StringPtr target, i16 listId, i16 index);
// The same into one of two process-wide 256-byte buffers, each overwritten by the next call of the
// same procedure; main thread only.
extern Str255 gSTRINGBUF;
extern Str255 gSTRINGBUF2;
StringPtr GETRESSTR(i16 listId, i16 index);
StringPtr GETRESSTR2(i16 listId, i16 index);

// ---- icons and pictures ----
QVCICON* GETCICON(i16 id);
QVCICON* GETCICON_EXT(i16 id, u8 none);              // NULL when none is set
void DISPOSECICON(QVCICON* icon);                    // NULL accepted
void GET_ICON_SIZE(const QVCICON* icon, i16* width, i16* height);
// A picture the caller owns: the stored bytes (u16 size, frame top, left, bottom, right, ...).
void* GETPICTURE(i16 id);
void GETPICTURE_BOX(const void* picture, QVRECT* frame);  // frame unchanged for NULL
void DISPOSEPICTURE(void* picture);                  // NULL accepted
