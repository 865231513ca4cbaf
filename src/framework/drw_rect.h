// The rectangle arithmetic of the drawing layer that modules below the window layer need as well
// (the movie layer places its movies with it headless). The window layer's drawing module
// (ui/drw.h) includes this header, so there is one definition of each.
#pragma once

#include "framework/qv_types.h"

void DRW_OFFSETRECT(QVRECT* rect, i16 dh, i16 dv);
// Centres inner (keeping its size) in outer.
void DRW_CENTRE_RECT(QVRECT outer, QVRECT* inner);
// The largest rectangle of the source's proportions centred in the target; empty for an empty source.
void DRW_LETTERBOX_RECT(const QVRECT* source, const QVRECT* target, QVRECT* out);
