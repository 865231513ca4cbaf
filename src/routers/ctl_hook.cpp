// Hook registration shared by the control-device modules.
#include "routers/ctl_hook.h"

void CTL_HOOK_ONCE(QVHOOKPROC fn, u32 kind, const char* name) {
  if (!gCORE) return;
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].fn == fn) return;
  QV_CORE_HOOK_REGISTER_EXTENDED_C(fn, nullptr, kind, name, 1);
}
