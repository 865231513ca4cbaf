// The font list that text specifications are looked up in: the platform's installed families,
// sorted by name ignoring case, built on first use (under the watch cursor) and kept until exit.
#pragma once

#include "framework/qv_types.h"

typedef struct QVFONT {
  Str63 name;     // at most 63 characters; longer ones are cut to 60 and "..."
  i16 number;     // the platform's family number
} QVFONT;
static_assert(sizeof(QVFONT) == 66);

extern QVFONT* gFONTS;
extern u16 gFONT_COUNT;

// The entry of that name (case ignored), else the first entry when the name is NULL, empty or not
// listed; NULL only when the list is empty.
const QVFONT* QV_FONTS_FIND_BY_NAME(ConstStringPtr name);
// The same, storing the entry's index (0 when not found; untouched for an empty name).
const QVFONT* QV_FONTS_FIND_BY_NAME_INDEX(ConstStringPtr name, u16* index);
// Line height: with an entry, ascent plus descent of the font set in the current port; with NULL,
// size x 1.2.
i16 QV_FONTS_GET_HEIGHT(const QVFONT* entry, i16 size);
// Lets the user pick a font in the standard pick list, the named one preselected; NULL when
// cancelled.
const QVFONT* QV_FONTS_SELECT(ConstStringPtr name);
void _QV_FONTS_INIT();
void _QV_FONTS_KILL();
// Drops the list so that the next lookup builds it again (tests that pin the platform's fonts).
void _QV_FONTS_FORGET();
