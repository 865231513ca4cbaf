// The controls the appearance and behaviour editor's pages are made of, handed to the editor in the
// window layer: sliders whose label strip the editor draws, pop-ups, typed number and text fields,
// colour pickers.
#include <algorithm>

#include "controls/n_controls.h"
#include "controls/n_cp.h"
#include "controls/n_pu.h"
#include "controls/n_sl.h"
#include "controls/n_tn.h"
#include "ui/qv_apbe_edit.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

namespace {

// Adapts the controls to one table of plain functions, so that the editor can make and use them by
// window and element index without knowing their records. The creating functions pass no state of
// their own and turn the result into 1 or 0. Colours are later read and set by finding the picker
// again from its index, so no pointer to it is kept here.
void SliderLabel(NSLIDER* slider) {
  if (slider) _QV_APBE_EDIT_SLIDER_LABEL(slider->element);
}

u8 Slider(QVWIND* w, u16 index, u32 maximum, u32 page) {
  NSLIDER* s = N_SL_INIT(nullptr, w, nullptr, i16(index), kNSL_HORIZONTAL, maximum, 0, SliderLabel);
  if (!s) return 0;
  N_SL_SETPAGESIZE(s, page);
  return 1;
}

u8 Popup(QVWIND* w, u16 index, i16 menuId) { return N_PU_INIT(nullptr, menuId, w, index, 0) != nullptr; }

u8 Number(QVWIND* w, u16 index, ConstStringPtr label, ConstStringPtr unit, u16 type, f64 minimum, f64 maximum) {
  if (!N_TN_INIT_EXTENDED(nullptr, w, index, label, type, 0, 0, nullptr, 0, minimum, maximum)) return 0;
  if (unit && unit[0]) QV_ELEMENT_SET_PROPERTY(w, index, kNTN_PROP_UNIT, const_cast<StringPtr>(unit));
  return 1;
}

u8 Text(QVWIND* w, u16 index, ConstStringPtr label, u16 maxLength, u8 readOnly) {
  // The longest length travels as the field's maximum: 0 becomes 1, and 300 becomes 255, the most
  // a length byte can count.
  const f64 longest = std::clamp<u16>(maxLength, 1, 255);
  if (!N_TN_INIT(nullptr, w, index, label, kNTN_TEXT, kNTN_STYLE_SINGLE_LINE, N_TN_ASCII_FILTER, nullptr, 0, 0,
                 longest))
    return 0;
  if (readOnly) {
    u8 on = 1;
    QV_ELEMENT_SET_PROPERTY(w, index, kNTN_PROP_READ_ONLY, &on);
  }
  return 1;
}

// The three fields are element indexes in the order red, green, blue; a 0 leaves that component
// without a field.
u8 Picker(QVWIND* w, u16 index, ConstStringPtr label, const u16* fields) {
  return N_CP_INIT(nullptr, w, label, index, fields[0], fields[1], fields[2], 0) != nullptr;
}

NCOLORPICKER* PickerOf(QVWIND* w, u16 index) {
  return w ? _N_CP_OF(QV_ELEMENT_FIND_BY_INDEX(w->elements, index)) : nullptr;
}

u8 PickerGet(QVWIND* w, u16 index, OS_RGB* colour) {
  NCOLORPICKER* p = PickerOf(w, index);
  if (!p || !colour) return 0;
  *colour = OS_RGB{p->colour[0], p->colour[1], p->colour[2]};
  return 1;
}

// Updates the fields and the swatch, but sends no change report as a click on the swatch does.
void PickerSet(QVWIND* w, u16 index, const OS_RGB* colour) {
  NCOLORPICKER* p = PickerOf(w, index);
  if (!p || !colour) return;
  const u16 value[3] = {colour->red, colour->green, colour->blue};
  N_CP_SETVAL(p, value);
}

// Entries are matched by position, so their order must follow the members of QVAPBECONTROLS.
const QVAPBECONTROLS kControls = {Slider, Popup, Number, Text, Picker, PickerGet, PickerSet};

}  // namespace

void _N_APBE_INSTALL() { QV_APBE_EDIT_SET_CONTROLS(&kControls); }
