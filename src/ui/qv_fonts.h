// The font list that text specifications are looked up in.
#pragma once

#include "framework/qv_types.h"

typedef struct QVFONT {
  Str63 name;
  i16 number;
} QVFONT;

// The entry of that name, else the first entry; NULL only when the list is empty.
const QVFONT* QV_FONTS_FIND_BY_NAME(ConstStringPtr name);
