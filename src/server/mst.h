// The stream-node system: the in-process router of audio and video streams.
#pragma once

#include "framework/qv_types.h"

void MST_INIT(u32 flags);
