// The serial connection layer's calls that the networking library makes. The layer itself comes
// later; until then these answer as a machine without serial ports does.
#pragma once

#include "framework/qv_types.h"

typedef struct C_CON C_CON;

// Whether the layer is ready (false: no serial layer on this build yet).
bool C_INIT();
// Index of the first connection with that port name (letter case ignored), -1 when none or when
// the layer cannot start.
i32 C_INDEX_FROM_NAME(ConstStringPtr name);
C_CON* C_CON_FROM_INDEX(u16 index);
void C_NAME_FROM_INDEX(u16 index, StringPtr name);
