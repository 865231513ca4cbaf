// The typed text field: record, types, and the conversions between value and text.
#include "controls/n_tn.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "controls/n_controls.h"
#include "controls/n_sl.h"
#include "framework/dt.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qvd.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_texted.h"
#include "ui/qv_wind.h"

namespace {

// Length-prefixed copy that never writes past a 256-byte target.
void _copy(StringPtr target, ConstStringPtr source) {
  target[0] = source ? source[0] : 0;
  if (target[0]) std::memcpy(target + 1, source + 1, target[0]);
}

void _append(StringPtr target, u8 c) {
  if (target[0] < 255) target[++target[0]] = c;
}

void _append_p(StringPtr target, ConstStringPtr s) {
  for (u32 i = 1; i <= s[0]; ++i) _append(target, s[i]);
}

bool _equals_ignoring_case(ConstStringPtr a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a[0] != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (STR_FOLD(a[i + 1]) != STR_FOLD(u8(b[i]))) return false;
  return true;
}

bool _is_separator(u8 c) { return c == '-' || c == DT_GETDATESEP(); }

void _add_unit(const NTEXTFIELD* f, StringPtr target) {
  if (f->unit[0] == 0) return;
  _append(target, ' ');
  _append_p(target, f->unit);
}

// Clamps into the field's range the way N_TN_SETVAL does (a NaN counts as the minimum).
f64 _clamp(const NTEXTFIELD* f, f64 v) {
  if (std::isnan(v)) v = f->minimum;
  if (v > f->maximum) v = f->maximum;
  if (v < f->minimum) v = f->minimum;
  return v;
}

// The integer of a field value as NUM_TO_STRING takes it: truncated toward zero, saturated.
i64 _truncate(f64 v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return i64(v);
}

u32 _as_u32(f64 v) { return !(v > 0) ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : u32(v); }

// The limit flags for the value held (no clamping).
void _limits(NTEXTFIELD* f) {
  const bool number = f->type == kNTN_INTEGER || f->type == kNTN_DECIMAL;
  const bool atMax = (number && f->value == f->maximum) ||
                     (f->type == kNTN_DATE && f->maximum == f64(f->dayNumber)) ||
                     (f->type == kNTN_HEX && f->maximum == f64(f->hexValue));
  const bool atMin = (number && f->value == f->minimum) ||
                     (f->type == kNTN_DATE && f->minimum == f64(f->dayNumber)) ||
                     (f->type == kNTN_HEX && f->minimum == f64(f->hexValue));
  f->state = u16((f->state & ~(kNTN_STATE_AT_MAX | kNTN_STATE_AT_MIN)) | (atMax ? kNTN_STATE_AT_MAX : 0) |
                 (atMin ? kNTN_STATE_AT_MIN : 0));
}

}  // namespace

u16 N_TN_FIELD_TYPE(const void* field) {
  return field ? static_cast<const NTEXTFIELD*>(field)->type : 0;
}


void _N_TN_VALUE_TEXT(const NTEXTFIELD* f, StringPtr target) {
  target[0] = 0;
  if (!f) return;
  switch (f->type) {
    case kNTN_INTEGER:
      NUM_TO_STRING(_truncate(f->value), target);
      _add_unit(f, target);
      break;
    case kNTN_DECIMAL:
      FLOAT_TO_PSTRING(f->value, target);
      _add_unit(f, target);
      break;
    case kNTN_TIMECODE:
    case kNTN_TIMECODE_NO_FRAMES:
      SMPTE_TIME2STRING(f->timeCode, target, 1);
      if (f->type == kNTN_TIMECODE_NO_FRAMES && target[0] >= 3) target[0] = u8(target[0] - 3);
      break;
    case kNTN_HEX:
      if (f->maximum == 255.0)
        HEX_BYTE2STRING(u8(f->hexValue), target);
      else if (f->maximum == 65535.0)
        HEX_WORD2STRING_UPPER(u16(f->hexValue), target);
      else
        HEX_LONG2STRING_UPPER(f->hexValue, target);
      break;
    case kNTN_DATE: {
      if (f->dayNumber == 0) break;
      DTDATE d{};
      d.gdn = i32(f->dayNumber);
      DT_GDN_TO_DATE(&d);
      DT_DATE_TO_STRING(&d, 0, target);
      Str255 day;
      DT_GETDAYNAME(d.weekday, day, 1);
      _append(target, ' ');
      _append_p(target, day);
      break;
    }
    default:
      break;
  }
}

void _N_TN_STORE_VAL(NTEXTFIELD* f, f64 value) {
  if (!f) return;
  f->value = _clamp(f, value);
  if (f->type == kNTN_HEX) f->hexValue = _as_u32(f->value);
  _limits(f);
}

u32 _N_TN_TEXT_TO_SMPTE(ConstStringPtr text, u16 type) {
  const bool frames = type != kNTN_TIMECODE_NO_FRAMES;
  if (!text) return kSMPTE_NO_TIME;
  if (_equals_ignoring_case(text, frames ? "--:--:--:--" : "--:--:--")) return kSMPTE_NO_TIME;

  // The full form HH:MM:SS:FF; what a paste or a deletion left short is completed with '0' digits,
  // and a character that is not a digit in a digit position reads as '0'.
  const u32 length = frames ? 11 : 8;
  char t[12] = "00:00:00:00";
  for (u32 i = 0; i < length && i < text[0]; ++i) t[i] = char(text[i + 1]);
  for (u32 i = 0; i < 11; ++i) {
    if (i % 3 == 2)
      t[i] = ':';
    else if (t[i] < '0' || t[i] > '9')
      t[i] = '0';
  }
  if (!frames) t[9] = t[10] = '0';

  // Each digit brought into its position's range.
  if (t[0] > '2') t[0] = '2';
  if (t[0] == '2' && t[1] > '3') t[1] = '3';
  if (t[3] > '5') t[3] = '5';
  if (t[6] > '5') t[6] = '5';
  if (t[9] > '2') t[9] = '2';
  switch (SMPTE_GET_FORMAT()) {
    case kSMPTE_25:
      if (t[9] == '2' && t[10] > '4') t[10] = '4';
      break;
    case kSMPTE_24:
      if (t[9] == '2' && t[10] > '3') t[10] = '3';
      break;
    default:
      break;
  }

  Str255 fixed;
  fixed[0] = 11;
  std::memcpy(fixed + 1, t, 11);
  u32 time = 0;
  SMPTE_STRING2TIME(&time, fixed);
  if (frames) SMPTE_TIME_VALIDATE(&time);
  return time;
}

namespace {

// The three date forms of one order; NULL where the order has none.
struct DateForms {
  const char* full;
  const char* twoDigitYear;
  const char* noYear;
};

const DateForms kDATE_FORMS[6] = {
    {"%v#1-12%s%v#1-31%s%n#4-4", "%v#1-12%s%v#1-31%s%n#2-2", "%v#1-12%s%v#1-31%s"},  // month-day-year
    {"%v#1-31%s%v#1-12%s%n#4-4", "%v#1-31%s%v#1-12%s%n#2-2", "%v#1-31%s%v#1-12%s"},  // day-month-year
    {"%n#4-4%s%v#1-12%s%v#1-31", nullptr, nullptr},                                  // year-month-day
    {"%v#1-12%s%n#4-4%s%v#1-31", nullptr, nullptr},                                  // month-year-day
    {"%v#1-31%s%n#4-4%s%v#1-12", nullptr, nullptr},                                  // day-year-month
    {"%n#4-4%s%v#1-31%s%v#1-12", nullptr, nullptr},                                  // year-day-month
};

bool _matches(const char* pattern, StringPtr text) {
  Str255 p;
  p[0] = u8(std::strlen(pattern));
  std::memcpy(p + 1, pattern, p[0]);
  return STR_HAS_VALID_FORMAT(p, text, true);
}

void _append_year(StringPtr text) {
  Str255 year;
  NUM_TO_STRING(DT_GETCURRENTYEAR(), year);
  _append_p(text, year);
}

// The date a matched text names; the '-' separators read as the host's.
bool _to_day(StringPtr text, u32* dayNumber) {
  const u8 sep = DT_GETDATESEP();
  for (u32 i = 1; i <= text[0]; ++i)
    if (text[i] == '-') text[i] = sep;
  DTDATE d{};
  if (!DT_STRING_TO_DATE(text, &d) || d.gdn < 0) return false;
  *dayNumber = u32(d.gdn);
  return true;
}

}  // namespace

u8 _N_TN_TEXT_TO_DATE(ConstStringPtr source, u32* dayNumber) {
  if (!source || source[0] == 0) return kNTN_DATE_EMPTY;
  Str255 text;
  _copy(text, source);

  // A weekday name after the date: three letters, or a blank and two letters.
  const u32 n = text[0];
  if (n >= 3 && CHAR_IS_ALPHA(text[n - 2]) && CHAR_IS_ALPHA(text[n - 1]) && CHAR_IS_ALPHA(text[n]))
    text[0] = u8(n - 3);
  else if (n >= 3 && text[n - 2] == ' ' && CHAR_IS_ALPHA(text[n - 1]) && CHAR_IS_ALPHA(text[n]))
    text[0] = u8(n - 2);

  const u8 order = DT_GET_SHORTDATE_FORMAT();
  if (order > kDT_ORDER_YDM) return kNTN_DATE_BAD;
  const DateForms& forms = kDATE_FORMS[order];
  u32 day = 0;

  Str255 attempt;
  _copy(attempt, text);
  if (_matches(forms.full, attempt)) return _to_day(attempt, &day) ? (*dayNumber = day, kNTN_DATE_OK) : kNTN_DATE_BAD;
  if (!forms.twoDigitYear) return kNTN_DATE_BAD;

  _copy(attempt, text);
  if (_matches(forms.twoDigitYear, attempt)) {
    // The typed two digits replace the last two of the current year.
    const u8 d1 = attempt[attempt[0] - 1], d2 = attempt[attempt[0]];
    attempt[0] = u8(attempt[0] - 2);
    _append_year(attempt);
    attempt[0] = u8(attempt[0] - 2);
    _append(attempt, d1);
    _append(attempt, d2);
    return _to_day(attempt, &day) ? (*dayNumber = day, kNTN_DATE_OK) : kNTN_DATE_BAD;
  }

  _copy(attempt, text);
  STR_CLEANUP_EXTENDED(attempt, STR_CLEAN_TRAIL_BLANK);
  if (attempt[0] && !_is_separator(attempt[attempt[0]])) _append(attempt, DT_GETDATESEP());
  if (_matches(forms.noYear, attempt)) {
    _append_year(attempt);
    return _to_day(attempt, &day) ? (*dayNumber = day, kNTN_DATE_OK) : kNTN_DATE_BAD;
  }
  return kNTN_DATE_BAD;
}

u8 _N_TN_COMMIT_TEXT(NTEXTFIELD* f, ConstStringPtr source, u8* outcome) {
  if (outcome) *outcome = kNTN_COMMIT_OK;
  if (!f) return 0;
  Str255 text;
  _copy(text, source);

  switch (f->type) {
    case kNTN_INTEGER:
    case kNTN_DECIMAL: {
      // A unit at the end (in any case) is cut, and the blank before it.
      const u32 u = f->unit[0];
      if (u && text[0] >= u) {
        bool same = true;
        for (u32 i = 0; i < u && same; ++i) same = STR_FOLD(text[text[0] - u + 1 + i]) == STR_FOLD(f->unit[1 + i]);
        if (same) {
          text[0] = u8(text[0] - u);
          if (text[0] && text[text[0]] == ' ') --text[0];
        }
      }
      f64 parsed = 0;
      if (text[0]) {
        if (f->type == kNTN_INTEGER) {
          // read in 64 bits: a field's range may pass 32 bits (counts and sizes up to 4294967295);
          // the range below clamps it
          i64 v = 0;
          u32 i = 1;
          while (i <= text[0] && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
          bool negative = false;
          if (i <= text[0] && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
          for (; i <= text[0] && CHAR_IS_NUMBER(text[i]); ++i)
            if (v < 1000000000000000ll) v = v * 10 + (text[i] - '0');
          parsed = f64(negative ? -v : v);
        } else {
          parsed = PSTRING_TO_FLOAT(text);
        }
      }
      const f64 old = f->value;
      _N_TN_STORE_VAL(f, parsed);
      return parsed != old ? 1 : 0;
    }
    case kNTN_TIMECODE:
    case kNTN_TIMECODE_NO_FRAMES: {
      const u32 time = _N_TN_TEXT_TO_SMPTE(text, f->type);
      const u32 old = f->timeCode;
      f->timeCode = time;
      return time != old ? 1 : 0;
    }
    case kNTN_HEX: {
      const u32 hex = HEX_STRING2LONG(text);
      const u32 old = f->hexValue;
      f->hexValue = hex;
      f->value = f64(hex);
      return hex != old ? 1 : 0;
    }
    case kNTN_DATE: {
      u32 day = 0;
      switch (_N_TN_TEXT_TO_DATE(text, &day)) {
        case kNTN_DATE_EMPTY:
          f->dayNumber = 0;
          return 0;
        case kNTN_DATE_BAD:
          if (outcome) *outcome = kNTN_COMMIT_BEEP;
          return 0;
        default:
          break;
      }
      if (f64(day) < f->minimum || f64(day) > f->maximum) {
        if (outcome) *outcome = kNTN_COMMIT_OUT_OF_RANGE;
        return 0;
      }
      const u32 old = f->dayNumber;
      f->dayNumber = day;
      return day != old ? 1 : 0;
    }
    default:
      return 0;
  }
}

// ---- the element ----

namespace {

QVTEXTSTYLE _style(const NTEXTFIELD* f) {
  QVTEXTSTYLE st{};
  std::memcpy(st.fontName, f->fontName, u32(f->fontName[0] > 63 ? 63 : f->fontName[0]) + 1);
  if (st.fontName[0] > 63) st.fontName[0] = 63;
  st.size = f->fontSize;
  st.face = 0;
  st.colour = RGBColor{f->textColour[0], f->textColour[1], f->textColour[2]};
  return st;
}

void _notice(NTEXTFIELD* f, u16 a) {
  if (f->element) QV_ELEMENT_DISPATCH_VALCHANGED(f->element, a);
}

// The shown text, at most 255 characters.
void _read(NTEXTFIELD* f, StringPtr out) {
  out[0] = 0;
  if (!f->texted) return;
  const u32 n = QV_TEXTED_COUNT_TEXT(f->texted);
  out[0] = u8(n > 255 ? 255 : n);
  QV_TEXTED_GET_TEXT(f->texted, out + 1, out[0], 0);
}

bool _same(ConstStringPtr a, ConstStringPtr b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }

u32 _today() {
  QVT now{};
  QV_ASYNC_CLOCK_TIME(&now);
  return now.day;
}

// The key filter and context menu of a type.
void _type_defaults(NTEXTFIELD* f) {
  switch (f->type) {
    case kNTN_INTEGER: f->keyFilter = N_TN_NUM_FILTER; break;
    case kNTN_DECIMAL: f->keyFilter = N_TN_FLOAT_FILTER; break;
    case kNTN_TIMECODE:
    case kNTN_TIMECODE_NO_FRAMES: f->keyFilter = N_TN_SMPTE_FILTER; break;
    case kNTN_HEX: f->keyFilter = N_TN_HEX_FILTER; break;
    case kNTN_DATE: f->keyFilter = N_TN_DATE_FILTER; break;
    case kNTN_PASSWORD: f->keyFilter = N_TN_PW_FILTER; break;
    default: f->keyFilter = N_TN_ASCII_FILTER; break;
  }
  QVELEMENT* e = f->element;
  if (!e || !e->window) return;
  if (f->type == kNTN_TIMECODE) QV_CTXM_REGISTER_BY_WIND(e->window, e->index, kNTN_MENU_TIMECODE);
  if (f->type == kNTN_DATE) QV_CTXM_REGISTER_BY_WIND(e->window, e->index, kNTN_MENU_DATE);
}

void _unregister_menu(NTEXTFIELD* f) {
  QVELEMENT* e = f->element;
  if (e && e->window && (f->type == kNTN_TIMECODE || f->type == kNTN_DATE))
    QV_CTXM_UNREGISTER_BY_WIND(e->window, e->index);
}

void _pcopy(u8* target, u32 capacity, ConstStringPtr source) {
  const u32 n = source ? (source[0] < capacity - 1 ? source[0] : capacity - 1) : 0;
  target[0] = u8(n);
  if (n) std::memcpy(target + 1, source + 1, n);
}

bool _ends_with_cy(ConstStringPtr name) {
  return name && name[0] >= 3 && name[name[0] - 2] == ' ' && name[name[0] - 1] == 'C' && name[name[0]] == 'Y';
}

// The hit of the field from the window's standard handler: the click, and a list field's choice
// taken into the field (its command word as hex value, its text) and reported.
u32 _hit(QVELEMENT* e, u16) {
  auto* f = static_cast<NTEXTFIELD*>(e->controlState);
  if (!f || f->element != e) return 0;
  QVWIND* w = e->window;
  const u16 index = e->index;
  const u16 item = N_TN_HANDLE(f);
  // The window hook heard of the choice and may have taken the window or the field away.
  if (!QV_WIND_EXISTS(w) || QV_ELEMENT_FIND_BY_INDEX(w->elements, index) != e || e->controlState != f) return item;
  if (item && f->element && f->type == kNTN_LIST && e->menu) {
    u32 command = 0;
    QV_MENU_GET_PROPERTY(e->menu, item, 1, &command);
    f->hexValue = command;
    Str255 text;
    QV_MENU_GET_ITEM_TEXT(e->menu, i16(item), text);
    N_TN_SETTEXT(f, text);
    _notice(f, 1);
  }
  return item;
}

}  // namespace

u8 N_TN_EDIT_ALLOWED(const void* field, u16 command) {
  const auto* f = static_cast<const NTEXTFIELD*>(field);
  if (!f) return 1;
  const bool changes = command == kQVTEXTED_PASTE || command == kQVTEXTED_CUT || command == kQVTEXTED_CLEAR;
  // A password is neither shown nor taken in the clear; a read-only text is only read.
  if (f->type == kNTN_PASSWORD) return changes || command == kQVTEXTED_COPY ? 0 : 1;
  if (f->state & kNTN_STATE_READ_ONLY) return changes ? 0 : 1;
  return 1;
}

void N_TN_INSTALL() {
  QV_TEXTED_SET_FIELD_TYPE_READER(N_TN_FIELD_TYPE);
  QV_TEXTED_SET_FIELD_EDIT_CHECK([](const void* field, u16 command) { return N_TN_EDIT_ALLOWED(field, command) != 0; });
  QV_WIND_SET_KIND_HIT(kQVELEM_TEXTFIELD, _hit);
}

void N_TN_SETTEXT(NTEXTFIELD* f, ConstStringPtr given) {
  if (!f || !f->texted) return;
  static const u8 kEMPTY[1] = {0};
  ConstStringPtr text = given ? given : kEMPTY;
  Str255 current;
  _read(f, current);
  bool changed;
  if (f->type == kNTN_PASSWORD) {
    // A text longer than a password changes nothing at all.
    if (text[0] > kNTN_PASSWORD_MAX) return;
    changed = !_same(text, f->password);
    _pcopy(f->password, sizeof f->password, text);
    u8 bullets[kNTN_BULLETS_MAX];
    const u32 n = text[0] < kNTN_BULLETS_MAX ? text[0] : kNTN_BULLETS_MAX;
    std::memset(bullets, kNTN_BULLET, n);
    QV_TEXTED_SET_TEXT_NO_DRAW(f->texted, bullets, n);
  } else {
    if (_same(text, current)) return;
    changed = true;
    QV_TEXTED_SET_TEXT_NO_DRAW(f->texted, text + 1, text[0]);
  }
  _N_TN_DRAW_UPDATE(f);
  if (changed) _notice(f, 0);
}

void N_TN_GETTEXTMAX(NTEXTFIELD* f, StringPtr out, i16 maximum) {
  if (!out) return;
  if (!f) {
    out[0] = 0;
    return;
  }
  const u32 limit = maximum <= 0 ? 0 : maximum > 255 ? 255 : u32(maximum);
  if (f->type == kNTN_PASSWORD) {
    if (f->password[0] <= limit) std::memcpy(out, f->password, f->password[0] + 1u);
    return;
  }
  out[0] = 0;
  if (!f->texted) return;
  const u32 n = QV_TEXTED_COUNT_TEXT(f->texted);
  out[0] = u8(n < limit ? n : limit);
  QV_TEXTED_GET_TEXT(f->texted, out + 1, out[0], 0);
}

void N_TN_GETTEXT(NTEXTFIELD* f, StringPtr out) {
  const f64 m = f ? std::floor(f->maximum) : 0;
  N_TN_GETTEXTMAX(f, out, i16(!(m > 0) ? 0 : m > 255 ? 255 : m));
}

void _N_TN_VALTOTEXT(NTEXTFIELD* f) {
  if (!f || f->type < kNTN_INTEGER || f->type > kNTN_DATE) return;
  Str255 text;
  _N_TN_VALUE_TEXT(f, text);
  N_TN_SETTEXT(f, text);
}

void _N_TN_TEXTTOVAL(NTEXTFIELD* f) {
  if (!f || f->type < kNTN_INTEGER || f->type > kNTN_DATE) return;
  Str255 text;
  _read(f, text);
  u8 outcome = kNTN_COMMIT_OK;
  const u8 changed = _N_TN_COMMIT_TEXT(f, text, &outcome);
  if (outcome == kNTN_COMMIT_BEEP) {
    SYS_BEEP(1);
    return;
  }
  if (outcome == kNTN_COMMIT_OUT_OF_RANGE) {
    N_TN_SETTEXT(f, GETRESSTR(kNTN_STRINGS, kNTN_STRING_OUT_OF_RANGE));
    return;
  }
  _limits(f);
  _N_TN_VALTOTEXT(f);
  if (changed && f->element) _notice(f, 1);
}

void N_TN_SETVAL(NTEXTFIELD* f, f64 value) {
  if (!f) return;
  _N_TN_STORE_VAL(f, value);
  _N_TN_VALTOTEXT(f);
}

void N_TN_SETVALHEX(NTEXTFIELD* f, u32 value) {
  if (!f || f->hexValue == value) return;
  f->hexValue = value;
  f->value = f64(value);
  _limits(f);
  _N_TN_VALTOTEXT(f);
}

void N_TN_SETVALSMPTE(NTEXTFIELD* f, u32 timeCode) {
  if (!f || f->timeCode == timeCode) return;
  f->timeCode = timeCode;
  _N_TN_VALTOTEXT(f);
}

void N_TN_SETVALGDN(NTEXTFIELD* f, u32 dayNumber) {
  if (!f) return;
  f->dayNumber = dayNumber;
  _limits(f);
  _N_TN_VALTOTEXT(f);
}

void N_TN_SETVALDATEMAC(NTEXTFIELD* f, u32 seconds) {
  if (!f) return;
  QVT t{};
  APPLE2QVT(seconds, &t);
  N_TN_SETVALGDN(f, t.day);
}

u32 N_TN_GETVALDATEMAC(const NTEXTFIELD* f) { return f ? DT_GDN_TO_MAC(i32(f->dayNumber)) : 0; }

void N_TN_SETMIN(NTEXTFIELD* f, f64 minimum) {
  if (!f || f->minimum == minimum) return;
  f->minimum = minimum;
  _N_TN_DRAW(f);
}

void N_TN_SETMAX(NTEXTFIELD* f, f64 maximum) {
  if (!f || f->maximum == maximum) return;
  f->maximum = maximum;
  _N_TN_DRAW(f);
}

void N_TN_SETKEYFILTER(NTEXTFIELD* f, NTNKEYFILTER filter) {
  if (f && filter) f->keyFilter = filter;
}

void N_TN_SETDRAWPROC(NTEXTFIELD* f, NTNDRAWPROC proc, u32 refcon) {
  if (!f) return;
  f->drawProc = proc;
  if (refcon) f->drawRefcon = refcon;
}

NTEXTFIELD* N_TN_INIT_EXTENDED(NTEXTFIELD* block, QVWIND* w, u16 index, ConstStringPtr label, u16 type, u16 style,
                               u16 fontSize, ConstStringPtr fontName, u16 textWidth, f64 minimum, f64 maximum) {
  if (!w || !w->view) return nullptr;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return nullptr;
  N_TN_INSTALL();
  NTEXTFIELD* f = block ? block : static_cast<NTEXTFIELD*>(std::calloc(1, sizeof(NTEXTFIELD)));
  if (!f) return nullptr;

  // Font and size.
  const QVAPPEARANCEBLOCK& look = ap.appearance;
  const bool given = fontName && fontName[0];
  u16 size = fontSize ? fontSize : look.fontSizes[0];
  Str63 font;
  u16 state = 0;
  if (style & kNTN_STYLE_IN_PLACE) state |= kNTN_STATE_IN_PLACE;
  if (type == kNTN_TIMECODE || type == kNTN_HEX || type == kNTN_TIMECODE_NO_FRAMES) {
    static const u8 kMONACO[] = "\006Monaco";
    static const u8 kMONACO_CY[] = "\011Monaco CY";
    _pcopy(font, sizeof font, _ends_with_cy(given ? fontName : look.fontNames[0]) ? kMONACO_CY : kMONACO);
    if (size == 11) size = 10;
    state |= kNTN_STATE_NO_DRAG;
  } else if (style & kNTN_STYLE_IN_PLACE) {
    _pcopy(font, sizeof font, given ? fontName : look.fontNames[3]);
    size = fontSize ? fontSize : look.fontSizes[3];
  } else {
    _pcopy(font, sizeof font, given ? fontName : look.fontNames[0]);
  }
  if (!size) size = 12;

  // The text-edit object comes first, so that nothing has changed when it cannot be made.
  QVTEXTED* t = QV_TEXTED_NEW(w->view, e, QVRECT{0, 0, 0, 0}, font, 0, size, 1, _N_TN_HANDLE_FILTER,
                              reinterpret_cast<std::uintptr_t>(f));
  if (!t) {
    if (!block) std::free(f);
    return nullptr;
  }
  if (!_N_CONTROLS_TAKE(w, index, f, sizeof(NTEXTFIELD), kQVELEM_TEXTFIELD, _N_TN_ELEMENT_HOOK)) {
    QV_TEXTED_KILL(t);
    if (!block) std::free(f);
    return nullptr;
  }
  if (!block) e->ownedState = f;

  const u32 refcon = f->drawRefcon;
  std::memset(f, 0, sizeof *f);
  f->drawRefcon = refcon;
  f->element = e;
  f->texted = t;
  f->fontSize = size;
  f->fontFace = 0;
  _pcopy(f->fontName, sizeof f->fontName, font);
  f->state = state;

  // Lines.
  if (type <= kNTN_LIST) {
    const i32 lines = (e->rect.bottom - e->rect.top) / (i32(size) + 4);
    if (lines == 1) {
      style |= kNTN_STYLE_SINGLE_LINE;
    } else {
      if (type == kNTN_LINES && !(style & kNTN_STYLE_SINGLE_LINE)) f->state |= kNTN_STATE_KEEP_SELECTION;
      if (style & kNTN_STYLE_SCROLL_BAR) e->rect.right = i16(e->rect.right - 18);
    }
  } else {
    style |= kNTN_STYLE_SINGLE_LINE;
  }
  if (style & kNTN_STYLE_SINGLE_LINE) style &= u16(~kNTN_STYLE_SCROLL_BAR);

  f->dayNumber = _today();
  f->type = type;
  f->style = style;
  f->textWidth = textWidth;
  f->step = 1.0;
  f->minimum = minimum;
  f->maximum = maximum;
  if (maximum == 0 && (type <= kNTN_LIST || type == kNTN_PASSWORD)) f->maximum = 255.0;
  if (type == kNTN_DATE && minimum == 0 && maximum == 0) {
    f->minimum = -2147483647.0;
    f->maximum = 2147483647.0;
  }
  f->value = f->minimum;
  _pcopy(e->title, sizeof e->title, label);
  _type_defaults(f);

  QV_TEXTED_SET_STYLE(t, 0, 0xFFFFFFFFu, _style(f), 15);
  if (type == kNTN_TIMECODE || type == kNTN_TIMECODE_NO_FRAMES) t->te->autoView = false;

  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_GEOMETRY, 0, 0, 0);

  if (f->style & kNTN_STYLE_SCROLL_BAR) {
    const QVRECT r{i16(e->rect.top - 1), i16(e->rect.right + 2), e->rect.bottom, i16(e->rect.right + 18)};
    if (QVELEMENT* bar = QV_ELEMENT_ADD(w, kQVELEM_SLIDER, 0, &r, 0, nullptr, 0)) {
      const u16 barIndex = bar->index;
      if (N_SL_INIT(nullptr, w, nullptr, i16(barIndex), 2, 0, 1, nullptr)) {
        bar->linkedIndex = e->index;
        u16 unit = u16(size + 4);
        QV_ELEMENT_SET_PROPERTY(w, barIndex, 38, &unit);
        f->scrollBar = barIndex;
      } else {
        QV_ELEMENT_KILL(w, bar);
      }
    }
  }
  _N_TN_VALTOTEXT(f);
  return f;
}

NTEXTFIELD* N_TN_INIT(NTEXTFIELD* block, QVWIND* w, u16 index, ConstStringPtr label, u16 type, u16 style,
                      NTNKEYFILTER filter, NTNDRAWPROC drawProc, u16 textWidth, f64 minimum, f64 maximum) {
  NTEXTFIELD* f = N_TN_INIT_EXTENDED(block, w, index, label, type, style, 0, nullptr, textWidth, minimum, maximum);
  N_TN_SETKEYFILTER(f, filter);
  N_TN_SETDRAWPROC(f, drawProc, 0);
  return f;
}

NTEXTFIELD* N_TN_INIT_STR(NTEXTFIELD* block, QVWIND* w, u16 index, i16 listId, i16 item, u16 type, u16 style,
                          NTNKEYFILTER filter, NTNDRAWPROC drawProc, u16 textWidth, f64 minimum, f64 maximum) {
  Str255 label;
  _copy(label, GETRESSTR(listId, item));
  return N_TN_INIT(block, w, index, label, type, style, filter, drawProc, textWidth, minimum, maximum);
}

u8 N_TN_CHANGE_TYPE(NTEXTFIELD* f, u16 type, NTNKEYFILTER filter, f64 minimum, f64 maximum) {
  if (!f) return 0;
  QVELEMENT* e = f->element;
  const bool shown = e && (e->flags & kQVELEM_VISIBLE);
  if (shown) QV_ELEMENT_SETVIS(QV_ELEMENT_SELF(e), 0, 0);
  _unregister_menu(f);
  f->type = type;
  f->minimum = minimum;
  f->maximum = maximum;
  f->hexValue = 0;
  f->value = 0;
  f->timeCode = 0;
  f->dayNumber = _today();
  f->password[0] = 0;
  f->unit[0] = 0;
  _type_defaults(f);
  N_TN_SETKEYFILTER(f, filter);
  N_TN_SETTEXT(f, nullptr);
  if (e) {
    QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
    QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_DRAW, 0, 0, 0);
  }
  _N_TN_VALTOTEXT(f);
  if (shown && f->element) QV_ELEMENT_SETVIS(QV_ELEMENT_SELF(f->element), 0, 1);
  return 1;
}

namespace {

template <typename T>
T _in(std::uintptr_t b) {
  T v{};
  std::memcpy(&v, reinterpret_cast<const void*>(b), sizeof v);
  return v;
}

template <typename T>
void _out(std::uintptr_t b, T v) {
  std::memcpy(reinterpret_cast<void*>(b), &v, sizeof v);
}

u32 _set_typed(NTEXTFIELD* f, u16 type, std::uintptr_t b) {
  if (!b) return 0;
  switch (type) {
    case kQVVAL_I8:
    case kQVVAL_U8: N_TN_SETVAL(f, _in<u8>(b)); break;
    case kQVVAL_I16: N_TN_SETVAL(f, _in<i16>(b)); break;
    case kQVVAL_U16: N_TN_SETVAL(f, _in<u16>(b)); break;
    case kQVVAL_I32: N_TN_SETVAL(f, _in<i32>(b)); break;
    case kQVVAL_U32:
      if (f->type == kNTN_DATE) N_TN_SETVALGDN(f, _in<u32>(b));
      else N_TN_SETVAL(f, _in<u32>(b));
      break;
    case kQVVAL_F32: N_TN_SETVAL(f, _in<f32>(b)); break;
    case kQVVAL_TC:
    case kQVVAL_TC2: N_TN_SETVALSMPTE(f, _in<u32>(b)); break;
    case kQVVAL_HEX:
    case kQVVAL_HEX2: N_TN_SETVALHEX(f, _in<u32>(b)); break;
    case kQVVAL_DATE: {
      const QVT t = _in<QVT>(b);
      if (f->type == kNTN_DATE || f->type == kNTN_DAY_HOLDER) {
        N_TN_SETVALGDN(f, t.day);
      } else if (f->type == kNTN_TIMECODE || f->type == kNTN_TIMECODE_NO_FRAMES) {
        u32 time = 0;
        std::memcpy(&time, &t, 4);
        N_TN_SETVALSMPTE(f, time);
      }
      break;
    }
    case kQVVAL_DURATION: {
      const QVD d = _in<QVD>(b);
      N_TN_SETVALSMPTE(f, QVD_TIME_WORD(&d));
      break;
    }
    case kQVVAL_PSTR: N_TN_SETTEXT(f, reinterpret_cast<ConstStringPtr>(b)); break;
    case kQVVAL_CSTR: {
      const char* text = reinterpret_cast<const char*>(b);
      if (f->texted) QV_TEXTED_SET_TEXT(f->texted, text, u32(std::strlen(text)));
      break;
    }
    case kQVVAL_MAX: N_TN_SETMAX(f, _in<u32>(b)); break;
    case kQVVAL_MIN: N_TN_SETMIN(f, _in<u32>(b)); break;
    case kQVVAL_STEP: f->step = _in<u32>(b); break;
    default: break;
  }
  return 0;
}

i64 _whole(f64 v) { return _truncate(v); }

u32 _get_typed(NTEXTFIELD* f, u16 type, std::uintptr_t b) {
  if (!b) return 0;
  switch (type) {
    case kQVVAL_I8:
    case kQVVAL_U8: _out(b, u8(_whole(f->value))); break;
    case kQVVAL_I16:
    case kQVVAL_U16: _out(b, u16(_whole(f->value))); break;
    case kQVVAL_I32: _out(b, u32(_whole(f->value))); break;
    case kQVVAL_U32: _out(b, f->type == kNTN_DATE ? f->dayNumber : _as_u32(f->value)); break;
    case kQVVAL_F32: _out(b, f32(f->value)); break;
    case kQVVAL_TC:
    case kQVVAL_TC2: _out(b, f->timeCode); break;
    case kQVVAL_HEX:
    case kQVVAL_HEX2: _out(b, f->hexValue); break;
    case kQVVAL_DATE: {
      QVT t{};
      if (f->type == kNTN_DAY_HOLDER) {
        t.day = f->dayNumber;
      } else if (f->type == kNTN_TIMECODE || f->type == kNTN_TIMECODE_NO_FRAMES) {
        std::memcpy(&t, &f->timeCode, 4);
      } else {
        break;
      }
      _out(b, t);
      break;
    }
    case kQVVAL_DURATION: {
      QVD d{};
      QVD_SET_TIME_WORD(&d, f->timeCode);
      d.frameTotal = SMPTE_TIME2FRAMES(f->timeCode);
      _out(b, d);
      break;
    }
    case kQVVAL_PSTR: N_TN_GETTEXT(f, reinterpret_cast<StringPtr>(b)); break;
    case kQVVAL_CSTR: {
      // As much as a 256-byte string holds, ended by a zero.
      char* out = reinterpret_cast<char*>(b);
      const u32 n = f->texted ? QV_TEXTED_COUNT_TEXT(f->texted) : 0;
      const u32 count = n > 255 ? 255 : n;
      if (count) QV_TEXTED_GET_TEXT(f->texted, out, i32(count), 0);
      out[count] = 0;
      break;
    }
    case kQVVAL_MAX: _out(b, _as_u32(f->maximum)); break;
    case kQVVAL_MIN: _out(b, _as_u32(f->minimum)); break;
    case kQVVAL_STEP: _out(b, _as_u32(f->step)); break;
    default: break;
  }
  return 0;
}

void _dispose(NTEXTFIELD* f, QVELEMENT* e) {
  QV_TEXTED_KILL(f->texted);
  f->texted = nullptr;
  _unregister_menu(f);
  if (f->scrollBar && e && e->window) {
    QVELEMENT* bar = QV_ELEMENT_FIND_BY_INDEX(e->window->elements, f->scrollBar);
    if (bar && bar->kind == kQVELEM_SLIDER && bar->linkedIndex == e->index) QV_ELEMENT_KILL(e->window, bar);
  }
  f->scrollBar = 0;
  if (e && e->ownedState == f && e->menu) {
    QV_MENU_KILL(e->menu);
    e->menu = nullptr;
  }
  _N_CONTROLS_RELEASE(e, f);
}

}  // namespace

u32 _N_TN_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  auto* f = static_cast<NTEXTFIELD*>(state);
  if (!f || !f->element) return message == kQVELEM_MSG_TRACK ? 1 : 0;
  switch (message) {
    case kQVELEM_MSG_DRAW:
    case kQVELEM_MSG_FOCUS_RING:
    case kQVELEM_MSG_TRACK:
    case kQVELEM_MSG_HIT:
    case kQVELEM_MSG_IDLE:
    case kQVELEM_MSG_CURSOR:
    case kQVELEM_MSG_ENABLE:
    case kQVELEM_MSG_VISIBILITY:
    case kQVELEM_MSG_TITLE:
    case kQVELEM_MSG_GEOMETRY: {
      u32 answer = 0;
      if (_N_TN_DRAW_MESSAGE(f, message, a, b, &answer) && message != kQVELEM_MSG_IDLE) return answer;
      if (message == kQVELEM_MSG_TRACK || message == kQVELEM_MSG_HIT) return _QV_ELEMENT_DUMMY_HOOK(e, message, a, b, state);
      return answer;
    }
    case kQVELEM_MSG_FOCUS_ON:
    case kQVELEM_MSG_FOCUS_OFF:
    case kQVELEM_MSG_WHEEL:
    case kQVELEM_MSG_CONTEXT_MENU:
    case kQVELEM_MSG_CONTEXT_ITEM:
    case kQVELEM_MSG_LINKED_CHANGED: return _N_TN_KEYS_MESSAGE(f, message, a, b);
    case kQVELEM_MSG_DISPOSE: _dispose(f, e); return 0;
    case kQVELEM_MSG_SET_VALUE: return _set_typed(f, a, b);
    case kQVELEM_MSG_GET_VALUE: return _get_typed(f, a, b);
    case kQVELEM_MSG_PROP_SET:
      if (!b) return 0;
      if (a == kNTN_PROP_READ_ONLY) {
        if (_in<u8>(b) & 1) f->state |= kNTN_STATE_READ_ONLY;
        else f->state &= u16(~kNTN_STATE_READ_ONLY);
      } else if (a == kNTN_PROP_UNIT && (f->type == kNTN_LINES || f->type == kNTN_INTEGER || f->type == kNTN_DECIMAL)) {
        STR_COPY_MAX(f->unit, reinterpret_cast<ConstStringPtr>(b), 15);
      }
      return 0;
    case kQVELEM_MSG_PROP_GET:
      if (a == kNTN_PROP_TEXT_LENGTH && b) {
        _out(b, f->texted ? QV_TEXTED_COUNT_TEXT(f->texted) : 0u);
        return 1;
      }
      return 0;
    default: return 0;
  }
}
