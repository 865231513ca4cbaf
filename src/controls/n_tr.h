// The raster grid (element kind 17): a matrix of on/off cells with a row header at its left, a
// column header at its top and a scroll bar each way. Each cell holds one bit and may be disabled;
// a click toggles a cell and a drag paints that value over further cells, the headers set or clear
// whole rows and columns, and dragging past an edge scrolls. One-per-row and one-per-column rules
// make it a crosspoint or assignment matrix. The grid draws only backgrounds and dimming: the
// creator's procedures draw cells and headers and hear every changed bit. The creator fills the
// record, makes the element kind 17 with the record as its control state, sets up the two scroll
// bars (linked to the grid element) and draws the grid with N_TR_REDRAWCONT. Main thread only.
#pragma once

#include <cstdint>

#include "controls/n_sl.h"
#include "framework/qv_types.h"

struct QVWIND;
struct NRASTER;

// Draws an enabled cell with its value into the rectangle.
typedef void (*NTRCELLPROC)(struct NRASTER* grid, i16 row, u16 column, u8 value, QVRECT* cell);
typedef void (*NTRROWPROC)(struct NRASTER* grid, u16 row, QVRECT* header);
typedef void (*NTRCOLUMNPROC)(struct NRASTER* grid, u16 column, QVRECT* header);
// Hears every bit that changes.
typedef void (*NTRCHANGEPROC)(struct NRASTER* grid, i16 row, i16 column, u8 value, u32 refcon);

typedef struct NRASTER {
  QVRECT content;          // the cells; its top-left is the corner of (first row, first column)
  QVRECT rowHeader;        // left strip; row headers use its left and right
  QVRECT columnHeader;     // top strip; column headers use its top and bottom
  QVRECT columnBarRect;    // click area of the column (horizontal) scroll bar
  QVRECT rowBarRect;       // click area of the row (vertical) scroll bar
  QVRECT clip;             // everything the grid draws is clipped to it
  i16 rows;
  i16 columns;
  u16 columnWidth;         // pixels
  u16 rowHeight;           // pixels
  u8* values;              // rows x bytesPerRow; (r, c) is bit c % 8 of byte r * bytesPerRow + c / 8
  u8* disabled;            // same layout, a set bit disables the cell; required with values
  u16 bytesPerRow;         // at least (columns + 7) / 8
  struct QVWIND* window;   // drawing goes to its view
  u16 shownColumns;        // columns that fit in the content rectangle
  u16 shownRows;
  u16 firstColumn;         // leftmost shown column
  u16 firstRow;            // topmost shown row
  u8 paintColumnHeaders;   // paint each column header with the sorted-column colour first
  u8 paintRowHeaders;
  u8 onePerRow;            // setting a cell clears the other enabled cells of its row
  u8 onePerColumn;         // ... of its column
  NSLIDER columnBar;       // its value follows the first column
  NSLIDER rowBar;          // its value follows the first row
  NTRCELLPROC cellProc;    // NULL: cells are not drawn
  NTRROWPROC rowProc;
  NTRCOLUMNPROC columnProc;
  NTRCHANGEPROC changeProc;
  u32 refcon;              // for the change procedure
} NRASTER;

// The grid whose scroll bar is being tracked, and set during that tracking, for the scroll bars'
// actions.
extern NRASTER* gRASTER;
extern u8 gN_TR_DRAWSCROLL;

// Routes the click at the window view's last click to the cells, a header or a scroll bar.
u32 N_TR_HANDLE(NRASTER* grid);
// The cell's value: 0 outside the grid, without value bits or for a disabled cell.
u32 N_TR_GETVAL(NRASTER* grid, i16 row, u16 column);
// 1 when the cell is enabled; 0 outside the grid or without value bits.
u32 N_TR_GETSTATE(NRASTER* grid, i16 row, u16 column);
// Sets or clears an enabled cell under the one-per rules, redrawing the shown cells it touched;
// nothing outside the grid or without value bits. _ND draws nothing.
void N_TR_SETVAL(NRASTER* grid, u16 row, u16 column, u8 value);
void N_TR_SETVAL_ND(NRASTER* grid, u16 row, u16 column, u8 value);
// Drawing one cell, row header or column header, and every shown one.
void N_TR_DRAWCELL(NRASTER* grid, i16 row, u16 column);
void N_TR_DRAWROW(NRASTER* grid, u16 row);
void N_TR_DRAWCOL(NRASTER* grid, u16 column);
void N_TR_REDRAWCONT(NRASTER* grid);
// The click trackers of the cells, the row headers and the column headers.
void N_TR_HANDLE_CONTENT(NRASTER* grid);
void N_TR_HANDLE_ROW(NRASTER* grid);
void N_TR_HANDLE_COL(NRASTER* grid);
