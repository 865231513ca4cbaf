// The typed text field: record, types, and the conversions between value and text.
#include "controls/n_tn.h"

#include <cmath>
#include <cstring>

#include "framework/dt.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "ui/qv_element.h"
#include "ui/qv_texted.h"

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

}  // namespace

u16 N_TN_FIELD_TYPE(const void* field) {
  return field ? static_cast<const NTEXTFIELD*>(field)->type : 0;
}

void N_TN_INSTALL() { QV_TEXTED_SET_FIELD_TYPE_READER(N_TN_FIELD_TYPE); }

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
  if (f->type == kNTN_HEX) f->hexValue = f->value <= 0 ? 0 : f->value >= 4294967295.0 ? 0xFFFFFFFFu : u32(f->value);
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
          i32 v = 0;
          STRING_TO_NUM(text, &v);
          parsed = v;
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

void N_TN_SETTEXT(NTEXTFIELD*, ConstStringPtr) {}

u32 _N_TN_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state) {
  return _QV_ELEMENT_DUMMY_HOOK(element, message, a, b, state);
}
