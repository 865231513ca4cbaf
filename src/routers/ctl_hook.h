// What the control-device modules share: their idle and exit hooks are registered once for a
// core; a core made afresh (as tests do) gets them again.
#pragma once

#include "framework/qv_core.h"

// Registers fn with the core unless it is registered already.
void CTL_HOOK_ONCE(QVHOOKPROC fn, u32 kind, const char* name);
