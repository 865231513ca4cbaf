// The typed text field's layout, drawing and clicks.
#include "controls/n_tn.h"

u16 N_TN_HANDLE(NTEXTFIELD*) { return 0; }

void _N_TN_CALCRECTS(NTEXTFIELD*) {}

void _N_TN_DRAW(NTEXTFIELD*) {}

void _N_TN_DRAW_UPDATE(NTEXTFIELD*) {}

void _N_TN_UPDATE_SLIDER(NTEXTFIELD*) {}

u8 _N_TN_DRAW_MESSAGE(NTEXTFIELD*, i16, u16, std::uintptr_t, u32*) { return 0; }
