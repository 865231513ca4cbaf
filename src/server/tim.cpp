// Timed events and the time lock. Until the timed-event manager is built nothing is ever due and
// the time lock takes no message; the timed-event module replaces these bodies.
#include "server/tim.h"

void TIM_INIT() {}
void TIM_KILL() {}
bool TIM_TIME() { return false; }
bool TIM_LOCK_HANDLE_SERVER_MESSAGE(u32, void*, u32, CLS_PIPE*) { return false; }
void TIM_APPEND_PREFS(PPDIALOG*) {}
