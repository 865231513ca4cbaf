// The typed text field under the keyboard and the focus: the digit cursor of time codes, the keys
// that end an edit, the commits while typing and at focus loss, the steps of the value by the
// arrows, the up and down keys and the wheel, the linked scroll bar and the context menus of the
// time-code and date types.
#include <cmath>
#include <cstring>

#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "framework/dt.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "ui/drw.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_texted.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

// Turns keystrokes, wheel turns, focus changes and context menu picks into new values and text for
// a typed text field. Element messages enter through _N_TN_KEYS_MESSAGE; the text editor calls
// _N_TN_HANDLE_FILTER, once to judge a key and again when the text has changed. A step works in a
// fixed order: value, then text, then the notice to the element. Time-code handlers share a digit
// cursor packed into the state word from bit 4 up, where 0 to 7 name a digit and 8 means past the
// last one. Notices and commits run other code, so the element pointer is tested again after
// several of them.
u8 _N_TN_DIGIT(const NTEXTFIELD* f) { return f ? u8((f->state & kNTN_STATE_DIGIT_MASK) >> 4) : 0; }

void _N_TN_SET_DIGIT(NTEXTFIELD* f, u8 digit) {
  if (!f) return;
  // Clears the cursor bits before writing the new ones, so the other state flags survive. Larger
  // digits are cut to 8, the "past the end" position.
  f->state = u16((f->state & ~kNTN_STATE_DIGIT_MASK) | (u16(digit > 8 ? 8 : digit) << 4));
}

// Frames that one step at the given digit is worth. At 25 frames a second digit 1 gives 90000 (an
// hour) and digit 3 gives 1500 (a minute). The casts drop fractions, so 29.97 gives 1798 for a
// minute.
u32 _N_TN_DIGIT_UNIT(u8 digit) {
  const f64 fps = gFPS.load();
  switch (digit) {
    case 0: return u32(36000.0 * fps);  // ten hours
    case 1: return u32(3600.0 * fps);
    case 2: return u32(600.0 * fps);
    case 3: return u32(60.0 * fps);
    case 4: return u32(10.0 * fps);
    case 5: return u32(fps);            // one second
    case 6: return 10;
    default: return 1;
  }
}

void _N_TN_SMPTE_STEP(NTEXTFIELD* f, bool up) {
  if (!f) return;
  // Number of the day's last frame, 2159999 at 25 frames a second.
  const u32 last = u32(86400.0 * f64(gFPS.load())) - 1;
  const u32 unit = _N_TN_DIGIT_UNIT(_N_TN_DIGIT(f));
  // A field without a time steps as if it stood at frame 0.
  u32 frames = f->timeCode == kSMPTE_NO_TIME ? 0 : SMPTE_TIME2FRAMES(f->timeCode);
  if (up) {
    // Compares against last - unit, so the sum can't wrap. A step past the end of the day is
    // refused, not cut: 23:00:00:00 at 25 frames a second is frame 2070000, above 2159999 - 90000,
    // so an hour up changes nothing.
    if (unit <= last && frames <= last - unit) frames += unit;
  } else if (unit <= frames) {
    frames -= unit;
  }
  // Runs after a refused step too, so a field that held no time now holds the time of frame 0.
  f->timeCode = SMPTE_FRAMES2TIME(frames);
}

namespace {

// The day number one date step away: a day, a week, a month (the day cut to the month's length) or
// a year (366 days when the span holds a 29 February).
i64 _date_step(u32 dayNumber, f64 step, bool up) {
  DTDATE d{};
  d.gdn = i32(dayNumber);
  DT_GDN_TO_DATE(&d);
  const i32 y = d.year, m = d.month, day = d.day;
  // A step of 2 is the code for a month, not two days; _context_item sets the same code.
  if (step == 2.0) {
    i32 ny = y, nm = m + (up ? 1 : -1);
    if (nm > 12) nm = 1, ++ny;
    if (nm < 1) nm = 12, --ny;
    // The year must fit the 16-bit field. The extreme result fails the caller's range test for
    // ordinary bounds, and the caller then tries the bound itself.
    if (ny < 0 || ny > 0xFFFF) return up ? INT64_MAX : INT64_MIN;
    DTDATE n{};
    n.year = u16(ny);
    n.month = u16(nm);
    const i32 len = DT_MONTHLEN(nm, ny);
    // 31 January up gives the last day of February. The cut day isn't remembered, so the next step
    // up lands on 28 or 29 March.
    n.day = u16(day > len ? len : day);
    DT_DATE_TO_GDN(&n);
    return n.gdn;
  }
  i64 days = i64(step);
  if (step == 365.0) {
    // 29 February needs its own case: 365 days up from 29 February 2024 is 28 February 2025, while
    // 366 days down is 28 February 2023.
    const bool feb29 = m == 2 && day == 29;
    bool longer;
    if (up)
      longer = (m > 2 && DT_IS_LEAP_YEAR(y + 1)) || (m <= 2 && DT_IS_LEAP_YEAR(y) && !feb29);
    else
      longer = (m > 2 && DT_IS_LEAP_YEAR(y)) || (m <= 2 && DT_IS_LEAP_YEAR(y - 1)) || feb29;
    // From 1 March 2023 up, the span crosses 29 February 2024, so 366 days are needed to land on 1
    // March again.
    if (longer) days = 366;
  }
  return i64(dayNumber) + (up ? days : -days);
}

}  // namespace

// Moves the value one step without rebuilding the text or sending the notice, which _step does
// afterwards. Answers 0 for multi-line text and for a number or date that has reached its bound in
// this direction, otherwise 1.
u8 _N_TN_STEP(NTEXTFIELD* f, bool up) {
  if (!f) return 0;
  switch (f->type) {
    case kNTN_LINES:
      return 0;
    case kNTN_INTEGER:
    case kNTN_DECIMAL:
    case kNTN_HEX: {
      const f64 current = f->type == kNTN_HEX ? f64(f->hexValue) : f->value;
      const f64 bound = up ? f->maximum : f->minimum;
      const f64 next = up ? current + f->step : current - f->step;
      f64 target = current;
      // A step that would overshoot lands on the bound: 95 with step 10 and maximum 100 becomes
      // 100. A value already beyond the bound stays put, so stepping up never pulls it down.
      if (up ? next <= bound : next >= bound)
        target = next;
      else if (up ? bound > current : bound < current)
        target = bound;
      if (f->type == kNTN_HEX) {
        // The target is limited before the cast, because converting an out-of-range floating value
        // to u32 is undefined.
        f->hexValue = target <= 0 ? 0 : target >= 4294967295.0 ? 0xFFFFFFFFu : u32(target);
        f->value = f64(f->hexValue);
        _N_TN_STORE_VAL(f, f->value);
        return f64(f->hexValue) != bound ? 1 : 0;
      }
      _N_TN_STORE_VAL(f, target);
      return f->value != bound ? 1 : 0;
    }
    case kNTN_TIMECODE:
      _N_TN_SMPTE_STEP(f, up);
      return 1;
    case kNTN_TIMECODE_NO_FRAMES:
      // The "no time" marker can't be added to, so counting starts from zero.
      if (f->timeCode == kSMPTE_NO_TIME) f->timeCode = 0;
      SMPTE_TIMEADD(&f->timeCode, up ? 25 : -25);
      return 1;
    case kNTN_DATE: {
      const f64 bound = up ? f->maximum : f->minimum;
      const f64 next = f64(_date_step(f->dayNumber, f->step, up));
      // Day numbers are unsigned, so a negative result is refused here, and a negative bound is
      // refused in the branch below.
      if ((up ? next <= bound : next >= bound) && next >= 0)
        f->dayNumber = u32(next);
      else if ((up ? bound > f64(f->dayNumber) : bound < f64(f->dayNumber)) && bound >= 0)
        f->dayNumber = u32(std::floor(bound));
      _N_TN_STORE_VAL(f, f->value);
      return f64(f->dayNumber) != bound ? 1 : 0;
    }
    default:
      return 1;
  }
}

namespace {

// Keys that move the caret or delete rather than type; the number, hex and date filters let them
// through.
bool _navigation(u16 k) { return k == kNTN_KEY_BACKSPACE || k == kNTN_KEY_LEFT || k == kNTN_KEY_RIGHT; }

bool _starts_with_minus(NTEXTFIELD* f) {
  u8 first = 0;
  // The buffer starts at 0 and the length is tested as well, so empty text counts as having no
  // minus.
  QV_TEXTED_GET_TEXT(f->texted, &first, 1, 0);
  return QV_TEXTED_COUNT_TEXT(f->texted) > 0 && first == '-';
}

}  // namespace

// Filters answer 0 to let a key through and 1 to refuse it, and they may rewrite the key on the
// way. A minus is refused once the text starts with one.
u32 N_TN_NUM_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if ((k >= '0' && k <= '9') || _navigation(k)) return 0;
  if (k == '-' && !_starts_with_minus(f)) return 0;
  return 1;
}

u32 N_TN_FLOAT_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  // Point and comma are both accepted here as decimal separators.
  if (*key == '.' || *key == ',') return 0;
  return N_TN_NUM_FILTER(key, f);
}

u32 N_TN_HEX_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || _navigation(k)) return 0;
  // Lower-case digits are rewritten to capitals in place, so the editor receives "C" for a typed
  // "c".
  if (k >= 'a' && k <= 'f') {
    *key = u16(k - 'a' + 'A');
    return 0;
  }
  return 1;
}

u32 N_TN_DATE_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  return (k >= '0' && k <= '9') || k == DT_GETDATESEP() || _navigation(k) ? 0 : 1;
}

u32 N_TN_ASCII_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  if (*key > 65520) return 1;
  u32 start = 0, end = 0;
  const bool selected = QV_TEXTED_GET_SELECTION(f->texted, &start, &end);
  if (*key == kNTN_KEY_FORWARD_DELETE) {
    // Forward delete is a backspace over the character after the caret; at the end, nothing.
    if (!selected) {
      // With nothing selected, start is the caret position. At the end of the text the key becomes
      // 0, leaving nothing to delete.
      if (start >= QV_TEXTED_COUNT_TEXT(f->texted)) {
        *key = 0;
        return 0;
      }
      QV_TEXTED_SET_SELECTION(f->texted, start, start + 1);
    }
    *key = kNTN_KEY_BACKSPACE;
    return 0;
  }
  // For plain text the maximum is a length in characters, limited here to the u32 range.
  const f64 limit = f->maximum <= 0 ? 0 : f->maximum >= 4294967295.0 ? 4294967295.0 : std::floor(f->maximum);
  // A full field still takes a key that replaces a selection, and the navigation keys. With a
  // maximum of 8, the ninth character is refused.
  if (!selected && f64(QV_TEXTED_COUNT_TEXT(f->texted)) >= limit && !_navigation(*key)) return 1;
  return 0;
}

// The real password is kept in the field as a length byte followed by characters, while the editor
// gets only bullets. Both are therefore cleared together below, or their lengths would drift
// apart.
u32 N_TN_PW_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if (QV_TEXTED_GET_SELECTION(f->texted, nullptr, nullptr)) {
    // Typing over a selection starts the password again.
    f->password[0] = 0;
    QV_TEXTED_SET_TEXT_NO_DRAW(f->texted, "", 0);
  }
  if (k == kNTN_KEY_BACKSPACE) {
    // Backspace drops the whole password, not just its last character.
    f->password[0] = 0;
    QV_TEXTED_SET_TEXT_NO_DRAW(f->texted, "", 0);
    return 0;
  }
  if (k <= 15) return 0;
  if (f->password[0] >= kNTN_PASSWORD_MAX) return 1;
  // The length byte is raised first, so the first character goes to index 1. It must be stored
  // before the key is overwritten with the bullet.
  f->password[++f->password[0]] = u8(k);
  *key = kNTN_BULLET;
  return 0;
}

u32 N_TN_SMPTE_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if ((k >= '0' && k <= '9') || k == kNTN_KEY_BACKSPACE) return 0;
  if (k == '-') {
    // A minus empties the field to "no time". The text is rebuilt at once and the key itself
    // refused, so no dash is inserted.
    f->timeCode = kSMPTE_NO_TIME;
    _N_TN_VALTOTEXT(f);
  }
  return 1;
}

// ---- stepping with the text and the notice ----

namespace {

bool _is_time_code(const NTEXTFIELD* f) { return f->type == kNTN_TIMECODE || f->type == kNTN_TIMECODE_NO_FRAMES; }
// Index of the last editable digit: six digits without frames, eight with them.
u8 _last_digit(const NTEXTFIELD* f) { return f->type == kNTN_TIMECODE_NO_FRAMES ? 5 : 7; }

void _notice(NTEXTFIELD* f) {
  if (f->element) QV_ELEMENT_DISPATCH_VALCHANGED(f->element, 1);
}

// A list field's item `item` of the element's menu as its value and text.
void _list_item(NTEXTFIELD* f, u16 item) {
  QVELEMENT* e = f->element;
  e->value = item;
  Str255 text;
  QV_MENU_GET_ITEM_TEXT(e->menu, i16(item), text);
  N_TN_SETTEXT(f, text);
}

u8 _step(NTEXTFIELD* f, bool up) {
  if (!f) return 0;
  switch (f->type) {
    case kNTN_LINES: return 0;
    case kNTN_LIST: {
      QVELEMENT* e = f->element;
      // Without an element or a menu the count is 0 and no item is picked. Items count from 1, and
      // the value stops at either end of the list.
      const u16 count = e && e->menu ? QV_MENU_COUNT_ITEMS(e->menu) : 0;
      if (count) {
        if (up && e->value < count) _list_item(f, u16(e->value + 1));
        else if (!up && e->value <= count && e->value > 1) _list_item(f, u16(e->value - 1));
      }
      _notice(f);
      return 1;
    }
    case kNTN_TIMECODE:
      // These two rebuild the text and send the notice themselves, so the common tail below is not
      // used.
      if (up) _N_TN_SMPTE_ARROW_UP(f);
      else _N_TN_SMPTE_ARROW_DOWN(f);
      return 1;
    default: break;
  }
  const u8 more = _N_TN_STEP(f, up);
  _N_TN_VALTOTEXT(f);
  // The notice comes last so that a listener finds value and text already in agreement.
  _notice(f);
  return more;
}

}  // namespace

u8 N_TN_INCREMENT(NTEXTFIELD* f) { return _step(f, true); }
u8 N_TN_DECREMENT(NTEXTFIELD* f) { return _step(f, false); }

void _N_TN_SMPTE_ARROW_UP(NTEXTFIELD* f) {
  if (!f) return;
  _N_TN_SMPTE_STEP(f, true);
  _N_TN_VALTOTEXT(f);
  _notice(f);
}

void _N_TN_SMPTE_ARROW_DOWN(NTEXTFIELD* f) {
  if (!f) return;
  _N_TN_SMPTE_STEP(f, false);
  _N_TN_VALTOTEXT(f);
  _notice(f);
}

void _N_TN_SELECT_DIGIT(NTEXTFIELD* f) {
  if (!f || !f->texted) return;
  const u8 d = _N_TN_DIGIT(f);
  if (d > 7) return;
  // Skips the colons: digit 5 gives 5 + 2 = 7, the second digit of the seconds in 00:00:00:00.
  const u32 start = d + d / 2;  // two digits and a colon per pair
  QV_TEXTED_SET_SELECTION(f->texted, start, start + 1);
}

// ---- keys ----

namespace {

enum : u16 {
  kKEY_ENTER = 3,
  kKEY_TAB = 9,
  kKEY_RETURN = 13,
  kKEY_ESCAPE = 27,
  kKEY_UP = 30,
  kKEY_DOWN = 31,
};

bool _shift() { return QV_CORE_GET_MODKEYS() & 1; }

QVWIND* _window(NTEXTFIELD* f) { return f->element ? f->element->window : nullptr; }

// The digit cursor moved by a navigation key; answers the filter's answer.
u32 _digit_key(NTEXTFIELD* f, u16* key) {
  u16 k = *key;
  // Time-code digits are overwritten, not removed, so both delete keys only move the cursor left
  // and the text keeps its shape.
  if (k == kNTN_KEY_BACKSPACE || k == kNTN_KEY_FORWARD_DELETE) k = kNTN_KEY_LEFT;
  const u8 last = _last_digit(f);
  u8 d = _N_TN_DIGIT(f);
  if ((k == kKEY_TAB && !_shift()) || k == kNTN_KEY_RIGHT) {
    // Right wraps from the last digit to the first, while Tab goes one past it and so leaves the
    // field.
    if (k == kNTN_KEY_RIGHT && d >= last) d = 0;
    else d = u8(d + 1);
  } else if (k == kKEY_TAB || k == kNTN_KEY_LEFT) {
    // Left stays on the first digit. Tab with shift goes to 8 from there, which the test below
    // treats as leaving.
    if (d == 0) d = k == kKEY_TAB ? 8 : 0;
    else d = u8(d > 8 ? 7 : d - 1);
  } else if (k == kKEY_UP) {
    _N_TN_SMPTE_ARROW_UP(f);
  } else if (k == kKEY_DOWN) {
    _N_TN_SMPTE_ARROW_DOWN(f);
  }
  _N_TN_SET_DIGIT(f, d);
  if (!f->element) return 1;
  // Outside the digits the key goes back unchanged with answer 1. Otherwise it was used up here,
  // so it is zeroed and answered with 0.
  if (d > last) return 1;
  // Selecting again is also needed after up and down, since those rebuilt the text.
  _N_TN_SELECT_DIGIT(f);
  *key = 0;
  return 0;
}

u32 _key_filter(NTEXTFIELD* f, u16* key) {
  const u16 k = *key;
  QVWIND* w = _window(f);
  const bool readOnly = f->state & kNTN_STATE_READ_ONLY;

  // Keys that end the edit go to the owner.
  if ((f->state & kNTN_STATE_IN_PLACE) || (f->style & kNTN_STYLE_EDIT_END_KEYS)) {
    if (k == kKEY_TAB || k == kKEY_ENTER || k == kKEY_ESCAPE || k == kKEY_RETURN || k == kKEY_UP || k == kKEY_DOWN) {
      *key = 0;
      if (!w) return 0;
      // during a row view's cell edit the owner hears of the row view, not of the edit field
      const u16 b = gEDITRV && gEDITTEXT == f->element ? gEDITRV->elementIndex : f->element->index;
      // The key has already been zeroed, so the message carries ap.lastKey instead. The owner's
      // answer becomes the filter's answer.
      return u32(i16(_QV_WIND_CALL(w, kQVWIND_MSG_EDIT_KEY, ap.lastKey, b, nullptr, 0)));
    }
  }

  switch (k) {
    case kKEY_TAB:
    case kNTN_KEY_RIGHT:
    case kNTN_KEY_LEFT:
    case kKEY_UP:
    case kKEY_DOWN:
    case kNTN_KEY_BACKSPACE:
    case kNTN_KEY_FORWARD_DELETE:
      // Must come before the type tests below: time codes handle this whole group of keys through
      // the digit cursor.
      if (_is_time_code(f)) return _digit_key(f, key);
      if (readOnly && (k == kNTN_KEY_BACKSPACE || k == kNTN_KEY_FORWARD_DELETE)) return 1;
      if (f->type == kNTN_DATE && (k == kKEY_UP || k == kKEY_DOWN)) {
        if (k == kKEY_UP) N_TN_INCREMENT(f);
        else N_TN_DECREMENT(f);
        return 0;
      }
      // Decimal and hex fields have no such branch, so there up and down go on to the field's own
      // filter, if it has one.
      if ((f->type == kNTN_LIST || f->type == kNTN_INTEGER) && (k == kKEY_UP || k == kKEY_DOWN)) {
        if (k == kKEY_UP) N_TN_INCREMENT(f);
        else N_TN_DECREMENT(f);
        return 1;
      }
      if (k == kKEY_TAB) return 1;
      // Without a filter the caret keys are let through, whereas ordinary characters are refused
      // in the default case.
      return f->keyFilter ? f->keyFilter(key, f) : 0;
    case kKEY_ESCAPE:
    case kKEY_ENTER:
    case kKEY_RETURN:
      // In an editable multi-line field Return is text, so it must not end the edit.
      if (k == kKEY_RETURN && f->type == kNTN_LINES && !(f->style & kNTN_STYLE_SINGLE_LINE) && !readOnly) return 0;
      // Escape, or Return and Enter in a dialog, drop the focus. Elsewhere Return and Enter are
      // turned into Tab.
      if (k == kKEY_ESCAPE || (w && w->view && (w->view->style & kQVVIEW_DIALOG))) {
        QV_WIND_SETFOCUS(w, 0);
        return 1;
      }
      *key = kKEY_TAB;
      return 1;
    default:
      if (!f->keyFilter || readOnly) return 1;
      return f->keyFilter(key, f);
  }
}

void _changed(NTEXTFIELD* f, bool typed) {
  if (f->drawProc) {
    // The text is parsed first so that the draw procedure can work from the current value.
    _N_TN_TEXTTOVAL(f);
    if (f->drawProc) f->drawProc(f);
  }
  // _N_TN_HANDLE_DEFOCUS reads this flag to decide whether a notice is due.
  f->state |= kNTN_STATE_MODIFIED;
  if (typed && _is_time_code(f) && f->element) {
    // Parsing and rewriting brings the text back to its full form after each typed digit. Only
    // then can the cursor move on and select by position.
    _N_TN_TEXTTOVAL(f);
    _N_TN_VALTOTEXT(f);
    const u8 d = u8(_N_TN_DIGIT(f) + 1);
    _N_TN_SET_DIGIT(f, d);
    _N_TN_SELECT_DIGIT(f);
    // Typing the last digit sends a Tab, so entry flows on to the next field. With frames, digit 7
    // becomes 8, which is above 7. In-place edits are left to their owner.
    if (d > _last_digit(f) && !(f->state & kNTN_STATE_IN_PLACE)) _QV_CORE_DISPATCH_KEY_HIT(kKEY_TAB);
  }
  if (f->element) _N_TN_UPDATE_SLIDER(f);
}

}  // namespace

u32 _N_TN_HANDLE_FILTER(QVTEXTED*, u16 message, u16* key, std::uintptr_t refcon) {
  auto* f = reinterpret_cast<NTEXTFIELD*>(refcon);
  if (!f || !f->element) return 1;
  if (message == kQVTEXTED_MSG_KEY) {
    if (!key) return 1;
    // Just the low byte of the answer survives, which matters for the owner's 16-bit answer to an
    // edit key.
    return _key_filter(f, key) & 0xFF;
  }
  if (message == kQVTEXTED_MSG_CHANGED) {
    // A change that comes with a key counts as typed; one without a key must not advance the digit
    // cursor.
    _changed(f, key != nullptr);
    return 1;
  }
  return 1;
}

// ---- focus ----

namespace {

// The digit whose cell holds the point, or 8.
u8 _digit_at(const NTEXTFIELD* f, QVPOINT p) {
  for (u8 d = 0; d <= _last_digit(f); ++d)
    if (DRW_PTINRECT(p, &f->digitRects[d])) return d;
  return 8;
}

void _select_all(NTEXTFIELD* f) {
  // The huge end position stands for the end of the text, whatever its length.
  if (!(f->state & kNTN_STATE_KEEP_SELECTION)) QV_TEXTED_SET_SELECTION(f->texted, 0, 0xFFFFFFFFu);
}

}  // namespace

void _N_TN_HANDLE_FOCUS(NTEXTFIELD* f) {
  // A field that already has the focus is left alone, so its selection and modified flag aren't
  // reset in mid-edit.
  if (!f || !f->texted || f->texted->focused || !f->element) return;
  QVTEXTED* t = f->texted;
  t->backColour = ap.appearance.focusedField;
  t->textColour = ap.appearance.text;
  QV_TEXTED_FOCUS(t);
  // From here the flag tells of edits made during this focus only.
  f->state &= u16(~kNTN_STATE_MODIFIED);

  // A focus from a press inside the text places the digit cursor where the press was.
  QVPOINT p{};
  QVWIND* w = _window(f);
  bool clicked = false;
  if (w && w->view && _Mac_MouseButtonDown(1)) {
    QV_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(w->view, &p);
    clicked = DRW_PTINRECT(p, &f->textRect);
  }
  if (_is_time_code(f)) {
    if (clicked) {
      u8 d = _digit_at(f, p);
      // A press on a colon or beside the digits hits no cell and answers 8, which is pulled back
      // to the last digit.
      if (d > _last_digit(f)) d = _last_digit(f);
      _N_TN_SET_DIGIT(f, d);
    }
    _N_TN_SELECT_DIGIT(f);
  } else {
    _select_all(f);
  }
  f->state &= u16(~kNTN_STATE_CLICKED);
  _N_TN_DRAW(f);
}

void _N_TN_HANDLE_DEFOCUS(NTEXTFIELD* f) {
  if (!f || !f->element) return;
  if (QVTEXTED* t = f->texted) {
    t->backColour = ap.appearance.field;
    t->textColour = ap.appearance.text;
    if (t->focused) QV_TEXTED_DEFOCUS(t);
  }
  if (QVWIND* w = _window(f)) w->rememberedFocus = 0;
  // Commits the typed text to the value; the element is tested again afterwards, before drawing.
  _N_TN_TEXTTOVAL(f);
  if (!f->element) return;
  _N_TN_DRAW(f);
  if ((f->type == kNTN_LINES || f->type == kNTN_LIST || f->type == kNTN_PASSWORD) &&
      (f->state & kNTN_STATE_MODIFIED)) {
    // Cleared before the notice, so a focus loss triggered by the listener doesn't report the same
    // edit twice.
    f->state &= u16(~kNTN_STATE_MODIFIED);
    _notice(f);
  }
}

// ---- element messages: focus, wheel, scroll bar, context menus ----

namespace {

bool _focusable(const QVELEMENT* e) {
  return (e->flags & (kQVELEM_ENABLED | kQVELEM_FOCUSABLE)) == (kQVELEM_ENABLED | kQVELEM_FOCUSABLE);
}

// The argument is the address of a signed 16-bit distance. Multi-line text scrolls by that
// distance; other types move one step, whatever its size.
u32 _wheel(NTEXTFIELD* f, std::uintptr_t b) {
  QVELEMENT* e = f->element;
  if (!b || !_focusable(e)) return 0;
  i16 delta = 0;
  std::memcpy(&delta, reinterpret_cast<const void*>(b), sizeof delta);
  if (f->type == kNTN_LINES) {
    if (!f->scrollBar || !e->window) return 1;
    u32 v = 0;
    QV_ELEMENT_GETVAL_BY_TYPE(e->window, f->scrollBar, kQVVAL_U32, &v);
    // Scrolling up stops at 0: position 3 with distance 5 gives 0, not a wrapped unsigned number.
    if (delta > 0) v = u32(delta) > v ? 0 : v - u32(delta);
    else v += u32(-i32(delta));
    QV_ELEMENT_SETVAL_BY_TYPE(e->window, f->scrollBar, kQVVAL_U32, &v);
    // The text follows the scroll bar, which keeps its value within its range.
    QV_ELEMENT_GETVAL_BY_TYPE(e->window, f->scrollBar, kQVVAL_U32, &v);
    if (f->texted) QV_TEXTED_SET_SCROLL(f->texted, 0, u16(v > 0xFFFF ? 0xFFFF : v));
    return 1;
  }
  if (delta < 0) N_TN_DECREMENT(f);
  else N_TN_INCREMENT(f);
  return 1;
}

u32 _linked(NTEXTFIELD* f, std::uintptr_t b) {
  QVELEMENT* e = f->element;
  if (!b || !e->window) return 0;
  u16 index = 0;
  std::memcpy(&index, reinterpret_cast<const void*>(b), sizeof index);
  // Only the field's own scroll bar may move the text; index 0 means that none is linked.
  if (index != f->scrollBar || !f->scrollBar || !f->texted) return 0;
  u32 v = 0;
  QV_ELEMENT_GETVAL_BY_TYPE(e->window, f->scrollBar, kQVVAL_U32, &v);
  QV_TEXTED_SET_SCROLL(f->texted, 0, u16(v > 0xFFFF ? 0xFFFF : v));
  return 0;
}

i32 _monday(i32 gdn) {
  DTDATE d{};
  d.gdn = gdn;
  DT_GDN_TO_DATE(&d);
  // Days back to Monday: Monday (2) gives 7 % 7 = 0, Wednesday (4) gives 2 and Sunday (1) gives 6,
  // so weeks end on Sunday.
  return gdn - (d.weekday + 5) % 7;  // weekday 1 is Sunday
}

i32 _month_edge(i32 gdn, bool end) {
  DTDATE d{};
  d.gdn = gdn;
  DT_GDN_TO_DATE(&d);
  return end ? DT_GET_MONTH_END(&d) : DT_GET_MONTH_START(&d);
}

// The date a menu 2009 item names; false for items that name none.
bool _menu_date(const NTEXTFIELD* f, u16 item, i32* out) {
  DTDATE now{};
  DT_GETCURRENT(&now);
  // Items 4 to 11 count from today, items 13 to 16 from the field's own date.
  const i32 today = now.gdn, mine = i32(f->dayNumber);
  switch (item) {
    case 4: *out = today - 1; return true;
    case 5: *out = today; return true;
    case 6: *out = today + 1; return true;
    case 8: *out = _monday(today); return true;
    case 9: *out = _monday(today) + 6; return true;
    case 10: *out = _month_edge(today, false); return true;
    case 11: *out = _month_edge(today, true); return true;
    case 13: *out = _monday(mine); return true;
    case 14: *out = _monday(mine) + 6; return true;
    case 15: *out = _month_edge(mine, false); return true;
    case 16: *out = _month_edge(mine, true); return true;
    default: return false;
  }
}

constexpr u16 kSTEP_ITEM = 18;
constexpr u16 kCALENDAR_ITEM = 19;

u32 _context_menu(NTEXTFIELD* f, QVMENU* menu) {
  QVELEMENT* e = f->element;
  if (!menu) return 0;
  const bool focusable = _focusable(e);
  if (f->type == kNTN_TIMECODE) {
    if (!focusable) {
      for (u16 i = 1; i <= 4; ++i) QV_MENU_SET_ITEM_ENABLE(menu, i, 0);
      return 0;
    }
    QV_MENU_SET_ITEM_ENABLE(menu, 1, 1);
    QV_MENU_SET_ITEM_ENABLE(menu, 2, 1);
    QV_MENU_SET_ITEM_ENABLE(menu, 4, 1);
    return 1;
  }
  if (f->type != kNTN_DATE) return 0;
  if (!focusable) {
    for (u16 i = 1; i <= kSTEP_ITEM; ++i) QV_MENU_SET_ITEM_ENABLE(menu, i, 0);
    return 0;
  }
  QV_MENU_SET_ITEM_ENABLE(menu, 1, 1);
  QV_MENU_SET_ITEM_ENABLE(menu, 2, 1);
  const f64 low = std::trunc(f->minimum), high = std::trunc(f->maximum);
  // The range also covers items 7 and 12, which name no date and are skipped. The rest are enabled
  // only when their day lies within the field's limits.
  for (u16 item = 4; item <= 16; ++item) {
    i32 day = 0;
    if (_menu_date(f, item, &day)) QV_MENU_SET_ITEM_ENABLE(menu, item, f64(day) >= low && f64(day) <= high);
  }
  QV_MENU_SET_ITEM_ENABLE(menu, kSTEP_ITEM, (f->style & kNTN_STYLE_NO_ARROWS) ? 0 : 1);
  if (kSTEP_ITEM <= menu->itemCount) {
    // Item numbers start at 1 but the array at 0, hence the subtraction; the count was tested
    // first.
    if (QVMENU* steps = menu->items[kSTEP_ITEM - 1].submenu) {
      // All marks are removed first, so at most one step stays checked. A step outside the four
      // known ones leaves none.
      for (u16 i = 1; i <= steps->itemCount; ++i) QV_MENU_SET_ITEM_CHECK(steps, i16(i), 0);
      const i16 checked = f->step == 1.0 ? 1 : f->step == 7.0 ? 2 : f->step == 2.0 ? 3 : f->step == 365.0 ? 4 : 0;
      if (checked) QV_MENU_SET_ITEM_CHECK(steps, checked, 1);
    }
  }
  return 1;
}

u32 _context_item(NTEXTFIELD* f, u16 item, std::uintptr_t b) {
  i16 menuId = 0;
  // The menu's number tells the date menu from its step submenu, where the same item numbers mean
  // other things.
  if (b) std::memcpy(&menuId, reinterpret_cast<const void*>(b), sizeof menuId);
  if (f->type == kNTN_TIMECODE && menuId == kNTN_MENU_TIMECODE) {
    if (item == 1 || item == 2) {
      QV_WIND_HANDLE_EDIT_MENU(item == 1 ? kQVTEXTED_COPY : kQVTEXTED_PASTE);
      // Copy and paste go through the window's edit command, so the digit cursor is shown again
      // afterwards if the element still exists.
      if (f->element) _N_TN_SELECT_DIGIT(f);
    } else if (item == 4) {
      N_TN_SETVALSMPTE(f, 0);
    }
  } else if (f->type == kNTN_DATE && menuId == kNTN_MENU_DATE_STEP) {
    // In menu order: day, week, month, year, using the codes that _date_step understands.
    // _context_menu's check marks must match this order.
    static const f64 kSTEPS[4] = {1.0, 7.0, 2.0, 365.0};
    if (item >= 1 && item <= 4) f->step = kSTEPS[item - 1];
  } else if (f->type == kNTN_DATE && menuId == kNTN_MENU_DATE) {
    i32 day = 0;
    if (item == 1 || item == 2) {
      QV_WIND_HANDLE_EDIT_MENU(item == 1 ? kQVTEXTED_COPY : kQVTEXTED_PASTE);
    } else if (_menu_date(f, item, &day)) {
      // A day before number 0 can't be passed on, because the setter takes an unsigned number.
      if (day >= 0) N_TN_SETVALGDN(f, u32(day));
    } else if (item == kCALENDAR_ITEM) {
      // The calendar opens on the field's date, and the field changes only if the dialog answers
      // yes.
      QVT t{};
      t.day = f->dayNumber;
      if (QV_STDDLG_ASK_CAL(&t, 0, nullptr)) N_TN_SETVALGDN(f, t.day);
    }
  } else {
    return 0;
  }
  if (f->element) _notice(f);
  return 0;
}

}  // namespace

// The meaning of b depends on the message: the address of the wheel distance, the menu itself, or
// the address of a menu number or of an element index. Only a picked menu item uses a.
u32 _N_TN_KEYS_MESSAGE(NTEXTFIELD* f, i16 message, u16 a, std::uintptr_t b) {
  if (!f || !f->element) return 0;
  switch (message) {
    case kQVELEM_MSG_FOCUS_ON:
      // Puts the cursor on the first digit before the focus is handled, so entry by keyboard
      // starts there, while a press in the text can still move it.
      if (_is_time_code(f)) _N_TN_SET_DIGIT(f, 0);
      _N_TN_HANDLE_FOCUS(f);
      return 0;
    case kQVELEM_MSG_FOCUS_OFF: _N_TN_HANDLE_DEFOCUS(f); return 0;
    case kQVELEM_MSG_WHEEL: return _wheel(f, b);
    case kQVELEM_MSG_CONTEXT_MENU: return _context_menu(f, reinterpret_cast<QVMENU*>(b));
    case kQVELEM_MSG_CONTEXT_ITEM: return _context_item(f, a, b);
    case kQVELEM_MSG_LINKED_CHANGED: return _linked(f, b);
    default: return 0;
  }
}
