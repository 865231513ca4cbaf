// Preference panels: the panel records, and the dialog hook that switches panels and passes the
// window's messages on to the panel shown.
#include "framework/pp.h"

#include <algorithm>
#include <cstring>

#include "framework/mem.h"

namespace {

constexpr i16 kMARGIN = 10;
bool gOwnList = false;  // the panel list shown is one of the owner's cells (it takes clicks from us)

PPPANEL* _PANEL(PPDIALOG* d, i16 i) {
  return (i >= 0 && i < d->count) ? MEM_DB_AT<PPPANEL>(d->panels, u32(i)) : nullptr;
}

u32 _CALL(PPDIALOG* d, i16 message, u16 a = 0, u16 b = 0, QVELEMENT* element = nullptr, u32 x = 0) {
  PPPANEL* p = _PANEL(d, d->current);
  return (p && p->hook) ? p->hook(d->window, message, a, b, element, x, p->userData) : 0;
}

void _SHOW(PPDIALOG* d, i16 index) {
  const QVUISERVICES* ui = QV_UI();
  PPPANEL* p = _PANEL(d, index);
  if (!p) return;
  d->current = index;
  if (ui->windAppendItems) ui->windAppendItems(d->window, p->items, 1, 0);
  _CALL(d, kPP_MSG_SETUP);
  _CALL(d, kPP_MSG_SHOWN);
  if (ui->windSetFocus) ui->windSetFocus(d->window, kPP_LIST);
  // A panel chosen from the list is drawn at the next idle; the first is drawn with the window.
  if (ui->windowRedraw) ui->windowRedraw(d->window);
}

// The shown panel is hidden (accepting its values when asked), torn down and its items removed.
void _HIDE(PPDIALOG* d, bool accept, bool erase) {
  const QVUISERVICES* ui = QV_UI();
  if (!_PANEL(d, d->current)) return;
  _CALL(d, kPP_MSG_HIDDEN);
  if (accept) _CALL(d, kPP_MSG_ACCEPT);
  _CALL(d, kPP_MSG_TEARDOWN);
  if (ui->windRemoveItems) ui->windRemoveItems(d->window, 1, kPP_LAST_PANEL_ITEM + 1, erase);
  if (erase && ui->windEraseRect && ui->elementGetPos) {
    QVRECT area{};
    if (ui->elementGetPos(d->window, kPP_FRAME, &area)) ui->windEraseRect(d->window, &area);
  }
  d->current = -1;
}

// The panel list's one column: each panel's title.
void _ROW(void* refcon, u32 row, u16, QVROWCELL* cell) {
  cell->text[0] = 0;
  const PPPANEL* p = row == kQV_ROWS_HEADER ? nullptr : _PANEL(static_cast<PPDIALOG*>(refcon), i16(row));
  if (p) std::memcpy(cell->text, p->title, p->title[0] + 1u);
}

// The panel the list's selection names, shown in place of the one shown.
void _SELECTED(PPDIALOG* d) {
  const QVUISERVICES* ui = QV_UI();
  u32 row = 0;
  if (!ui->rowViewSelected || ui->rowViewSelected(d->window, kPP_LIST, &row, 1) != 1) return;
  if (row < u32(d->count) && i16(row) != d->current) {
    _HIDE(d, true, true);
    _SHOW(d, i16(row));
  }
}

void _SETUP(PPDIALOG* d) {
  const QVUISERVICES* ui = QV_UI();
  // The fixed items 1 to 6 become elements 1000 to 1005, which leaves 1 to 999 to the panels.
  if (QVDITEM* fixed = static_cast<QVDITEM*>(GET_RESOURCE(FOURCC("DITL"), i16(kPP_WINDOW)))) {
    if (ui->windRemoveItems && ui->windAppendItems) {
      ui->windRemoveItems(d->window, 1, kPP_STANDARD - kPP_OK + 2, 0);
      ui->windAppendItems(d->window, fixed, i16(kPP_OK), 0);
    }
    MEM_DISPOSE_PTR(&fixed);
  }
  if (ui->elementSetVis) ui->elementSetVis(d->window, kPP_STANDARD, d->standardPanels);
  // The frame only marks the panels' area: shown, it lies under every panel item and would take
  // their clicks.
  if (ui->elementSetVis) ui->elementSetVis(d->window, kPP_FRAME, 0);
  // The list shows the panels' titles; a click on a row shows its panel (the list's own click
  // handling selects it first).
  const u16 widths[1] = {0};
  gOwnList = ui->rowViewColumns && ui->rowViewColumns(d->window, kPP_LIST, kPP_ROW_HEIGHT, 1, widths, 0, _ROW, nullptr, d);
  if (gOwnList) {
    if (ui->rowViewSetCount) ui->rowViewSetCount(d->window, kPP_LIST, u32(d->count));
    if (ui->rowViewSelect) ui->rowViewSelect(d->window, kPP_LIST, 0);
  } else if (ui->rowViewSetup) {
    ui->rowViewSetup(d->window, kPP_LIST, kPP_ROW_HEIGHT, u32(d->count), d);
  }
  Str255 text;
  GET_IND_STRING(text, kPP_STRINGS, 8);
  if (ui->elementSetTitle) ui->elementSetTitle(d->window, kPP_LIST, text);
  // The frame grows to hold the largest panel.
  QVRECT frame{};
  if (ui->elementGetPos && ui->elementSetPos && ui->elementGetPos(d->window, kPP_FRAME, &frame)) {
    frame.bottom = std::max<i16>(frame.bottom, i16(d->maxBottom + kMARGIN));
    frame.right = std::max<i16>(frame.right, i16(d->maxRight + kMARGIN));
    ui->elementSetPos(d->window, kPP_FRAME, &frame, 0);
  }
  if (d->count == 1) {
    // the list's label goes with the list
    if (ui->elementSetVis) ui->elementSetVis(d->window, kPP_LIST, 0);
    if (ui->elementSetVis) ui->elementSetVis(d->window, kPP_LIST_LABEL, 0);
    PPPANEL* p = _PANEL(d, 0);
    u8 n = std::min<u8>(p->title[0], 254);
    std::memcpy(text + 1, p->title + 1, n);
    text[n + 1] = ':';
    text[0] = u8(n + 1);
  } else {
    std::memcpy(text, d->title, d->title[0] + 1u);
  }
  if (ui->elementSetTitle) ui->elementSetTitle(d->window, kPP_FRAME, text);
  if (ui->windCentre) ui->windCentre(d->window);
  _SHOW(d, 0);
}

void _ENABLE_FIXED(PPDIALOG* d, u8 on) {
  if (!QV_UI()->elementSetState) return;
  for (u16 e = kPP_OK; e <= kPP_STANDARD; ++e) QV_UI()->elementSetState(d->window, e, on);
}

void _END(PPDIALOG* d, u16 result) {
  if (QV_UI()->dialogDone) QV_UI()->dialogDone(d->window, result);
}

u32 _STANDARD(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x) {
  return QV_UI()->windHandleStdEvent ? QV_UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

}  // namespace

PPDIALOG* PP_INIT(u32, u32, ConstStringPtr title) {
  PPDIALOG* d = static_cast<PPDIALOG*>(MEM_NEW_PTR(sizeof(PPDIALOG), kMEM_CLEAR));
  if (!d) return nullptr;
  d->current = -1;
  if (title) {
    const u8 n = std::min<u8>(title[0], 71);
    std::memcpy(d->title + 1, title + 1, n);
    d->title[0] = n;
  }
  return d;
}

void PP_ADD_STD_PREFS(PPDIALOG* dialog) {
  if (dialog) dialog->standardPanels = 1;
}

u8 PP_ADD_PANEL(PPDIALOG* dialog, ConstStringPtr title, i16 itemListId, i16 iconId, QVWINDHOOK hook,
                void* userData, u32 extra) {
  if (!dialog || dialog->count == INT16_MAX) return 0;
  QVDITEM* items = static_cast<QVDITEM*>(GET_RESOURCE(FOURCC("DITL"), itemListId));
  if (!items) return 0;
  QVCICON* icon = iconId ? GETCICON(iconId) : nullptr;
  if (!MEM_DB_ADD_AT_END(&dialog->panels, sizeof(PPPANEL), kMEM_CLEAR)) {
    DISPOSECICON(icon);
    MEM_DISPOSE_PTR(&items);
    return 0;
  }
  PPPANEL* p = MEM_DB_AT<PPPANEL>(dialog->panels, u32(dialog->count));
  ++dialog->count;
  p->icon = icon;
  if (title) {
    const u8 n = std::min<u8>(title[0], 33);
    std::memcpy(p->title + 1, title + 1, n);
    p->title[0] = n;
  }
  p->itemListId = itemListId;
  p->hook = hook;
  p->userData = userData;
  p->extra = extra;
  p->items = items;
  const u32 n = MEM_DB_OBJCOUNT(items, sizeof(QVDITEM));
  for (u32 i = 0; i < n; ++i) {
    const QVDITEM* it = MEM_DB_AT<QVDITEM>(items, i);
    dialog->maxBottom = std::max(dialog->maxBottom, it->rect.bottom);
    dialog->maxRight = std::max(dialog->maxRight, it->rect.right);
  }
  return 1;
}

u8 PP_HANDLE_PANEL(PPDIALOG* dialog) {
  const QVUISERVICES* ui = QV_UI();
  if (!dialog) return 0;
  if (dialog->count == 0) return ui->apbeEdit ? ui->apbeEdit() : 0;
  if (!ui->dlgDo) return 0;
  const u16 result = ui->dlgDo(kPP_WINDOW, 16, _PP_DIALOG_HOOK, dialog);
  dialog->window = nullptr;
  dialog->current = -1;
  return u8(result & 0xFF);
}

void PP_KILL(PPDIALOG* dialog) {
  if (!dialog) return;
  for (i16 i = 0; i < dialog->count; ++i) {
    PPPANEL* p = MEM_DB_AT<PPPANEL>(dialog->panels, u32(i));
    DISPOSECICON(p->icon);
    MEM_DISPOSE_PTR(&p->items);
  }
  MEM_DISPOSE_PTR(&dialog->panels);
  MEM_DISPOSE_PTR(&dialog);
}

u32 _PP_DIALOG_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  PPDIALOG* d = static_cast<PPDIALOG*>(userData);
  if (!d) return _STANDARD(window, message, a, b, element, x);
  d->window = window;
  switch (message) {
    case kPP_MSG_SETUP:
      _SETUP(d);
      return 0;
    case kPP_MSG_SELECTION:
      if (a != kPP_LIST) return _CALL(d, message, a, b, element, x);
      if (i16(b) != d->current && b < u16(d->count)) {
        _HIDE(d, true, true);
        _SHOW(d, i16(b));
      }
      return 1;
    case kPP_MSG_HIT: {
      // panels speak of the element in a (b may carry a value); the window layer sends a = 0 and
      // the element in b
      const u16 index = a ? a : b;
      const u16 second = a ? b : index;
      if (index == kPP_OK) {
        _CALL(d, kPP_MSG_ACCEPT);
        _END(d, 1);
        return 1;
      }
      if (index == kPP_CANCEL) {
        _CALL(d, kPP_MSG_CANCEL);
        _END(d, 0);
        return 1;
      }
      if (index == kPP_STANDARD) {
        if (QV_UI()->apbeEdit) QV_UI()->apbeEdit();
        return 1;
      }
      if (index == kPP_LIST) {
        // a list of the owner's cells takes the click from its owner
        if (gOwnList && QV_UI()->rowViewClick) QV_UI()->rowViewClick(window, kPP_LIST);
        _SELECTED(d);
        return 1;
      }
      // A panel item the panel leaves alone gets the window's standard handling: a check box
      // or radio button turns, a pop-up opens its menu.
      if (index <= kPP_LAST_PANEL_ITEM) {
        if (u32 answer = _CALL(d, message, index, second, element, x)) return answer;
        return _STANDARD(window, message, a, b, element, x);
      }
      break;
    }
    case kPP_MSG_ACTIVATE:
    case kPP_MSG_DEACTIVATE:
      _ENABLE_FIXED(d, message == kPP_MSG_ACTIVATE);
      break;
    case kPP_MSG_CLOSE:
      _HIDE(d, false, false);
      return _STANDARD(window, message, a, b, element, x);
    default:
      break;
  }
  if (u32 answer = _CALL(d, message, a, b, element, x)) return answer;
  return _STANDARD(window, message, a, b, element, x);
}
