// Program resources: string lists, texts and the framework's small records, by type and id.
#pragma once

#include "framework/qv_types.h"

// Entry `index` (from 1) of string list `listId` into target; empty when missing.
void GET_IND_STRING(StringPtr target, i16 listId, i16 index);

// The same into one of two process-wide 256-byte buffers, each overwritten by the next call of the
// same procedure; main thread only.
extern Str255 gSTRINGBUF;
extern Str255 gSTRINGBUF2;
StringPtr GETRESSTR(i16 listId, i16 index);
StringPtr GETRESSTR2(i16 listId, i16 index);
