// The Rudodud router's windows: the crosspoint panel (layout 7050: the grid of outputs across and
// sources down, one tab per layer, clicks and drags switching crosspoints) and the settings dialog
// "Router Settings:" with its general, Sony DVS and names panels. The grid is drawn into an
// off-screen buffer in the appearance's colours and copied into the window; the names are drawn the
// same way in the appearance's font. While a panel is open it is the device's owner hook and passes
// every event on to the hook it displaced. Everything goes through the window services.
#include <algorithm>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "framework/pp.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "platform/os_surface.h"
#include "platform/os_text.h"
#include "routers/ctl_panel.h"
#include "routers/mtrx.h"

namespace {

// The services pointer is null while kAP_NO_UI is set, so the view and panel code tests it. The
// small helpers of the settings dialog use it untested, because MTRX_PREFS has returned by then if
// there are no services.
const QVUISERVICES* _UI() {
  if (ap.flags & kAP_NO_UI) return nullptr;
  return QV_UI();
}

enum : i16 {
  kWM_CLOSE_BOX = 3,
  kWM_DRAW = 10,
  kWM_HIT = 14,
  kWM_INIT = 18,
  kWM_DISPOSE = 19,
  kWM_IDLE = 22,
  kWM_VALUE = 35,
};

// A stored size of 0 counts as unset and becomes 12; other sizes are held to 6..48, so 3 gives 6
// and 100 gives 48. Cell size, name layout and drawing must agree on this one value.
i16 _TEXT_SIZE() { return i16(std::clamp<u16>(ap.appearance.fontSizes[0] ? ap.appearance.fontSizes[0] : 12, 6, 48)); }

// Measures in the same font slot and size that the names are drawn with, so the column reserved
// for input names fits them. The width stays 0 if the measuring call sets nothing.
i16 _TEXT_WIDTH(ConstStringPtr text) {
  i16 width = 0, ascent = 0, descent = 0;
  QV_UI_TEXT_MEASURE(ap.appearance.fontNames[0], u16(_TEXT_SIZE()), 0, text, &width, &ascent, &descent);
  return width;
}


}  // namespace

// ---- the crosspoint view ----

bool _MTRX_ON_IN_ALL(const MtrxView* v, u16 output, u16 source) {
  // Outputs count from 1, so output 0 would index the cell before the layer's row.
  if (!v || !v->state || !output || output > v->outputs) return false;
  for (u16 l = 0; l < v->layers; ++l) {
    if (!v->selected[l]) return false;
    // The state holds one run of outputs per layer: with 16 outputs, layer index 1 and output 3
    // the cell is 1 * 16 + 3 - 1 = 18.
    if (v->state[u32(l) * v->outputs + output - 1].source != source) return false;
  }
  // Without layers the loop has checked nothing, so the answer is false.
  return v->layers > 0;
}

// Counts the selected layers before the 0-based index layer, itself excluded, that have the same
// source on this output. The renderer uses the count as a pixel offset.
u16 _MTRX_ON_IN_OTHER(const MtrxView* v, u16 layer, u16 output, u16 source) {
  if (!v || !v->state || !output || output > v->outputs) return 0;
  u16 n = 0;
  for (u16 l = 0; l < layer && l < v->layers; ++l)
    if (v->selected[l] && v->state[u32(l) * v->outputs + output - 1].source == source) ++n;
  return n;
}

namespace {

MtrxNameRecord* _NAME(MtrxView* v, u16 layer, u16 input, u16 output) {
  // Layers, inputs and outputs count from 1. An input with output 0 asks for an input's name, an
  // output with input 0 for an output's name, and 0 for both for the layer's own record.
  return MTRX_GET_NAME(v->names, layer, input, output, v->layers, v->inputs, v->outputs);
}

// The first selected layer (1-based; the first when none is).
u16 _NAMES_LAYER(const MtrxView* v) {
  for (u16 l = 0; l < v->layers; ++l)
    if (v->selected[l]) return u16(l + 1);
  return 1;
}

bool _ALL_SELECTED(const MtrxView* v) {
  for (u16 l = 0; l < v->layers; ++l)
    if (!v->selected[l]) return false;
  return true;
}

void _SHOW_TABS(MtrxView* v) {
  const QVUISERVICES* ui = _UI();
  if (!ui || !v->strip || !ui->tabStripSetState) return;
  // Tab state 2 means selected and 1 means not. MTRX_VIEW_HANDLE reads the tabs back by the same
  // rule, and the tab ids are the layer numbers from 1.
  for (u16 l = 0; l < v->layers; ++l) ui->tabStripSetState(v->strip, u32(l + 1), v->selected[l] ? 2 : 1);
}

}  // namespace

// The caller fills in the counts, state and names first, because the layout is computed from them.
// The names fix the width of the left column and the height below the grid, so a view does not
// adapt to names changed afterwards.
bool MTRX_VIEW_NEW(MtrxView* v, QVWIND* window, u16 gridElement, u16 tabElement, MtrxTrackProc track, void* refcon) {
  const QVUISERVICES* ui = _UI();
  // The limit of 4 layers matches the four entries of selected that are set up below.
  if (!v || !ui || !window || !v->inputs || !v->outputs || !v->layers || v->layers > 4) return false;
  v->window = window;
  v->gridElement = gridElement;
  v->tabElement = tabElement;
  v->track = track;
  v->refcon = refcon;
  const i16 h = _TEXT_SIZE();
  // A grid row has to hold a line of text, so the cell is two pixels larger than the font size:
  // size 12 gives 14.
  v->cell = i16(h + 2);
  // the widest input name of every layer, and the longest output name in characters
  v->widest = 0;
  // Starting from 1 keeps room for one character line below the grid even when the output names
  // are all empty. The cap of 33 characters is the one used when drawing.
  u16 longest = 1;
  for (u16 l = 1; l <= v->layers; ++l) {
    for (u16 i = 1; i <= v->inputs; ++i)
      if (const MtrxNameRecord* n = _NAME(v, l, i, 0)) v->widest = std::max(v->widest, _TEXT_WIDTH(n->name));
    for (u16 o = 1; o <= v->outputs; ++o)
      if (const MtrxNameRecord* n = _NAME(v, l, 0, o)) longest = std::max<u16>(longest, std::min<u8>(n->name[0], 33));
  }
  QVRECT at{};
  if (ui->elementGetPos) ui->elementGetPos(window, gridElement, &at);
  const i16 gridWidth = i16(v->outputs * v->cell), gridHeight = i16(v->inputs * v->cell);
  // The tabs start where the layout put the grid element, and the grid moves below them. The right
  // edge lies 4 pixels beyond the grid's: the grid starts at widest + 8, while the tabs are
  // gridWidth + widest + 12 wide.
  v->tabs = QVRECT{i16(at.top + 5), at.left, i16(at.top + 5 + h + 10), i16(at.left + gridWidth + v->widest + 12)};
  if (ui->elementSetPos) ui->elementSetPos(window, tabElement, &v->tabs, 0);
  // A new view starts with its existing layers selected; the unused entries are false.
  for (u16 l = 0; l < 4; ++l) v->selected[l] = l < v->layers;
  if (ui->tabStripNew) v->strip = ui->tabStripNew(window, tabElement, 0, 1);
  if (v->strip && ui->tabStripAdd)
    for (u16 l = 1; l <= v->layers; ++l)
      if (const MtrxNameRecord* n = _NAME(v, l, 0, 0)) ui->tabStripAdd(v->strip, n->name, l);
  // The states are set by tab id, so the tabs must have been added before this.
  _SHOW_TABS(v);
  // the strip takes the height its tabs need
  if (ui->elementGetPos) ui->elementGetPos(window, tabElement, &v->tabs);
  v->grid.left = i16(v->tabs.left + v->widest + 8);
  v->grid.top = i16(v->tabs.bottom + 5);
  v->grid.right = i16(v->grid.left + gridWidth);
  v->grid.bottom = i16(v->grid.top + gridHeight);
  // Output names run downwards at one text height a character: with size 12 and a longest name of
  // 5 characters, 12 * 5 + 5 = 65 pixels are kept below the grid.
  v->namesBottom = i16(v->grid.bottom + h * longest + 5);
  if (ui->elementSetPos) ui->elementSetPos(window, gridElement, &v->grid, 0);
  v->buffer = OS_SURF_NEW(gridWidth, gridHeight, 32);
  // This buffer spans the name column, the grid's area and the strip below it. The grid's own part
  // is left unused, because the grid has its own buffer.
  v->nameBuffer = OS_SURF_NEW(v->grid.right - v->tabs.left, v->namesBottom - v->grid.top, 32);
  if (!v->buffer || !v->nameBuffer) {
    // One of the two surfaces may exist, so the common cleanup runs. The view is left without
    // buffers, and the draw functions then return at once.
    MTRX_VIEW_KILL(v);
    return false;
  }
  return true;
}

// Runs both for a view that was only half built and again when its panel is freed, so the pointers
// are cleared after disposal.
void MTRX_VIEW_KILL(MtrxView* v) {
  if (!v) return;
  OS_SURF_DISPOSE(v->buffer);
  OS_SURF_DISPOSE(v->nameBuffer);
  v->buffer = v->nameBuffer = nullptr;
  v->strip = nullptr;  // the tab strip goes with its element
}

// Paints from the back to the front: background, guide lines, then the ovals. It touches the
// off-screen buffer alone, so the window does not show the intermediate steps.
void _MTRX_VIEW_RENDER(MtrxView* v) {
  if (!v || !v->buffer || !v->state) return;
  OS_SURFACE* b = v->buffer;
  const i16 c = v->cell;
  const OS_RECT all{0, 0, i16(b->height), i16(b->width)};
  OS_SURF_FILL_RGB(b, all, ap.appearance.shades[4]);
  OS_SURF_SET_FORE(b, ap.appearance.dimmed);
  OS_SURF_SET_PEN_SIZE(b, 1);
  for (u16 o = 0; o < v->outputs; ++o) {
    // The guide lines run through the cell centres: with a cell of 14 they lie at 7, 21, 35 and so
    // on.
    OS_SURF_MOVE_TO(b, i16(o * c + c / 2), 0);
    OS_SURF_LINE_TO(b, i16(o * c + c / 2), i16(b->height - 1));
  }
  for (u16 i = 0; i < v->inputs; ++i) {
    OS_SURF_MOVE_TO(b, 0, i16(i * c + c / 2));
    OS_SURF_LINE_TO(b, i16(b->width - 1), i16(i * c + c / 2));
  }
  const bool all_ = _ALL_SELECTED(v);
  // Counting down paints the first layer last, so it lies on top. The counter is signed because an
  // unsigned one would never fall below 0 and end the loop.
  for (i16 l = i16(v->layers - 1); l >= 0; --l) {
    if (!v->selected[l]) continue;
    const MtrxNameRecord* layerName = _NAME(v, u16(l + 1), 0, 0);
    for (u16 o = 1; o <= v->outputs; ++o) {
      const u16 s = v->state[u32(l) * v->outputs + o - 1].source;
      // Source 0 and sources beyond the input count have no row in the grid.
      if (!s || s > v->inputs) continue;
      const OS_RECT cell{i16((s - 1) * c), i16((o - 1) * c), i16(s * c), i16(o * c)};
      // When the selected layers are all of them and they agree on this crosspoint, one oval
      // filling the cell in the highlight colour stands for them together. The other layers paint
      // the same oval again.
      if (all_ && _MTRX_ON_IN_ALL(v, o, s)) {
        OS_SURF_SET_FORE(b, ap.appearance.hilite);
        OS_SURF_PAINT_OVAL(b, cell);
        continue;
      }
      // Layers that share a source would hide one another, so a layer moves one pixel down and
      // right for each selected layer before it that has the same source. In a 14 pixel cell the
      // oval covers 3 to 12 unshifted and 4 to 13 with a shift of 1.
      const i16 shift = i16(_MTRX_ON_IN_OTHER(v, u16(l), o, s));
      const OS_RECT oval{i16(cell.top + 3 + shift), i16(cell.left + 3 + shift), i16(cell.bottom - 2 + shift),
                         i16(cell.right - 2 + shift)};
      // A layer without a name record has no colour of its own and is painted with zero
      // components, which is black.
      OS_SURF_SET_FORE(b, layerName ? OS_RGB{layerName->red, layerName->green, layerName->blue} : OS_RGB{});
      OS_SURF_PAINT_OVAL(b, oval);
    }
  }
}

void MTRX_VIEW_DRAW(MtrxView* v) {
  const QVUISERVICES* ui = _UI();
  if (!v || !v->buffer || !ui || !v->window) return;
  // A hidden window is left before the render, so no work goes into a picture nobody sees. If the
  // visibility service is missing, the window counts as visible.
  if (ui->windowVisible && !ui->windowVisible(v->window)) return;
  _MTRX_VIEW_RENDER(v);
  OS_SURFACE* b = v->buffer;
  if (ui->viewCopyPicture) {
    const QVRECT source{0, 0, i16(b->height), i16(b->width)};
    // Buffer and grid rectangle have the same size, so the copy does not scale.
    ui->viewCopyPicture(v->window, b, &source, &v->grid);
  }
  // Comes after the copy, which would otherwise paint over what this draws inside the grid
  // rectangle.
  if (ui->shadowRect) ui->shadowRect(v->window, &v->grid);
}

// The names do not depend on the crosspoint state, so the idle redraw leaves them out. They are
// drawn with the window and after a tab click, which can change the layer whose names are shown.
void MTRX_VIEW_DRAW_NAME(MtrxView* v) {
  const QVUISERVICES* ui = _UI();
  if (!v || !v->nameBuffer || !ui || !v->window) return;
  if (ui->windowVisible && !ui->windowVisible(v->window)) return;
  OS_SURFACE* b = v->nameBuffer;
  const i16 h = _TEXT_SIZE(), c = v->cell;
  OS_SURF_FILL_RGB(b, OS_RECT{0, 0, i16(b->height), i16(b->width)}, ap.appearance.shades[4]);
  char fontName[64];
  // The appearance keeps the font name with its length in the first byte, while the family lookup
  // takes a terminated string. At most 63 characters are copied, leaving the last byte for the
  // terminator.
  std::memcpy(fontName, ap.appearance.fontNames[0] + 1, std::min<u8>(ap.appearance.fontNames[0][0], 63));
  fontName[std::min<u8>(ap.appearance.fontNames[0][0], 63)] = 0;
  const i16 font = OS_TEXT_FAMILY_NUMBER(fontName);
  // A negative family number means the font was not found; family 0 is used instead.
  b->textFont = font >= 0 ? font : 0;
  b->textSize = u16(h);
  b->textFace = 0;
  int ascent = 0, descent = 0, leading = 0;
  OS_TEXT_METRICS(b->textFont, 0, u16(h), &ascent, &descent, &leading);
  // Several layers may be selected, but there is room for one set of names, so the first selected
  // layer supplies them.
  const u16 layer = _NAMES_LAYER(v);
  // The buffer begins at the left edge of the name column, so window positions are reduced by
  // tabs.left.
  const i16 gridLeft = i16(v->grid.left - v->tabs.left);  // in the buffer
  // each input's name on its row, ending 4 pixels left of the grid
  for (u16 i = 1; i <= v->inputs; ++i) {
    const MtrxNameRecord* n = _NAME(v, layer, i, 0);
    if (!n || !n->name[0]) continue;
    const u8 length = std::min<u8>(n->name[0], 33);
    const int width = OS_TEXT_WIDTH(b->textFont, 0, u16(h), n->name + 1, length);
    OS_SURF_SET_FORE(b, OS_RGB{n->red, n->green, n->blue});
    // Right-aligned by subtracting the text width, and centred vertically by font metrics: cell
    // 14, ascent 11 and descent 3 put the baseline at (14 + 11 - 3) / 2 = 11, so the text fills
    // rows 0 to 14.
    OS_SURF_MOVE_TO(b, i16(gridLeft - 4 - width), i16((i - 1) * c + (c + ascent - descent) / 2));
    OS_TEXT_DRAW(b, n->name + 1, length);
  }
  // each output's name below its column, one character a line, centred
  const i16 below = i16(v->grid.bottom - v->grid.top);
  for (u16 o = 1; o <= v->outputs; ++o) {
    const MtrxNameRecord* n = _NAME(v, layer, 0, o);
    if (!n) continue;
    OS_SURF_SET_FORE(b, OS_RGB{n->red, n->green, n->blue});
    for (u8 k = 0; k < std::min<u8>(n->name[0], 33); ++k) {
      const int width = OS_TEXT_WIDTH(b->textFont, 0, u16(h), n->name + 1 + k, 1);
      // The baseline of character k is (k + 1) text heights down, less the descent: with size 12
      // and descent 3 the first two lie 11 and 23 pixels below the grid.
      OS_SURF_MOVE_TO(b, i16(gridLeft + (o - 1) * c + (c - width) / 2), i16(below + 2 + (k + 1) * h - descent));
      OS_TEXT_DRAW(b, n->name + 1 + k, 1);
    }
  }
  if (ui->viewCopyPicture) {
    // the two name areas, around the grid
    const QVRECT left{0, 0, below, gridLeft};
    const QVRECT leftAt{v->grid.top, v->tabs.left, v->grid.bottom, v->grid.left};
    ui->viewCopyPicture(v->window, b, &left, &leftAt);
    const QVRECT under{below, gridLeft, i16(b->height), i16(b->width)};
    const QVRECT underAt{v->grid.bottom, v->grid.left, v->namesBottom, v->grid.right};
    ui->viewCopyPicture(v->window, b, &under, &underAt);
  }
}

namespace {

bool _CELL_AT(const MtrxView* v, QVPOINT p, u16* output, u16* source) {
  // The right and bottom edges are excluded, so the division cannot yield a column or row past the
  // last. With a cell of 14, a point 30 pixels from the left edge is in output 30 / 14 + 1 = 3.
  // Outside the grid the results are left unwritten.
  if (p.h < v->grid.left || p.h >= v->grid.right || p.v < v->grid.top || p.v >= v->grid.bottom) return false;
  *output = u16((p.h - v->grid.left) / v->cell + 1);
  *source = u16((p.v - v->grid.top) / v->cell + 1);
  return true;
}

void _SWITCH(MtrxView* v, u16 output, u16 source) {
  // With a tracking procedure the view leaves the state alone and passes the request on; the
  // picture changes once the owner's state does. Without one the view writes the state itself and
  // redraws at once. If no layer is selected, nothing is switched.
  if (v->track) {
    if (_ALL_SELECTED(v)) {
      // Layer 0 stands for all layers, so a full selection goes out as one request instead of one
      // per layer.
      v->track(v->refcon, output, source, 0);
    } else {
      for (u16 l = 0; l < v->layers; ++l)
        if (v->selected[l]) v->track(v->refcon, output, source, u16(l + 1));
    }
    return;
  }
  for (u16 l = 0; l < v->layers; ++l)
    if (v->selected[l]) v->state[u32(l) * v->outputs + output - 1].source = source;
  MTRX_VIEW_DRAW(v);
}

}  // namespace

// Answers 1 when the click was used. A click in the grid element that hits no cell answers 0, like
// one in a foreign element.
u8 MTRX_VIEW_HANDLE(MtrxView* v, u16 element, QVPOINT where) {
  const QVUISERVICES* ui = _UI();
  if (!v || !ui) return 0;
  u16 output = 0, source = 0;
  if (element != v->gridElement || !_CELL_AT(v, where, &output, &source)) {
    if (element != v->tabElement) return 0;
    // Without a strip or its service the id is 0, which the range check below rejects before it
    // can index selected.
    const i16 id = v->strip && ui->tabStripHandle ? ui->tabStripHandle(v->strip) : 0;
    if (id >= 1 && id <= v->layers && ui->tabStripState)
      v->selected[id - 1] = ui->tabStripState(v->strip, u32(id)) == 2;
    // A changed selection affects the ovals as well as the layer that supplies the names, so both
    // pictures are drawn.
    MTRX_VIEW_DRAW(v);
    MTRX_VIEW_DRAW_NAME(v);
    return 1;
  }
  // every new cell the pointer enters while the button is held
  u16 lastOutput = output, lastSource = source;
  // The first cell is switched before the loop, so a short click works even if the button is
  // already up.
  _SWITCH(v, output, source);
  QVPOINT p = where;
  while (ui->mouseStillDown && ui->mouseStillDown(v->window, &p)) {
    // Moving within a cell sends nothing. The last cell is also kept while the pointer is outside,
    // so leaving the grid and coming back into the same cell does not switch it again.
    if (_CELL_AT(v, p, &output, &source) && (output != lastOutput || source != lastSource)) {
      lastOutput = output, lastSource = source;
      _SWITCH(v, output, source);
    }
    // This loop keeps control until the button is released, so window idling is run from here. The
    // panel repaints on its idle message, which is how crosspoints show up during a drag.
    if (ui->windowIdleAll) ui->windowIdleAll();
  }
  return 1;
}

// ---- the panel ----

namespace {

constexpr u16 kPANEL = 7050;
constexpr u32 kPANEL_TAG = FOURCC("MTRX");
enum : u16 { kP_GRID = 1, kP_TABS = 2 };

// The user data of one panel window. hook and refcon hold the displaced owner hook that
// _PANEL_EVENT calls.
struct MtrxPanel {
  QVWIND* window;
  MtrxHook hook;
  void* refcon;
  MtrxDevice* device;
  MtrxView view;
  // Set by a crosspoint event and cleared on the next idle message, so a burst of changes costs
  // one repaint.
  u8 redraw;
};

void _PANEL_EVENT(MtrxDevice* device, u16 event, i16 a, i16 b, i16 c, i16 d, u32 e, void* refcon) {
  auto* p = static_cast<MtrxPanel*>(refcon);
  if (!p) return;
  // The displaced hook gets the event first and unchanged, whatever its type.
  if (p->hook) p->hook(device, event, a, b, c, d, e, p->refcon);
  if (event == kMTRX_EVENT_CROSS) p->redraw = 1;
}

void _PANEL_TRACK(void* refcon, u16 output, u16 source, u16 layer) {
  auto* p = static_cast<MtrxPanel*>(refcon);
  // The grid is not updated here; the device's crosspoint event brings the repaint.
  if (p && p->device) MTRX_SET_CROSS(p->device, i16(output), i16(source), i16(layer));
}

void _PANEL_OPEN(QVWIND* w, MtrxPanel* p) {
  const QVUISERVICES* ui = _UI();
  p->window = w;
  MtrxView& v = p->view;
  const MtrxSettings& s = p->device->settings;
  // The view points at the device's own state and names and copies neither, so the panel has to go
  // before the device does.
  v.state = p->device->state;
  v.names = p->device->names;
  v.inputs = s.inputs;
  v.outputs = s.outputs;
  v.layers = s.layers;
  // On failure the window stays at its layout size with no view drawn in it.
  if (!MTRX_VIEW_NEW(&v, w, kP_GRID, kP_TABS, _PANEL_TRACK, p)) return;
  const i16 width = std::max<i16>(i16(std::max(v.grid.right, v.tabs.right) + 5), 100);
  if (ui->viewSetSize) ui->viewSetSize(w, width, i16(v.namesBottom + 1));
}

void _PANEL_FREE(MtrxPanel* p) {
  // The view's surfaces go first, because p is handed to the release and must not be used after
  // it.
  MTRX_VIEW_KILL(&p->view);
  CTL_PANEL_RELEASE(_UI(), p, p->device);
}

// Messages that are not answered here end in standard.closing, which is given _PANEL_FREE so that
// the panel's record goes with its window.
u32 _MTRX_PANEL_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* p = static_cast<MtrxPanel*>(userData);
  const QVUISERVICES* ui = _UI();
  const CtlPanelPass standard{ui, w, message, a, b, e, x};
  if (!p || !ui) return standard();
  switch (message) {
    case kWM_INIT:
      _PANEL_OPEN(w, p);
      return 0;
    case kWM_CLOSE_BOX:
      if (ui->windowHide) ui->windowHide(w);  // only DETTACH closes it
      return 1;
    case kWM_DRAW: {
      // The standard drawing runs first so that the grid and names land on top of it; its answer
      // is still the one returned.
      const u32 answer = standard();
      MTRX_VIEW_DRAW(&p->view);
      MTRX_VIEW_DRAW_NAME(&p->view);
      return answer;
    }
    case kWM_IDLE:
      if (p->redraw) {
        p->redraw = 0;
        MTRX_VIEW_DRAW(&p->view);
      }
      break;
    case kWM_HIT:
      // x carries the address of the click point. Without one the message takes the standard way.
      if ((b == kP_GRID || b == kP_TABS) && x) {
        // the panel option: the grid only shows the state
        if (b == kP_GRID && (p->device->settings.options & (1u << 16))) return 1;
        // With option bit 16 set only the tabs get this far, so the layers can still be chosen on
        // a grid that accepts no clicks.
        MTRX_VIEW_HANDLE(&p->view, b, *reinterpret_cast<const QVPOINT*>(x));
        return 1;
      }
      break;
    default:
      break;
  }
  return standard.closing(p, _PANEL_FREE);
}

// Attach, detach and lookup share this one description. There is no opened procedure, since the
// view is built on the window's init message.
constexpr CtlPanelKind<MtrxPanel, MtrxDevice> kPANEL_KIND{
    .layout = kPANEL, .style = 0x21, .windowClass = kPANEL_TAG, .windowHook = _MTRX_PANEL_HOOK,
    .event = _PANEL_EVENT, .device = &MtrxPanel::device, .opened = nullptr, .free = _PANEL_FREE};

}  // namespace

// a panel needs the device's cross-point state and names
void* MTRX_PANEL_ATTACH(MtrxDevice* d) {
  if (!d || !d->state || !d->names) return nullptr;
  return CTL_PANEL_ATTACH(_UI(), kPANEL_KIND, d);
}

void MTRX_PANEL_DETTACH(MtrxDevice* d) { CTL_PANEL_DETTACH(_UI(), kPANEL_KIND, d); }

// The view is part of the panel record, so the pointer is good only until the panel is detached.
MtrxView* _MTRX_PANEL_VIEW(MtrxDevice* d) {
  MtrxPanel* p = CTL_PANEL_OF(_UI(), kPANEL_KIND, d, nullptr);
  return p ? &p->view : nullptr;
}

// ---- the settings dialog ----

namespace {

constexpr u32 kHLX = FOURCC("HLX ");

// One record serves as user data for the five panels of the dialog. The fields from names on
// belong to whichever names panel was set up last.
struct MtrxPrefs {
  MtrxSettings* s;
  MtrxNameRecord* names;   // the names panels' table while one is shown
  u32 nameCount;
  u16 kind;                // 0 layers, 1 inputs, 2 outputs
  void* list;
  // Its titles and user pointer refer back into this record, so the record must stay in place
  // while the list exists.
  QVCOLUMNLIST owner;
  Str33 titles[2];
  // The text being edited and its row outlive the call that starts the edit, because the result
  // comes later as a separate message.
  Str255 editing;
  u32 editRow;
};

void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetState) _UI()->elementSetState(w, element, on ? 1 : 0);
}
// Fields join the focus chain as they are set up, so the order of these calls is the order in the
// chain.
void _NUMBER(QVWIND* w, u16 element, const char* label, f64 lo, f64 hi, i32 value) {
  const QVUISERVICES* ui = _UI();
  Str255 t;
  QV_PSTR_FROM_C(t, label);
  if (ui->numberFieldInit) ui->numberFieldInit(w, element, t, 3, 0, lo, hi);
  if (ui->elementSetValue) ui->elementSetValue(w, element, value);
  if (ui->focusChainAdd) ui->focusChainAdd(w, element);
}
i32 _VALUE(QVWIND* w, u16 element, i32 lo, i32 hi, i32 fallback) {
  const QVUISERVICES* ui = _UI();
  if (!ui->numberFieldValue) return fallback;
  const f64 v = ui->numberFieldValue(w, element);
  // Written as a negated comparison so that a value that is not a number also ends at lo.
  // Fractions are cut off: with limits 1 and 256, 0 gives 1, 3.7 gives 3 and 300 gives 256.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : i32(v);
}
bool _CHECKED(QVWIND* w, u16 element) { return _UI()->elementGetValue && _UI()->elementGetValue(w, element) != 0; }
void _CHECK(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetValue) _UI()->elementSetValue(w, element, on ? 1 : 0);
}

}  // namespace

// Elements 5 to 16 of "General" enabled by protocol type (bit n: element n); type 0 changes none.
u32 _MTRX_PREFS_ENABLED(u16 type) {
  // Element numbers become bit positions, so {6, 9} gives 0x240.
  auto bits = [](std::initializer_list<int> on) {
    u32 m = 0;
    for (int e : on) m |= 1u << e;
    return m;
  };
  switch (type) {
    case 1: return 0;
    case 2: return bits({5, 6, 7, 8, 9});
    case 3: return bits({5, 6, 9, 12, 13});
    case 4:
    case 5: return bits({6, 9, 12, 13});
    case 6:
    case 10:
    case 11: return bits({6, 9});
    case 7: return bits({5, 6, 9, 13});
    case 8: return bits({6, 9, 12});
    case 9: return bits({5, 6, 7, 9, 12, 13, 16});
    case 12: return bits({5, 6, 9, 15, 16});
    default: return 0xFFFFFFFFu;
  }
}

namespace {

void _GENERAL_ENABLE(QVWIND* w, u16 type) {
  const u32 on = _MTRX_PREFS_ENABLED(type);
  // Types above 12 get the same all-ones mask but carry on and enable the whole list. Type 0 alone
  // stops here and keeps the elements and the title as they are.
  if (on == 0xFFFFFFFFu && type == 0) return;
  // Elements 10, 11 and 14 are not listed because they do not depend on the type.
  for (u16 e : {5, 6, 7, 8, 9, 12, 13, 15, 16}) _ENABLE(w, e, (on >> e) & 1);
  Str255 label;
  // Element 13 edits chunkSize for every type; type 7 merely shows it under another label.
  QV_PSTR_FROM_C(label, type == 7 ? "Leave alone:" : "Status Chunksize");
  if (_UI()->elementSetTitle) _UI()->elementSetTitle(w, 13, label);
}

void _GENERAL_SETUP(QVWIND* w, MtrxPrefs* d) {
  const QVUISERVICES* ui = _UI();
  const MtrxSettings& s = *d->s;
  // Menu items count from 1 and protocols from 0, hence the + 1.
  if (ui->popupSetItems) ui->popupSetItems(w, 1, 7051, nullptr, nullptr, 0, u16(s.protocol + 1));
  _NUMBER(w, 2, "Inputs", 1, 256, s.inputs);
  _NUMBER(w, 3, "Outputs", 1, 256, s.outputs);
  _NUMBER(w, 4, "Layers", 1, 4, s.layers);
  _NUMBER(w, 5, "Dev Num", 0, 255, s.devNum);
  _CHECK(w, 7, s.addressMode == 1);
  _CHECK(w, 8, s.addressMode != 1);
  // options is a packed word: bits 0 to 15 the command delay, bit 16 the check box 10, bits 17 to
  // 30 the poll delay and bit 31 the pair 15 and 16. The poll field holds up to 16383, so the
  // limit of 4000 fits.
  _NUMBER(w, 9, "Cmd Delay", 0, 100, s.options & 0xFFFF);
  _CHECK(w, 10, (s.options >> 16) & 1);
  _CHECK(w, 11, s.confirm != 0);
  _NUMBER(w, 12, "Stable Status Delay", 0, 150, s.stableDelay);
  _NUMBER(w, 13, "Status Chunksize", 0, 64, s.chunkSize);
  _NUMBER(w, 14, "Poll Delay", 0, 4000, (s.options >> 17) & 0x3FFF);
  _CHECK(w, 15, !((s.options >> 31) & 1));
  _CHECK(w, 16, (s.options >> 31) & 1);
  _GENERAL_ENABLE(w, s.protocol);
}

// The protocol and the address are missing here because the popup and the connection dialog write
// them into the settings directly.
void _GENERAL_STORE(QVWIND* w, MtrxPrefs* d) {
  MtrxSettings& s = *d->s;
  s.inputs = u16(_VALUE(w, 2, 1, 256, s.inputs));
  s.outputs = u16(_VALUE(w, 3, 1, 256, s.outputs));
  s.layers = u16(_VALUE(w, 4, 1, 4, s.layers));
  s.devNum = u16(_VALUE(w, 5, 0, 255, s.devNum));
  s.addressMode = _CHECKED(w, 7) ? 1 : 2;
  // The word is built anew, so a cleared box also clears its bit. A delay of 5, box 10 checked and
  // a poll delay of 100 give 0x00C90005.
  u32 options = u32(_VALUE(w, 9, 0, 100, s.options & 0xFFFF));
  if (_CHECKED(w, 10)) options |= 1u << 16;
  options |= u32(_VALUE(w, 14, 0, 4000, (s.options >> 17) & 0x3FFF)) << 17;
  if (_CHECKED(w, 16)) options |= 1u << 31;
  s.options = options;
  s.confirm = _CHECKED(w, 11) ? 1 : 0;
  s.stableDelay = u16(_VALUE(w, 12, 0, 150, s.stableDelay));
  s.chunkSize = u16(_VALUE(w, 13, 0, 64, s.chunkSize));
}

u32 _MTRX_PREFS_PANEL(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t x, void* userData) {
  auto* d = static_cast<MtrxPrefs*>(userData);
  if (!d) return 0;
  switch (message) {
    case kPP_MSG_SETUP: _GENERAL_SETUP(w, d); return 1;
    case kWM_VALUE:
      if (b == 1 && a == 1) {
        // Turns the menu item back into a protocol: item 3 gives 2, a missing item 0, and numbers
        // past the last type are held to it.
        d->s->protocol = u16(std::min<std::uintptr_t>(x ? x - 1 : 0, kMTRX_TYPES - 1));
        _GENERAL_ENABLE(w, d->s->protocol);
      }
      return 0;
    case kPP_MSG_HIT:
      switch (a) {
        case 6: {
          Str255 prompt;
          QV_PSTR_FROM_C(prompt, "Select Connection");
          if (_UI()->selectHost) _UI()->selectHost(&d->s->address, prompt);
          return 1;
        }
        case 7:
        case 8:
          // The two boxes act as one choice: the clicked one is set and the other cleared.
          _CHECK(w, 7, a == 7);
          _CHECK(w, 8, a == 8);
          return 1;
        case 16:
          _CHECK(w, 16, !_CHECKED(w, 16));
          // Reads box 16 after the line above has flipped it, so box 15 ends up as its opposite.
          _CHECK(w, 15, !_CHECKED(w, 16));
          return 1;
        case 10:
        case 11:
          _CHECK(w, a, !_CHECKED(w, a));
          return 1;
        default: return 0;
      }
    case kPP_MSG_HIDDEN:
    // Storing on hiding too puts the counts into the settings, which the other panels read in
    // their setup.
    case kPP_MSG_ACCEPT: _GENERAL_STORE(w, d); return 1;
    default: return 0;
  }
}

// "Sony DVS": five rows of four fields; layers 2 to 4 only when the settings have that many.
u32 _MTRX_PREFS_MULTI_PANEL(QVWIND* w, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* d = static_cast<MtrxPrefs*>(userData);
  if (!d) return 0;
  MtrxSettings& s = *d->s;
  static const char* const kLABELS[5] = {"Unit Adr ", "Num In ", "Num Out ", "Offset In ", "Offset Out "};
  switch (message) {
    case kPP_MSG_SETUP:
      for (u16 row = 0; row < 5; ++row)
        for (u16 l = 0; l < 4; ++l) {
          char label[24];
          std::snprintf(label, sizeof label, "%s%u", kLABELS[row], unsigned(l + 1));
          // Fields are numbered row by row from 1: row 2 and layer index 2 give element 11, which
          // the store below finds as 9 + 2.
          const u16 e = u16(row * 4 + l + 1);
          switch (row) {
            case 0: _NUMBER(w, e, label, 0, 255, s.unitAdr[l]); break;
            // These fields start at 1, so a stored 0 is shown as 1.
            case 1: _NUMBER(w, e, label, 1, 255, std::max<u8>(s.numIn[l], 1)); break;
            case 2: _NUMBER(w, e, label, 1, 255, std::max<u8>(s.numOut[l], 1)); break;
            case 3: _NUMBER(w, e, label, -32000, 32000, s.offsetIn[l]); break;
            default: _NUMBER(w, e, label, -32000, 32000, s.offsetOut[l]); break;
          }
          _ENABLE(w, e, l == 0 || l < s.layers);
        }
      return 1;
    case kPP_MSG_HIDDEN:
    case kPP_MSG_ACCEPT:
      // Disabled fields are stored as well, so the values of layers not in use are carried along.
      for (u16 l = 0; l < 4; ++l) {
        s.unitAdr[l] = u8(_VALUE(w, u16(1 + l), 0, 255, s.unitAdr[l]));
        s.numIn[l] = u8(_VALUE(w, u16(5 + l), 1, 255, s.numIn[l]));
        s.numOut[l] = u8(_VALUE(w, u16(9 + l), 1, 255, s.numOut[l]));
        s.offsetIn[l] = i16(_VALUE(w, u16(13 + l), -32000, 32000, s.offsetIn[l]));
        s.offsetOut[l] = i16(_VALUE(w, u16(17 + l), -32000, 32000, s.offsetOut[l]));
      }
      return 1;
    default: return 0;
  }
}

// ---- the names panels ----

u32 _NAME_RECORDS(const MtrxSettings& s) { return u32(s.layers) * (s.inputs + s.outputs + 1u); }
// With 2 layers, 16 inputs and 8 outputs the table has 2 * 25 = 50 records, and the three panels
// list 2, 32 and 16 of them.
u32 _ROWS(const MtrxPrefs* d) {
  const MtrxSettings& s = *d->s;
  return d->kind == 0 ? s.layers : d->kind == 1 ? u32(s.layers) * s.inputs : u32(s.layers) * s.outputs;
}
// Row r: layer r / n + 1, item r mod n + 1.
MtrxNameRecord* _ROW(MtrxPrefs* d, u32 r) {
  const MtrxSettings& s = *d->s;
  // With no inputs or outputs the row count is 0, so this test also keeps the division below from
  // dividing by zero.
  if (!d->names || r >= _ROWS(d)) return nullptr;
  if (d->kind == 0) return MTRX_GET_NAME(d->names, u16(r + 1), 0, 0, s.layers, s.inputs, s.outputs);
  const u16 n = d->kind == 1 ? s.inputs : s.outputs;
  // With 16 inputs, row 18 is input 3 of layer 2.
  const u16 layer = u16(r / n + 1), item = u16(r % n + 1);
  return d->kind == 1 ? MTRX_GET_NAME(d->names, layer, item, 0, s.layers, s.inputs, s.outputs)
                      : MTRX_GET_NAME(d->names, layer, 0, item, s.layers, s.inputs, s.outputs);
}

void _NAMES_CELL(void* user, u32 row, u16 column, StringPtr text, u8* disabled) {
  auto* d = static_cast<MtrxPrefs*>(user);
  // The text is emptied first, so a row without a record shows blank.
  text[0] = 0;
  if (disabled) *disabled = 0;
  const MtrxNameRecord* r = d ? _ROW(d, row) : nullptr;
  if (!r) return;
  if (column == 0) {
    STR_COPY_MAX(text, r->name, 33);
  } else {
    char c[32];
    // Three 16-bit components in hexadecimal: full red reads FFFF 0000 0000.
    std::snprintf(c, sizeof c, "%04X %04X %04X", r->red, r->green, r->blue);
    QV_PSTR_FROM_C(text, c);
  }
}

void _NAMES_LOAD(MtrxPrefs* d) {
  // Setting up another names panel comes through here again, so the earlier table is released
  // first.
  MEM_DISPOSE_PTR(&d->names);
  d->nameCount = _NAME_RECORDS(*d->s);
  d->names = static_cast<MtrxNameRecord*>(MEM_NEW_PTR(d->nameCount * u32(sizeof(MtrxNameRecord)), kMEM_CLEAR));
  // no names file for these counts: an empty table (empty names, black)
  if (d->names && !_MTRX_NAMES_READ(d->s, d->names))
    std::memset(d->names, 0, d->nameCount * sizeof(MtrxNameRecord));
}

void _NAMES_STORE(MtrxPrefs* d) {
  // The writer receives no size, only the settings. If the counts were changed so that the record
  // total differs from the table's, nothing is written.
  if (d->names && d->nameCount == _NAME_RECORDS(*d->s)) _MTRX_NAMES_WRITE(d->s, d->names);
}

u32 _NAMES_PANEL(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t x, void* userData, u16 kind) {
  auto* d = static_cast<MtrxPrefs*>(userData);
  const QVUISERVICES* ui = _UI();
  if (!d || !ui) return 0;
  if (message == kQV_COLUMN_LIST_EDITED) {
    // The edit is accepted for the name column of the list and the remembered row alone, so a
    // message for another row cannot overwrite this name.
    if (b == 1 && a == 0 && u32(x) == d->editRow)
      if (MtrxNameRecord* r = _ROW(d, d->editRow)) {
        // Clearing the whole field leaves no tail of a longer old name behind the new one in the
        // stored record.
        std::memset(r->name, 0, sizeof r->name);
        STR_COPY_MAX(r->name, d->editing, 32);
      }
    if (ui->columnListSetCount) ui->columnListSetCount(d->list, _ROWS(d));
    return 0;
  }
  switch (message) {
    case kPP_MSG_SETUP: {
      // Kind and table come before the list, because the row count and the cell callback depend on
      // both.
      d->kind = kind;
      _NAMES_LOAD(d);
      d->owner.columns = 2;
      QV_PSTR_FROM_C(d->titles[0], "Name", 33);
      QV_PSTR_FROM_C(d->titles[1], "Color", 33);
      d->owner.titles[0] = d->titles[0];
      d->owner.titles[1] = d->titles[1];
      d->owner.widths[0] = 200;
      d->owner.widths[1] = 140;
      d->owner.cell = _NAMES_CELL;
      d->owner.user = d;
      if (ui->columnListNew) d->list = ui->columnListNew(w, 1, 2, &d->owner);
      if (ui->columnListSetCount) ui->columnListSetCount(d->list, _ROWS(d));
      return 1;
    }
    case kPP_MSG_HIT: {
      if (a != 1 || !ui->columnListClick || !ui->columnListSelected) return 0;
      i16 column = -1;
      ui->columnListClick(d->list, &column);
      const u32 row = ui->columnListSelected(d->list);
      MtrxNameRecord* r = _ROW(d, row);
      if (!r) return 1;
      if (column == 0 && ui->columnListEdit) {
        // The edit works on a copy; the record changes when the edited message arrives.
        STR_COPY_MAX(d->editing, r->name, 32);
        d->editRow = row;
        ui->columnListEdit(d->list, row, 0, d->editing, 32);
      } else if (column == 1 && ui->askColour) {
        // The colour is chosen in a copy, so the record keeps its colour if the dialog answers
        // false.
        u16 rgb[3] = {r->red, r->green, r->blue};
        if (ui->askColour(rgb, nullptr)) r->red = rgb[0], r->green = rgb[1], r->blue = rgb[2];
        if (ui->columnListSetCount) ui->columnListSetCount(d->list, _ROWS(d));
      }
      return 1;
    }
    case kPP_MSG_HIDDEN:
    case kPP_MSG_ACCEPT:
      // Each names panel loads the whole table from storage in its setup, so edits have to be
      // written out when this panel is hidden.
      _NAMES_STORE(d);
      return 1;
    case kPP_MSG_TEARDOWN:
      MEM_DISPOSE_PTR(&d->names);
      d->list = nullptr;
      return 1;
    default: return 0;
  }
}

u32 _MTRX_PREFS_PANEL_NAMES1(QVWIND* w, i16 m, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* u) {
  return _NAMES_PANEL(w, m, a, b, e, x, u, 0);
}
u32 _MTRX_PREFS_PANEL_NAMES2(QVWIND* w, i16 m, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* u) {
  return _NAMES_PANEL(w, m, a, b, e, x, u, 1);
}
u32 _MTRX_PREFS_PANEL_NAMES3(QVWIND* w, i16 m, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* u) {
  return _NAMES_PANEL(w, m, a, b, e, x, u, 2);
}

}  // namespace

// The panels write straight into the caller's record as they are used, so an answer of false does
// not mean that it is unchanged.
bool MTRX_PREFS(MtrxSettings* settings) {
  const QVUISERVICES* ui = _UI();
  if (!settings || !ui || !ui->dlgDo) return false;
  Str255 title;
  QV_PSTR_FROM_C(title, "Router Settings:");
  PPDIALOG* dialog = PP_INIT(0, 0, title);
  if (!dialog) return false;
  // The panels get the address of this local record, so the dialog has to be finished and killed
  // before the function returns.
  MtrxPrefs d{};
  d.s = settings;
  struct Panel {
    const char* title;
    i16 items, icon;
    QVWINDHOOK hook;
    u32 kind;
  };
  const Panel kPANELS[] = {
      {"General", 7051, 7054, _MTRX_PREFS_PANEL, FOURCC("matr")},
      {"Sony DVS", 7053, 7055, _MTRX_PREFS_MULTI_PANEL, FOURCC("mult")},
      {"Layers", 7052, 7056, _MTRX_PREFS_PANEL_NAMES1, FOURCC("name")},
      {"Inputs", 7052, 7056, _MTRX_PREFS_PANEL_NAMES2, FOURCC("namw")},
      {"Outputs", 7052, 7056, _MTRX_PREFS_PANEL_NAMES3, FOURCC("namd")},
  };
  u32 variant = 0;
  const bool helix = QV_CORE_VAR_GET(8, &variant) && variant == kHLX;
  bool ok = true;
  for (const Panel& p : kPANELS) {
    // In this variant the three names panels are left out.
    if (helix && p.kind != FOURCC("matr") && p.kind != FOURCC("mult")) continue;
    QV_PSTR_FROM_C(title, p.title);
    // After one failure the remaining panels are skipped and the dialog is not run, but it is
    // still killed below.
    ok = ok && PP_ADD_PANEL(dialog, title, p.items, p.icon, p.hook, &d, p.kind);
  }
  const bool confirmed = ok && PP_HANDLE_PANEL(dialog) == 1;
  PP_KILL(dialog);
  // Releases the table if a names panel has not done so in its teardown.
  MEM_DISPOSE_PTR(&d.names);
  return confirmed;
}
