// Row views under test: the controls' fixture with a recording draw procedure that keeps every
// call (part, row, column, cell, colour) and, for the parts a test names, moves the pen as far as
// a text of that many pixels would, so that widths do not hang on a font.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "controls/n_rv.h"
#include "controls_fixture.h"
#include "ui/drw.h"

struct RvDraw {
  NROWVIEW* rv;
  i16 part;
  u32 row;
  u16 column;
  QVRECT cell;
  u8 colour;
};
inline std::vector<RvDraw> gRvDraws;
// Pixels a header cell (row 0) or a data cell advances the pen by: keyed (part, column), or
// (part, column, row) through gRvCellWidths.
inline std::map<std::pair<i16, u16>, i16> gRvWidths;
inline std::map<std::pair<u16, u32>, i16> gRvCellWidths;
// Called inside every draw call (for clocks and probes).
inline void (*gRvDuring)(NROWVIEW* rv, i16 part) = nullptr;

inline u32 RecordingRowDraw(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  gRvDraws.push_back({rv, part, row, column, cell, colour});
  if (gRvDuring) gRvDuring(rv, part);
  i16 advance = 0;
  if (part == kNRV_PART_CELL) {
    auto it = gRvCellWidths.find({column, row});
    if (it != gRvCellWidths.end()) advance = it->second;
    else if (auto w = gRvWidths.find({part, column}); w != gRvWidths.end()) advance = w->second;
  } else if (auto w = gRvWidths.find({part, column}); w != gRvWidths.end()) {
    advance = w->second;
  }
  if (advance) {
    GDI* g = GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : N_RV_GET_GDI(rv);
    DRW_MOVETO(g, i16(g->penLoc.h + advance), g->penLoc.v);
  }
  return 0;
}

class RowViewFixture : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    savedShell = gMACOS;
    if (!gMACOS) gMACOS = &shell;
    N_CONTROLS_INSTALL();  // as the program does at start: the hit routes and the services' lists
    ClearDraws();
    gRvWidths.clear();
    gRvCellWidths.clear();
    gRvDuring = nullptr;
  }
  void TearDown() override {
    gMACOS->modifierWord = 0;
    gMACOS->buttons[0] = 0;
    ap.clickCount = 0;
    gRvDuring = nullptr;
    ap.appearance.style = savedStyle;
    ap.appearance.managed = savedManaged;
    std::memcpy(ap.appearance.fontSizes, savedSizes, sizeof savedSizes);
    ControlsFixture::TearDown();
    ClearDraws();
    gMACOS = savedShell;
  }
  static void ClearDraws() { gRvDraws.clear(); }
  static std::vector<RvDraw> Draws(i16 part) {
    std::vector<RvDraw> out;
    for (const RvDraw& d : gRvDraws)
      if (d.part == part) out.push_back(d);
    return out;
  }
  // A template for element `index` of the window, with `columns` columns of `width` pixels.
  static NROWVIEW Template(u16 index, u16 columns, u16 width, u16 rowHeight = 14, u16 header = 16) {
    NROWVIEW t{};
    t.elementIndex = index;
    t.columnCount = columns;
    t.rowHeight = rowHeight;
    t.headerHeight = header;
    for (u16 i = 0; i < kNRV_MAX_COLUMNS; ++i) t.columns[i].width = width;
    return t;
  }
  // A user area at r made a row view of the template (copied into the element's own block).
  static NROWVIEW* Make(QVWIND* w, NROWVIEW t, QVRECT r, u32 options = kNRV_INIT_BACKGROUNDS) {
    Add(w, kQVELEM_USER, t.elementIndex, r);
    return N_RV_INIT_EXTENDED(&t, w, RecordingRowDraw, options | kNRV_INIT_COPY);
  }
  static void SetRows(NROWVIEW* rv, u32 rows) {
    rv->rowCount = rows;
    _N_RV_SETUP_VSCROLL(rv);
  }
  static void Idle(NROWVIEW* rv) {
    QV_ELEMENT_DISPATCH_MESSAGE(QV_ELEMENT_FIND_BY_INDEX(rv->window->elements, rv->elementIndex), kQVELEM_MSG_IDLE,
                                0, 0, 0);
  }

  // The shell's record of modifier keys, buttons and clicks that the row view reads; tests set it.
  MACOSSTATE shell{};
  MACOSSTATE* savedShell = nullptr;

 private:
  u16 savedStyle = ap.appearance.style;
  u8 savedManaged = ap.appearance.managed;
  u16 savedSizes[5] = {ap.appearance.fontSizes[0], ap.appearance.fontSizes[1], ap.appearance.fontSizes[2],
                       ap.appearance.fontSizes[3], ap.appearance.fontSizes[4]};
};
