// Drawing primitives: shapes, lines, pictures, icons and text drawn into an entered drawing context
// (each runs the context's drawing check first and draws nothing when it says skip), rectangle
// arithmetic for layouts, and the composite drawings the device windows share: gradients, a chess
// board, colour bars, LED lamps, arrows and the transport icons of media players.
#pragma once

#include "framework/drw_rect.h"
#include "framework/qv_types.h"
#include "framework/res.h"
#include "ui/gdi.h"

// Text capture: while armed, the next DRW_STRING or DRW_STRING_BOX copies its text into gSTRCAP
// and disarms, even when drawing is locked (the row view reads cell texts this way).
extern u8 gSTRCAPSTATE;
extern Str255 gSTRCAP;

// ---- plain primitives, with the selected pen ----
void DRW_FRAME_RECT(GDI* gdi, const QVRECT* rect);
void DRW_PAINT_RECT(GDI* gdi, const QVRECT* rect);
void DRW_FRAME_OVAL(GDI* gdi, const QVRECT* rect);
void DRW_PAINT_OVAL(GDI* gdi, const QVRECT* rect);
// Inverts the pixels (with fore black and back white for the inversion; the port's colours are
// restored afterwards).
void DRW_INVERT_RECT(GDI* gdi, const QVRECT* rect);
void DRW_MOVETO(GDI* gdi, i16 h, i16 v);
void DRW_LINETO(GDI* gdi, i16 h, i16 v);
void DRW_PIXEL(GDI* gdi, i16 h, i16 v);
// Closed polygon through n points, framed and filled; nothing for n above 30.
void DRW_PAINT_POLYPOINT(GDI* gdi, const QVPOINT* points, i16 n);
// A picture (a framework block holding a 'PICT') scaled into the rectangle; NULL draws nothing.
void DRW_DRAW_PICTURE(GDI* gdi, QVRECT rect, const void* picture);
void DRW_DRAW_CICON(GDI* gdi, QVRECT rect, const QVCICON* icon);
// Wrapped text in the rectangle; justification 0 left, 1 centred, -1 right.
void DRW_TEXTBOX(GDI* gdi, const u8* text, u32 length, const QVRECT* rect, i16 justification);
void DRW_NUM(GDI* gdi, i32 value);

// ---- text ----
void DRW_STRING(GDI* gdi, ConstStringPtr text);
void DRW_STRING_BOX(GDI* gdi, ConstStringPtr text, QVRECT rect, u8 centred);

// ---- rectangle arithmetic (no context; offset, centring and letterbox in framework/drw_rect.h) ----
void DRW_SETRECT(QVRECT* rect, i16 left, i16 top, i16 right, i16 bottom);
void DRW_INSETRECT(QVRECT* rect, i16 dh, i16 dv);  // negative values grow
bool DRW_SECTRECT(const QVRECT* a, const QVRECT* b, QVRECT* out);  // out all 0 when they do not meet
void DRW_UNIONRECT(const QVRECT* a, const QVRECT* b, QVRECT* out);
bool DRW_PTINRECT(QVPOINT point, const QVRECT* rect);  // right and bottom edges excluded
// The cell (column, row) of a grid over r; an empty rectangle for no columns or rows.
void DRW_INDEX_RECT(QVRECT r, QVRECT* out, i16 columns, i16 rows, u16 column, u16 row);
// The cell under a point, clamped to the grid; column and row 0 and an empty rectangle when the
// grid has no cells of at least one pixel.
void DRW_INDEX_RECT_P(QVPOINT p, QVRECT r, QVRECT* out, i16 columns, i16 rows, u16* column, u16* row);
// inside: limits b to a; otherwise grows a to include b.
void DRW_FIT_RECT(QVRECT* a, QVRECT* b, u8 inside);
void DRW_CLIP_RECT_TO_RECT(QVRECT* a, const QVRECT* b);

// ---- composite drawings ----
// direction 4: one vertical line per column, 5: one horizontal line per row, the colour faded
// from `from` to `to` percent.
void DRW_GRADIENT_RECT(GDI* gdi, const QVRECT* rect, const RGBColor* colour, u8 from, u8 to, u16 direction);
void DRW_CHESS_RECT(GDI* gdi, const QVRECT* rect, u16 square, u16 count);
void DRW_COLORBAR(GDI* gdi, QVRECT rect, u8 redField, u8 fullLevel);
void DRW_DRAW_LED(GDI* gdi, const RGBColor* colour, const QVRECT* rect, u8 on);
// direction 0 down, 1 up, 2 left, 3 right.
void DRW_DRAWARROW(GDI* gdi, QVRECT rect, u16 direction);
// ">", "||", ">>", "<<", "<||", "^", "->"; any other text is drawn centred.
void DRW_STD_ICON(GDI* gdi, QVRECT rect, ConstStringPtr name);
