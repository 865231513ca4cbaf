// Pens: colour, size, transfer mode and pattern, shared between drawing contexts. The eight
// standard pens are made once (at framework start or on first use) and kept until exit.
#pragma once

#include "ui/gdi.h"

extern QVPEN* gPENS;         // every pen, newest first
extern QVPEN* gSTDPENS[8];

QVPEN* QV_PEN_CREATE();
QVPEN* QV_PEN_CLONE(const QVPEN* source, const QVPENCHANGE* change);
void QV_PEN_CHANGE(QVPEN* pen, const QVPENCHANGE* change);
void QV_PEN_GET_ATTRIB(const QVPEN* pen, u8 mask, RGBColor* out);
void QV_PEN_DISPOSE(QVPEN* pen);   // pens already freed (or never made) are ignored
QVPEN* QV_PEN_GET_STD(u16 n);
QVPEN* QV_PEN_SELECT(QVPEN* pen, GDI* gdi);
void _QV_PEN_INIT();
void _QV_PEN_KILL();
