// The typed text field under the keyboard: the digit cursor of time codes and the steps of the
// value by the arrows, the up and down keys and the wheel.
#include <cmath>

#include "controls/n_tn.h"
#include "framework/dt.h"
#include "framework/smpte.h"
#include "ui/qv_texted.h"

u8 _N_TN_DIGIT(const NTEXTFIELD* f) { return f ? u8((f->state & kNTN_STATE_DIGIT_MASK) >> 4) : 0; }

void _N_TN_SET_DIGIT(NTEXTFIELD* f, u8 digit) {
  if (!f) return;
  f->state = u16((f->state & ~kNTN_STATE_DIGIT_MASK) | (u16(digit > 8 ? 8 : digit) << 4));
}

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
  const u32 last = u32(86400.0 * f64(gFPS.load())) - 1;
  const u32 unit = _N_TN_DIGIT_UNIT(_N_TN_DIGIT(f));
  u32 frames = f->timeCode == kSMPTE_NO_TIME ? 0 : SMPTE_TIME2FRAMES(f->timeCode);
  if (up) {
    if (unit <= last && frames <= last - unit) frames += unit;
  } else if (unit <= frames) {
    frames -= unit;
  }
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
  if (step == 2.0) {
    i32 ny = y, nm = m + (up ? 1 : -1);
    if (nm > 12) nm = 1, ++ny;
    if (nm < 1) nm = 12, --ny;
    if (ny < 0 || ny > 0xFFFF) return up ? INT64_MAX : INT64_MIN;
    DTDATE n{};
    n.year = u16(ny);
    n.month = u16(nm);
    const i32 len = DT_MONTHLEN(nm, ny);
    n.day = u16(day > len ? len : day);
    DT_DATE_TO_GDN(&n);
    return n.gdn;
  }
  i64 days = i64(step);
  if (step == 365.0) {
    const bool feb29 = m == 2 && day == 29;
    bool longer;
    if (up)
      longer = (m > 2 && DT_IS_LEAP_YEAR(y + 1)) || (m <= 2 && DT_IS_LEAP_YEAR(y) && !feb29);
    else
      longer = (m > 2 && DT_IS_LEAP_YEAR(y)) || (m <= 2 && DT_IS_LEAP_YEAR(y - 1)) || feb29;
    if (longer) days = 366;
  }
  return i64(dayNumber) + (up ? days : -days);
}

}  // namespace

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
      if (up ? next <= bound : next >= bound)
        target = next;
      else if (up ? bound > current : bound < current)
        target = bound;
      if (f->type == kNTN_HEX) {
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
      if (f->timeCode == kSMPTE_NO_TIME) f->timeCode = 0;
      SMPTE_TIMEADD(&f->timeCode, up ? 25 : -25);
      return 1;
    case kNTN_DATE: {
      const f64 bound = up ? f->maximum : f->minimum;
      const f64 next = f64(_date_step(f->dayNumber, f->step, up));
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

bool _navigation(u16 k) { return k == kNTN_KEY_BACKSPACE || k == kNTN_KEY_LEFT || k == kNTN_KEY_RIGHT; }

bool _starts_with_minus(NTEXTFIELD* f) {
  u8 first = 0;
  QV_TEXTED_GET_TEXT(f->texted, &first, 1, 0);
  return QV_TEXTED_COUNT_TEXT(f->texted) > 0 && first == '-';
}

}  // namespace

u32 N_TN_NUM_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if ((k >= '0' && k <= '9') || _navigation(k)) return 0;
  if (k == '-' && !_starts_with_minus(f)) return 0;
  return 1;
}

u32 N_TN_FLOAT_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  if (*key == '.' || *key == ',') return 0;
  return N_TN_NUM_FILTER(key, f);
}

u32 N_TN_HEX_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || _navigation(k)) return 0;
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
      if (start >= QV_TEXTED_COUNT_TEXT(f->texted)) {
        *key = 0;
        return 0;
      }
      QV_TEXTED_SET_SELECTION(f->texted, start, start + 1);
    }
    *key = kNTN_KEY_BACKSPACE;
    return 0;
  }
  const f64 limit = f->maximum <= 0 ? 0 : f->maximum >= 4294967295.0 ? 4294967295.0 : std::floor(f->maximum);
  if (!selected && f64(QV_TEXTED_COUNT_TEXT(f->texted)) >= limit && !_navigation(*key)) return 1;
  return 0;
}

u32 N_TN_PW_FILTER(u16* key, NTEXTFIELD* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if (QV_TEXTED_GET_SELECTION(f->texted, nullptr, nullptr)) {
    // Typing over a selection starts the password again.
    f->password[0] = 0;
    QV_TEXTED_SET_TEXT_NO_DRAW(f->texted, "", 0);
  }
  if (k == kNTN_KEY_BACKSPACE) {
    f->password[0] = 0;
    QV_TEXTED_SET_TEXT_NO_DRAW(f->texted, "", 0);
    return 0;
  }
  if (k <= 15) return 0;
  if (f->password[0] >= kNTN_PASSWORD_MAX) return 1;
  f->password[++f->password[0]] = u8(k);
  *key = kNTN_BULLET;
  return 0;
}

u8 N_TN_INCREMENT(NTEXTFIELD* f) { return f ? _N_TN_STEP(f, true) : 0; }
u8 N_TN_DECREMENT(NTEXTFIELD* f) { return f ? _N_TN_STEP(f, false) : 0; }
void _N_TN_HANDLE_FOCUS(NTEXTFIELD*) {}
void _N_TN_HANDLE_DEFOCUS(NTEXTFIELD*) {}
