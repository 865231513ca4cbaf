// Program resources: string lists, texts and the framework's small records, by type and id.
#pragma once

#include "framework/qv_types.h"

// Entry `index` (from 1) of string list `listId` into target; empty when missing.
void GET_IND_STRING(StringPtr target, i16 listId, i16 index);
