// Row-view selection, row count, scrolling, keys, wheel and clicks. Placeholder bodies until the
// input half lands: nothing is selected and no input is taken.
#include "controls/n_rv.h"

u8 n_nv_doscrollproc = 0;
u8 n_nv_swapped = 0;
u8 n_nv_resized = 0;

u32 N_RV_GET_SELECTED(NROWVIEW* rv, u32 row) {
  if (!rv || row >= rv->rowCount) return 0;
  if (rv->selection) return (rv->selection[row / 8] >> (row % 8)) & 1u;
  return rv->selectedRow == row ? 1 : 0;
}
u32 N_RV_GET_FIRST_SELECTED_X(NROWVIEW*, u32*) { return 0; }
u32 N_RV_GET_FIRST_SELECTED(NROWVIEW*, u16*) { return 0; }
u32 N_RV_GET_MAX_SELECTED(NROWVIEW*, QVRECT*) { return 0; }
u32 N_RV_SET_SELECTED(NROWVIEW*, u32, u8, u8) { return 0; }
void N_RV_SELECT_NONE_BUT_ONE(NROWVIEW*, u32, u8) {}
void N_RV_SELECT_ALL(NROWVIEW*, u8) {}
u32 N_RV_SELECT_NONE(NROWVIEW*, u8) { return 0; }
void N_RV_SELECT_ITEM(NROWVIEW*, u32) {}
void N_RV_SELECT_ITEM_SPECIAL(NROWVIEW*, u32, u16) {}
u32 N_RV_IS_CLICK_IN_SELECTED(NROWVIEW*, QVPOINT) { return 0; }
u32 N_RV_TEST_VIEW_CLICK(NROWVIEW*) { return 0; }
u32 N_RV_SETMAX_NO_DRAW(NROWVIEW* rv, u32 rows) {
  if (rv) rv->rowCount = rows;
  return 0;
}
u32 N_RV_SETMAX(NROWVIEW* rv, u32 rows) { return N_RV_SETMAX_NO_DRAW(rv, rows); }
u32 N_RV_SETMAX_MODRANGE(NROWVIEW* rv, u32 rows, u32, u32) { return N_RV_SETMAX_NO_DRAW(rv, rows); }
u32 N_RV_GET_LIST_START(NROWVIEW* rv) { return rv ? rv->firstRow : 0; }
void N_RV_SET_LIST_START(NROWVIEW* rv, u32 row) {
  if (rv) rv->firstRow = row;
}
void N_RV_HANDLE_VSCROLL(NROWVIEW*) {}
void N_RV_HANDLE_HSCROLL(NROWVIEW*) {}
void _N_RV_OFFSCREEN_VSCROLL(NROWVIEW*, u32) {}
void _N_RV_OFFSCREEN_HSCROLL(NROWVIEW*, u32) {}
i32 N_RV_HANDLE_EXTENDED(NROWVIEW*, NRVHEADERPROC, NRVDRAGPROC, u16*) { return 0; }
void N_RV_HANDLE(NROWVIEW*, u8, NRVHEADERPROC, NRVMOVEPROC, NRVDRAGPROC) {}
u32 _N_RV_KEY(NROWVIEW*, u16) { return 0; }
u32 _N_RV_WHEEL(NROWVIEW*, u16, std::uintptr_t) { return 0; }
u32 _N_RV_SCROLLBAR_CHANGED(NROWVIEW*, u16, std::uintptr_t) { return 0; }
