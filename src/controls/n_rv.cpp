// The row view's record, set-up, geometry and drawing (placeholder bodies while it is built).
#include "controls/n_rv.h"

NROWVIEW* N_RV_INIT_EXTENDED(NROWVIEW*, QVWIND*, NRVDRAWPROC, u32) { return nullptr; }
NROWVIEW* N_RV_INIT(NROWVIEW*, QVWIND*, NRVDRAWPROC) { return nullptr; }
NROWVIEW* N_RV_INIT_NEW(QVWIND*, u16, u16, u16, u16, u16, u16, u16, u16, u32, NRVDRAWPROC, void*) { return nullptr; }
GDI* N_RV_GET_GDI(NROWVIEW*) { return nullptr; }
QVRECT N_RV_GETNthCOL(NROWVIEW*, QVRECT r, u16) { return r; }
QVRECT N_RV_GETITEMRECT(NROWVIEW*, u8, u8, u16, u32) { return QVRECT{}; }
NRVCOLUMN* N_RV_GET_COL_BY_NUM(NROWVIEW*, u16) { return nullptr; }
i16 N_RV_FIND_COLUMN_CLICK(NROWVIEW*) { return -1; }
u8 N_RV_IS_ROW_VISIBLE(NROWVIEW* rv, u32 row) {
  return rv && row >= rv->firstRow && row - rv->firstRow < rv->shownRows ? 1 : 0;
}
void _N_RV_CALC_RECTS(NROWVIEW*) {}
void _N_RV_SETUP_VSCROLL(NROWVIEW*) {}
void _N_RV_SETUP_HSCROLL(NROWVIEW*) {}
NSLIDER* _N_RV_VBAR(NROWVIEW*) { return nullptr; }
NSLIDER* _N_RV_HBAR(NROWVIEW*) { return nullptr; }
i16 _N_RV_POSITION_AT(NROWVIEW*, i16, QVRECT*) { return -1; }
u8 _N_RV_COLOUR(NROWVIEW*) { return 0; }
void _N_RV_VSCROLL_ACTION(NSLIDER*) {}
void _N_RV_HSCROLL_ACTION(NSLIDER*) {}
NROWVIEW* _N_RV_FROM_SLIDER(NSLIDER*) { return nullptr; }
void N_RV_SET_DRAW_COLOR(NROWVIEW*, u8, u8, u8, u8) {}
u32 N_RV_CALLROWDRAW(NROWVIEW*, u16, u32, u16, QVRECT, u8, u32) { return 1; }
void N_RV_DRAW(NROWVIEW*) {}
void N_RV_REDRAW(NROWVIEW*) {}
void N_RV_REDRAWCONT(NROWVIEW*) {}
void N_RV_REDRAW_ONE(NROWVIEW*, u32) {}
void N_RV_REDRAW_ONE_FIELD(NROWVIEW*, u32, u16) {}
void N_RV_REDRAWHEADERANDFOOTER(NROWVIEW*) {}
void N_RV_AUTO_SIZE_COLUMNS(NROWVIEW*, u8) {}
void _N_RV_DRAWHEADERANDFOOTER(NROWVIEW*, u8) {}
void _N_RV_DRAWDATA(NROWVIEW*, u8) {}
void _N_RV_DRAWDATA_EXTENDED(NROWVIEW*, u8, const QVRECT*) {}
void _N_RV_DRAWDATA_ONE(NROWVIEW*, u8, u32) {}
void _N_RV_DRAWDATA_ONE_FIELD(NROWVIEW*, u8, u32, u16) {}
u32 _N_RV_DEFAULT_DRAW(NROWVIEW*, i16, u32, u16, QVRECT, u8) { return 0; }
u32 _N_RV_ELEMENT_HOOK(QVELEMENT*, i16, u16, std::uintptr_t, void*) { return 0; }
u32 _N_RV_HIT(QVELEMENT*, u16) { return 0; }
void _N_RV_UI_SETUP(QVWIND*, u16, u16, u32, void*) {}
void _N_RV_UI_SELECT(QVWIND*, u16, u32) {}
